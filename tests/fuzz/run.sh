#!/usr/bin/env bash
# Builds the libFuzzer targets (the fuzz preset: clang, ASan + UBSan) and
# runs each for a bounded time, all at once, each on one core, from the
# seeds in tests/fuzz/corpus/<target>/ (the two descriptor targets also from
# the real devices' descriptors in ../shared, turned from annotated text
# into the bytes a device sends). Fails when a target crashes, leaks, breaks
# one of its checks or hangs; prints each target's executions, corpus and
# coverage.
#
#   bash tests/fuzz/run.sh            25 s each (the test command's stage)
#   bash tests/fuzz/run.sh --long     300 s each, and the lean target's
#                                     executions against its 10 million
#   FUZZ_SECONDS=60 bash tests/fuzz/run.sh
#   FUZZ_TARGETS="fuzz_set_data" bash tests/fuzz/run.sh
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
root=$PWD
long=0
[ "${1:-}" = --long ] && long=1
seconds=${FUZZ_SECONDS:-25}
[ $long = 1 ] && seconds=${FUZZ_SECONDS:-300}
targets=${FUZZ_TARGETS:-"fuzz_descriptor fuzz_descriptor_lean fuzz_set_data fuzz_command_line"}
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
reference=$root/../shared/reference/windows-preparsed-data

command -v clang++ >/dev/null || { echo "fuzz: clang++ is not installed"; exit 1; }
cmake --preset fuzz >/dev/null || exit 1
# shellcheck disable=SC2086
cmake --build --preset fuzz -j "$jobs" --target $targets hid_caps_dump >/dev/null || {
  echo "fuzz: the build failed"
  exit 1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

seed_dir() {
  case $1 in
  fuzz_descriptor | fuzz_descriptor_lean) echo tests/fuzz/corpus/descriptor ;;
  fuzz_set_data) echo tests/fuzz/corpus/set_data ;;
  fuzz_command_line) echo tests/fuzz/corpus/command_line ;;
  esac
}

# The real devices' descriptors as bytes, one file each, made here from the
# annotated text beside the checkout (which stays where it is).
real=$work/real-descriptors
mkdir -p "$real"
if [ -d "$reference" ]; then
  name=
  while IFS= read -r line; do
    case $line in
    \[*\]) name=${line#[} && name=${name%]} && : >"$real/$name" ;;
    *) for byte in $line; do printf '%b' "\\x$byte"; done >>"$real/$name" ;;
    esac
  done < <(build/fuzz/tools/hid_caps_dump/hid_caps_dump --export --annotated "$reference")
  echo "fuzz: $(find "$real" -type f | wc -l) real descriptors as seeds from ${reference#"$root"/}"
else
  echo "fuzz: no ${reference#"$root"/} beside the checkout: the descriptor targets start from the tree's seeds alone"
fi

# The real descriptors are 24 to 758 bytes: the lean target looks at those
# sizes only, and so runs through many more inputs.
max_len() { [ "$1" = fuzz_descriptor_lean ] && echo 1024 || echo 4096; }

pids=()
for target in $targets; do
  mkdir -p "$work/$target/corpus" "$work/$target/crashes"
  seeds=("$(seed_dir "$target")")
  case $target in fuzz_descriptor | fuzz_descriptor_lean) seeds+=("$real") ;; esac
  # New inputs go to the scratch corpus; the seeds in the tree stay as
  # they are.
  "build/fuzz/tests/fuzz/$target" "$work/$target/corpus" "${seeds[@]}" \
    -max_total_time="$seconds" -max_len="$(max_len "$target")" -timeout=20 \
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
  # libFuzzer's coverage (edges) and features after the seeds and at the
  # end, and the corpus it ended with (inputs/bytes).
  seeded=$(grep -m 1 'INITED' "$log" | sed -n 's/.* cov: \([0-9]*\) ft: \([0-9]*\).*/\1 edges, \2 features/p')
  final=$(grep -E '(DONE|pulse|NEW|REDUCE) +cov:' "$log" | tail -n 1 |
    sed -n 's/.* cov: \([0-9]*\) ft: \([0-9]*\) corp: \([0-9]*\/[0-9]*[a-zA-Z]*\).*/\1 edges, \2 features, corpus \3/p')
  echo "fuzz: $target: ${runs:-?} executions in ${time:-?} s ($((${runs:-0} / (${time:-0} > 0 ? ${time:-1} : 1)))/s), $units new corpus inputs, $crashes crashes (exit $rc)"
  echo "fuzz: $target: coverage from the seeds ${seeded:-?}; at the end ${final:-?}"
  if [ $long = 1 ] && [ "$target" = fuzz_descriptor_lean ]; then
    echo "fuzz: $target: ${runs:-0} executions in ${time:-?} s on one core against 10,000,000: $([ "${runs:-0}" -ge 10000000 ] && echo met || echo MISSED)"
  fi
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
