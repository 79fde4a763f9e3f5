#!/bin/bash
# Judges the raw results the guest left (guest.sh): per case and build the
# exit code, the exact standard output (CRLF line ends from the Windows
# build), an empty standard error, what each strip saw and holds, and for
# the Windows builds the test hid.dll's calls. What the Windows build
# answers otherwise must be in differences.txt, with its reason; the
# Windows answers are then compared with the Linux build's, difference by
# difference, in comparison.txt.
#   judge.sh ROOT OUT BUILDS WORK
set -uo pipefail
root=$1 out=$2 builds=$3 work=$4
here=$root/tests/wine_hid
. "$here/cases.sh"

passed=0
failed=0
declare -A used
comparison=$work/comparison.txt
: >"$comparison"
t=$work/judge
mkdir -p "$t"

# differences.txt: CASE | BUILDS | WHAT | VALUE | REASON
mapfile -t differences < <(grep -v -e '^[[:space:]]*#' -e '^[[:space:]]*$' "$here/differences.txt")

expand_stdout() {
  if [[ $1 == @* ]]; then cat "$root/${1#@}"; else printf "$1"; fi
}

# Wine's value capabilities leave the Range view's upper members of a view
# that is not a range unwritten; the program clears the record, so they
# read 0, and the union's upper half with them.
transform_range_view() {
  awk '
    { line[NR] = $0 }
    /^---- Feature Value Caps / { block++ }
    /^NotRange.Usage = / { usage[block] = substr($0, 18) }
    { blockOf[NR] = block }
    END {
      for (i = 1; i <= NR; i++) {
        b = blockOf[i]; l = line[i]
        if (l ~ /^NotRange = /) l = "NotRange = " usage[b]
        else if (l ~ /^Range = /) l = "Range = " usage[b]
        else if (l ~ /^Range\.(UsageMax|DataIndexMax|StringMax|DesignatorMax) = /) sub(/= .*/, "= 0", l)
        print l
      }
    }'
}

fail_run() {
  echo "FAIL $1"
  shift
  local why
  for why in "$@"; do echo "     $why"; done
  failed=$((failed + 1))
}

seen_ok() { # OBSERVED EXPECTED -> prints what does not match
  local observed=$1 expected=$2 token name want
  for token in $observed; do
    [[ $token == *=* && $token != *:* ]] || continue
    name=${token%%=*}
    want="$name="
    for e in $expected; do [[ $e == "$name="* ]] && want=$e; done
    [[ $token == "$want" ]] || echo "strip $name saw '${token#*=}', want '${want#*=}'"
  done
  for e in $expected; do
    [[ $e == *:*=* ]] || continue
    [[ " $observed " == *" $e "* ]] ||
      echo "strip ${e%%:*} socket ${e#*:} wanted, holds $(tr ' ' '\n' <<<"$observed" | grep "^${e%%=*}=" || echo nothing)"
  done
}

judge_run() {
  local index=$1 set=$2 kind=$3 name=$4 code=$5 stdout=$6 seen=$7 build=$8
  local base=$out/runs/$index.$build label="$build $name" stderr_re="" stdout_re="" reasons=() why=()
  local transform="" d cglob cbuilds what value reason
  for d in "${differences[@]}"; do
    IFS='|' read -r cglob cbuilds what value reason <<<"$d"
    cglob=$(cases_trim "$cglob") cbuilds=$(cases_trim "$cbuilds")
    what=$(cases_trim "$what") value=$(cases_trim "$value") reason=$(cases_trim "$reason")
    # shellcheck disable=SC2053 # the case is a glob
    [[ $name == $cglob && " $cbuilds " == *" $build "* ]] || continue
    used[$d]=1
    reasons+=("$what: $reason")
    case $what in
    stdout) stdout=$value ;;
    stdout-re) stdout_re=$value ;;
    transform) transform=$value ;;
    exit) code=$value ;;
    stderr) stderr_re=$value ;;
    seen) seen=$value ;;
    *) why+=("differences.txt: unknown kind '$what'") ;;
    esac
  done
  if [[ ! -f $base.rc ]]; then
    fail_run "$label" "did not run (see the guest's @@E2E STAGE lines)"
    return
  fi
  expand_stdout "$stdout" >"$t/want"
  [[ $transform == range-view ]] && transform_range_view <"$t/want" >"$t/want.t" && mv "$t/want.t" "$t/want"
  [[ -n $transform && $transform != range-view ]] && why+=("differences.txt: unknown transform '$transform'")
  # The Windows build's line ends are CRLF, exactly.
  if [[ $build == linux ]]; then cp "$t/want" "$t/want.bytes"; else perl -pe 's/\n/\r\n/' "$t/want" >"$t/want.bytes"; fi
  local rc
  rc=$(cat "$base.rc")
  [[ $rc == "$code" ]] || why+=("exit code $rc, want $code")
  if [[ -n $stdout_re ]]; then
    grep -Ezq "$stdout_re" "$base.out" ||
      why+=("standard output does not match /$stdout_re/: $(head -c 300 "$base.out" | tr '\n' ' ')")
  elif ! cmp -s "$t/want.bytes" "$base.out"; then
    why+=("standard output differs:")
    while IFS= read -r l; do why+=("  $l"); done < <(diff -u "$t/want.bytes" "$base.out" | sed -n '3,40p' | cat -A | sed 's/\$$//')
  fi
  if [[ -z $stderr_re ]]; then
    [[ -s $base.err ]] && why+=("standard error is not empty: $(head -c 300 "$base.err" | tr '\n' ' ')")
  elif ! grep -Eq "$stderr_re" "$base.err"; then
    why+=("standard error does not match /$stderr_re/: $(head -c 300 "$base.err" | tr '\n' ' ')")
  fi
  while IFS= read -r l; do [[ -n $l ]] && why+=("$l"); done < <(seen_ok "$(cat "$base.seen")" "$seen")
  if [[ $build != linux ]]; then
    local calls=0 ok_calls=0 sets
    [[ -f $base.shim ]] && calls=$(wc -l <"$base.shim") && ok_calls=$(grep -c 'status=0x00110000$' "$base.shim")
    sets=$(grep -o 'set_[0-9]*_[0-9]*' <<<"$seen" | awk -F_ '{ s += $3 } END { print s + 0 }')
    ((calls == sets && ok_calls == calls)) ||
      why+=("the test hid.dll answered $calls HidP_SetData calls ($ok_calls with success), want $sets")
    [[ -f $base.retries ]] && echo "     note: $label: Wine was retried: $(tr '\n' ' ' <"$base.retries")"
  fi
  if ((${#why[@]})); then
    fail_run "$label" "${why[@]}"
  else
    echo "PASS $label$( ((${#reasons[@]})) && printf ' (%d listed differences)' ${#reasons[@]})"
    passed=$((passed + 1))
  fi
  # The same devices, the same answers: the Windows build against the Linux one.
  local lin=$out/runs/$index.linux
  if [[ $build != linux && -f $lin.rc ]]; then
    tr -d '\r' <"$base.out" >"$t/win.lf"
    if ! cmp -s "$t/win.lf" "$lin.out" || [[ $(cat "$lin.rc") != "$rc" ]] || [[ $(cat "$base.seen") != "$(cat "$lin.seen")" ]]; then
      {
        echo "== $name ($build against linux)"
        [[ $(cat "$lin.rc") != "$rc" ]] && echo "exit code: linux $(cat "$lin.rc"), $build $rc"
        diff -u --label linux --label "$build" "$lin.out" "$t/win.lf" | sed -n '3,20p'
        [[ $(cat "$base.seen") != "$(cat "$lin.seen")" ]] &&
          printf 'strips: linux %s\n        %s %s\n' "$(cat "$lin.seen")" "$build" "$(cat "$base.seen")"
        local r
        for r in "${reasons[@]}"; do echo "because $r"; done
        ((${#reasons[@]})) || echo "NO REASON LISTED"
      } >>"$comparison"
      ((${#reasons[@]})) || fail_run "$label" "differs from the Linux build with no reason in differences.txt"
    fi
  fi
}

cases_expand "$here/cases.txt" >"$work/cases" || exit 1
while IFS='|' read -r _ index set kind name code _ stdout seen; do
  options=$(grep "^set|$set|" "$work/cases" | cut -d'|' -f3)
  for build in $builds; do
    [[ $build == linux && (" $options " == *" windows "* || $kind != run) ]] && continue
    judge_run "$index" "$set" "$kind" "$name" "$code" "$stdout" "$seen" "$build"
  done
done < <(grep '^run|' "$work/cases")

for d in "${differences[@]}"; do
  [[ -n ${used[$d]:-} ]] && continue
  fail_run "differences.txt" "matches no run: $d"
done
echo "comparison with the Linux build: $comparison ($(grep -c '^== ' "$comparison") runs differ)"
echo "$passed passed, $failed failed"
((failed == 0))
