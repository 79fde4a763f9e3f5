# shellcheck shell=sh
# The load benchmark's entry in the test VM (its /e2e/main.sh): RUNS runs of
# Torvanel started at once on one strip, half `-o 1` and half `-f 1`, on
# the guest's one CPU, BATCHES times per cell (a transport of
# transport_differences.sh). One line per batch:
#   @@LOAD CELL BATCH RUNS WRONG TOTAL_US LONGEST_US MEDIAN_US WRITES
# WRONG counts the runs whose exit code or first line was not their task's;
# TOTAL_US is the gate's opening to the end of the last run, LONGEST_US and
# MEDIAN_US the runs' own times (from going on from the gate to their end:
# the wait for the strip and the CPU, and the work), WRITES the writes the
# strip took.

. /e2e/lib.sh
. /e2e/transport_differences.sh
. /e2e/config
SWARM=$E2E/e2e_swarm

for CELL in $CELLS; do
  # shellcheck disable=SC2034 # read by differ (transport_differences.sh)
  TRANSPORT=$CELL
  if ! strip_start strip; then
    echo "@@E2E FATAL bench: no strip in cell $CELL"
    failed=$((failed + 1))
    continue
  fi
  # As in the e2e's load scenario: the strip's answers do not wait for the
  # CPU that the runs keep busy.
  renice -n -20 -p "$(cat $W/strip.pid)" >/dev/null
  batch=0
  while [ $batch -lt "$BATCHES" ]; do
    rm -rf $W/swarm
    mkdir -p $W/swarm
    run_begin
    $SWARM $W/swarm "$RUNS" $TORVANEL -o 1 -- -f 1 >$W/swarm.runs
    strip_sync strip
    writes=$(transfers strip | tr ';' '\n' | awk '$1 == "set" { n += $3 } END { print n + 0 }')
    awk -v dir=$W/swarm -v cell="$CELL" -v batch=$batch -v writes="$writes" '
      $1 == "total" { total = $2; next }
      {
        n++; t[n] = $5; if ($5 > longest) longest = $5
        want = $2 == 0 ? "Socket 1 is now switched on." : "Socket 1 is now switched off."
        file = dir "/" $1 ".out"; line = ""
        getline line < file; close(file)
        if ($3 != ($2 == 0 ? 1 : 2) || line != want) wrong++
      }
      END {
        for (i = 2; i <= n; i++) for (j = i; j > 1 && t[j - 1] > t[j]; j--) { x = t[j]; t[j] = t[j - 1]; t[j - 1] = x }
        printf "@@LOAD %s %d %d %d %d %d %d %d\n", cell, batch, n, wrong, total, longest, t[int((n + 1) / 2)], writes
      }' $W/swarm.runs
    batch=$((batch + 1))
  done
  strips_stop_all
done
[ $failed -eq 0 ]
