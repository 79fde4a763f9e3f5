#!/usr/bin/env bash
# Sources the bash completions as bash-completion would and checks what they
# offer for each command line.
#   completion_test.sh COMPLETION_FILE...
set -euo pipefail
for file in "$@"; do
  # shellcheck source=/dev/null
  source "$file"
done

failed=0
# Each case: the words typed so far (the last one is being completed, empty
# after a space) | what must be offered.
cases=(
  'Torvanel ""|-o -f -g -c -x'
  'Torvanel -|-o -f -g -c -x'
  'Torvanel -g|-g'
  'Torvanel -O|'
  'Torvanel -o ""|1 2 3 4'
  'Torvanel -f ""|1 2 3 4'
  'Torvanel -g 3|3'
  'Torvanel -g 5|'
  'Torvanel -c ""|'
  'Torvanel -x ""|'
  'Torvanel -q ""|'
  'Torvanel -o 1 ""|'
  'Torvanel.exe -f ""|1 2 3 4'
  'torvanel-ctl ""|on off cycle state check --help'
  'torvanel-ctl o|on off'
  'torvanel-ctl c|cycle check'
  'torvanel-ctl -|--help'
  'torvanel-ctl -o|'
  'torvanel-ctl on ""|1 2 3 4'
  'torvanel-ctl off ""|1 2 3 4'
  'torvanel-ctl state 2|2'
  'torvanel-ctl cycle ""|1 2 3 4'
  'torvanel-ctl cycle 0|'
  'torvanel-ctl check ""|'
  'torvanel-ctl --help ""|'
  'torvanel-ctl ON ""|'
  'torvanel-ctl cycle 2 ""|'
  'torvanel-ctl on 1 ""|'
)
for entry in "${cases[@]}"; do
  line=${entry%%|*}
  want=${entry#*|}
  eval "COMP_WORDS=($line)"
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  spec=$(complete -p "${COMP_WORDS[0]}")
  function=${spec#*-F }
  "${function%% *}" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  got="${COMPREPLY[*]}"
  if [ "$got" != "$want" ]; then
    echo "FAIL: $line: offered '$got', expected '$want'"
    failed=1
  fi
done
[ "$failed" -eq 0 ] && echo "all ${#cases[@]} command lines complete as expected"
exit "$failed"
