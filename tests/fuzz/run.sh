#!/usr/bin/env bash
# Builds the libFuzzer targets (the fuzz preset: clang, ASan + UBSan) and
# runs each for a bounded time, all at once, from the seeds in
# tests/fuzz/corpus/<target>/ (the descriptor target also from the real
# devices' descriptors in ../shared). Fails when a target crashes, leaks,
# breaks one of its checks or hangs; prints each target's figures.
#
#   FUZZ_SECONDS=300 bash tests/fuzz/run.sh    # longer runs
#   FUZZ_TARGETS="fuzz_set_data" bash tests/fuzz/run.sh
set -uo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
seconds=${FUZZ_SECONDS:-25}
targets=${FUZZ_TARGETS:-"fuzz_descriptor fuzz_set_data fuzz_command_line"}
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8

command -v clang++ >/dev/null || { echo "fuzz: clang++ is not installed"; exit 1; }
cmake --preset fuzz >/dev/null || exit 1
# shellcheck disable=SC2086
cmake --build --preset fuzz -j "$jobs" --target $targets >/dev/null || {
  echo "fuzz: the build failed"
  exit 1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

seed_dir() {
  case $1 in
  fuzz_descriptor) echo tests/fuzz/corpus/descriptor ;;
  fuzz_set_data) echo tests/fuzz/corpus/set_data ;;
  fuzz_command_line) echo tests/fuzz/corpus/command_line ;;
  esac
}

pids=()
for target in $targets; do
  mkdir -p "$work/$target/corpus" "$work/$target/crashes"
  extra=()
  if [ "$target" = fuzz_descriptor ]; then
    shopt -s nullglob
    real=("$root"/../shared/reference/windows-preparsed-data/*_real.rpt_desc)
    shopt -u nullglob
    if [ ${#real[@]} -gt 0 ]; then
      (IFS=,; echo "${real[*]}") >"$work/$target/seeds"
      extra=(-seed_inputs=@"$work/$target/seeds")
    fi
  fi
  # New inputs go to the scratch corpus; the seeds in the tree stay as
  # they are.
  "build/fuzz/tests/fuzz/$target" "$work/$target/corpus" "$(seed_dir "$target")" \
    "${extra[@]}" -max_total_time="$seconds" -max_len=4096 -timeout=20 \
    -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/$target/crashes/" >"$work/$target/log" 2>&1 &
  pids+=($!)
done

failed=0
i=0
for target in $targets; do
  wait "${pids[$i]}"
  rc=$?
  i=$((i + 1))
  log=$work/$target/log
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  time=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -n 1)
  units=$(find "$work/$target/corpus" -type f | wc -l)
  crashes=$(find "$work/$target/crashes" -type f | wc -l)
  echo "fuzz: $target: ${runs:-?} executions in ${time:-?} s, $units new corpus inputs, $crashes crashes (exit $rc)"
  if [ "$rc" -ne 0 ] || [ "$crashes" -ne 0 ]; then
    failed=$((failed + 1))
    grep -E -A 30 '^==[0-9]+==ERROR|^SUMMARY|deadly signal|ALARM|out-of-memory' "$log" | head -n 60
    for crash in "$work/$target/crashes"/*; do
      [ -f "$crash" ] || continue
      # Kept beside the build, for a fixture in the ordinary tests.
      mkdir -p build/fuzz/crashes
      cp "$crash" "build/fuzz/crashes/$target-$(basename "$crash")"
      echo "fuzz: input kept as build/fuzz/crashes/$target-$(basename "$crash")"
    done
  fi
done
echo "fuzz: $failed of $(echo "$targets" | wc -w) targets failed"
[ "$failed" -eq 0 ]
