#!/bin/bash
# Every command that the zip's README.txt gives, taken from the README.txt in
# the zip and run under Wine's cmd as a user would: the zip unpacked as
# Explorer's Extract All does, each Command Prompt line typed into an
# interactive cmd, each batch file saved and started there. The effects are
# checked (files copied, tasks deleted, exit codes, messages; no strip is
# attached). What Wine cannot do is named with the reason, and the reason is
# checked too, so that a Wine that learns it makes this test check it.
#
#   readme_commands_test.sh PREFIX ZIP
set -uo pipefail

prefix=$(realpath "$1")
zip=$(realpath "$2")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
wine=$("$here/../../cmake/wine-run.sh" --loader)
[ "$wine" = wine ] || export WINELOADER=$wine

export WINEPREFIX=$prefix
export WINEDLLOVERRIDES="mscoree,mshtml="
# Wine's notes on what it cannot do tell the reasons below.
export WINEDEBUG=-all,fixme+icacls,fixme+schtasks,fixme+powershell
unset DISPLAY WAYLAND_DISPLAY

folder=$(basename "$zip" .zip)
work=$prefix/drive_c/readme-test
win_work='C:\readme-test'
unpacked=$work/Downloads/$folder
win_unpacked="$win_work\\Downloads\\$folder"
tasks=$prefix/drive_c/windows/system32/tasks
rm -rf "$work" "$prefix/drive_c/Torvanel" "$tasks/Torvanel"
mkdir -p "$unpacked" "$work/blocks" "$work/elsewhere"
unzip -q "$zip" -d "$unpacked" || exit 1

passed=0
failed=0
pass() { passed=$((passed + 1)); }
fail() {
  failed=$((failed + 1))
  echo "FAIL: $*"
}
# A command that Wine cannot carry out, and why (also from the subshells
# that check a line).
cannot() { echo "not run under Wine: $1: $2" | tee -a "$work/not-run"; }

# Extract All makes a folder named after the zip, with the files in it.
if [ -f "$unpacked/README.txt" ] && [ -f "$unpacked/Torvanel.exe" ]; then
  pass
else
  fail "Extract All into $folder does not give $folder/README.txt and $folder/Torvanel.exe: $(ls "$unpacked")"
  echo "README.txt's commands: $passed passed, $failed failed"
  exit 1
fi
grep -qF "puts them into the folder that it"$'\r' "$unpacked/README.txt" &&
  grep -qF "proposes, $folder next to the zip" "$unpacked/README.txt" ||
  fail "README.txt does not say that Extract All puts the files into $folder"

guarded=$(awk -v dir="$work/blocks" -f "$here/readme_blocks.awk" "$unpacked/README.txt")
if [ -n "$guarded" ]; then
  while IFS= read -r line; do
    fail "README.txt line ${line%%: *}: a command without a sentence that says where it goes: ${line#*: }"
  done <<<"$guarded"
fi
blocks=$(find "$work/blocks" -name '*.kind' | wc -l)
[ "$blocks" -gt 0 ] || fail "no commands found in README.txt"

crlf() { sed 's/$/\r/'; }
# The text between "@@begin N" and "@@end N RC" of cmd's output, without
# Wine's notes. The first marker follows cmd's first prompt.
output_of() { sed -n "/@@begin $2\$/,/^@@end $2 /p" "$1" | sed '1d;$d' | grep -av '^[0-9a-f]*:fixme:'; }
notes_of() { sed -n "/@@begin $2\$/,/^@@end $2 /p" "$1" | grep -a ':fixme:'; }
status_of() { sed -n "s/^@@end $2 \([0-9-]*\)\$/\1/p" "$1"; }

# One block in one interactive cmd, started in DIR, each line followed by
# its exit code. Output and Wine's notes go to one file, in order.
run_session() {
  local block=$1 dir=$2 path=$3 input=$work/session.in i=0 line
  {
    echo '@echo off'
    echo "cd /d $dir"
    [ -n "$path" ] && echo "set \"PATH=$path;%PATH%\""
    while IFS= read -r line; do
      i=$((i + 1))
      echo "echo @@begin $i"
      printf '%s\n' "$line"
      echo "echo @@end $i %ERRORLEVEL%"
    done <"$block"
  } | crlf >"$input"
  "$wine" cmd <"$input" >"$work/session.out" 2>&1
  tr -d '\r' <"$work/session.out" >"$work/session.txt"
}

# The task of that name, as Wine keeps it.
task_file() { echo "$tasks/${1//\\//}"; }

# What each Command Prompt line must do. Output and exit codes are the
# program's without a strip.
check_cmd_line() {
  local line=$1 out=$2 rc=$3 notes=$4 name
  case $line in
  "Torvanel.exe -c")
    [ "$rc" = 2 ] && [ "$out" = "No device found!" ] && return 0 ;;
  "Torvanel.exe -o "[1-4] | "Torvanel.exe -f "[1-4])
    [ "$rc" = 0 ] && [ "$out" = "No device found!" ] && return 0 ;;
  'mkdir C:\Torvanel')
    [ "$rc" = 0 ] && [ -d "$prefix/drive_c/Torvanel" ] && return 0 ;;
  'icacls C:\Torvanel '*)
    if grep -q 'This is dummy icacls' <<<"$notes"; then
      cannot "$line" "Wine's icacls is a stand-in that changes no access rights"
      [ "$rc" = 0 ] && return 0
    fi ;;
  'copy '*' C:\Torvanel\')
    name=${line#copy }
    name=${name%% *}
    [ "$rc" = 0 ] && cmp -s "$unpacked/$name" "$prefix/drive_c/Torvanel/$name" && return 0 ;;
  torvanel-tasks.cmd | 'schtasks /create '*)
    # Wine's schtasks takes a task only as XML (/xml); it says so for /sc.
    if grep -q 'Unsupported argument L"/sc"' <<<"$notes"; then
      cannot "$line" "Wine's schtasks /create takes no /sc (only /xml), so no task is made"
      # Each of the recipe's lines reached schtasks.
      local runs=1
      [ "$line" = torvanel-tasks.cmd ] && runs=$(tr -d '\r' <"$unpacked/torvanel-tasks.cmd" | grep -c '^schtasks /create ')
      [ "$rc" = 1 ] && [ "$(grep -c 'Unsupported argument L"/sc"' <<<"$notes")" = "$runs" ] && return 0
    else
      local names
      names=$(grep -o '/tn "[^"]*"' <<<"$line" ||
        grep -o '/tn "[^"]*"' "$unpacked/torvanel-tasks.cmd")
      [ "$rc" = 0 ] || { echo "  exit code $rc"; return 1; }
      while read -r _ name; do
        name=${name//\"/}
        [ -f "$(task_file "$name")" ] || { echo "  no task $name"; return 1; }
      done <<<"$names"
      return 0
    fi ;;
  'schtasks /query '* | 'schtasks /run '*)
    if grep -q 'Unsupported command L"/\(query\|run\)"' <<<"$notes"; then
      local verb=${line#schtasks }
      cannot "$line" "Wine's schtasks has no ${verb%% *}"
      return 0
    fi ;;
  'schtasks /delete /f /tn "'*'"')
    name=${line#*/tn \"}
    name=${name%\"}
    [ "$rc" = 0 ] && [ ! -e "$(task_file "$name")" ] && return 0 ;;
  'cmd /c C:\Torvanel\torvanel-ctl.bat on '[1-4])
    [ "$rc" = 1 ] && [ "$out" = "No device found!" ] && return 0 ;;
  *)
    echo "  README.txt gives this command, and this test has no expectation for it" ;;
  esac
  echo "  exit code $rc, output $(printf '%q' "$out")"
  [ -n "$notes" ] && echo "  Wine: $notes"
  return 1
}

# What each batch file must do, told by what it runs.
check_batch() {
  local text=$1 out=$2 rc=$3
  if grep -q '^Torvanel.exe -g 3 >nul$' <<<"$text"; then
    [ "$out" = "Socket 3 could not be read." ] && return 0
  elif grep -q 'torvanel-ctl.bat" cycle 3 10$' <<<"$text"; then
    # Off fails without a strip, and the batch file stops there.
    [ "$rc" = 1 ] && [ "$out" = $'No device found!\nThe power cycle of socket 3 failed.' ] && return 0
  else
    echo "  README.txt gives this batch file, and this test has no expectation for it"
    return 1
  fi
  echo "  exit code $rc, output $(printf '%q' "$out")"
  return 1
}

# A task for the deletion to find, made the way Wine's schtasks can.
plant_tasks() {
  local block=$1 line name input=$work/plant.in
  printf '%s\r\n' '<?xml version="1.0"?>' \
    '<Task xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task"><Actions><Exec>' \
    '<Command>C:\Torvanel\torvanel-ctl.bat</Command></Exec></Actions></Task>' >"$work/task.xml"
  : >"$input"
  while IFS= read -r line; do
    name=${line#*/tn \"}
    name=${name%\"}
    [ -e "$(task_file "$name")" ] ||
      printf 'schtasks /create /tn "%s" /xml %s\\task.xml\r\n' "$name" "$win_work" >>"$input"
  done <"$block"
  "$wine" cmd <"$input" >/dev/null 2>&1
  while IFS= read -r line; do
    name=${line#*/tn \"}
    name=${name%\"}
    [ -e "$(task_file "$name")" ] || { fail "could not make the task $name to delete"; return 1; }
  done <"$block"
}

# The setup in C:\Torvanel first: the examples before it in README.txt
# start the adapter from there.
order=$(shopt -s nullglob; for kind in "$work"/blocks/*.kind; do
  n=$(basename "$kind" .kind)
  grep -qx 'mkdir C:\\Torvanel' "$work/blocks/$n.txt" && echo "0 $n" || echo "1 $n"
done | sort -n -k1,1 -k2,2 | cut -d' ' -f2)

for n in $order; do
  kind=$(cat "$work/blocks/$n.kind")
  intro=$(cat "$work/blocks/$n.intro")
  txt=$work/blocks/$n.txt
  case $kind in
  powershell)
    # Wine's powershell.exe runs nothing and exits 0.
    if [ -z "${powershell_status:-}" ]; then
      "$wine" cmd /c 'powershell -Command "exit 3"' >/dev/null 2>&1
      powershell_status=$?
    fi
    if [ "$powershell_status" -eq 0 ]; then
      while IFS= read -r line; do
        cannot "$line" "Wine's powershell.exe is a stand-in that runs no command"
      done <"$txt"
    else
      fail "Wine's powershell.exe runs commands now: run README.txt's PowerShell lines here"
    fi
    ;;
  batch)
    cp "$txt" "$work/example-$n.txt"
    crlf <"$txt" >"$unpacked/readme-example-$n.bat"
    echo "readme-example-$n.bat" >"$work/example-$n.line"
    run_session "$work/example-$n.line" "$win_unpacked" ""
    out=$(output_of "$work/session.txt" 1)
    rc=$(status_of "$work/session.txt" 1)
    if problem=$(check_batch "$(cat "$txt")" "$out" "$rc"); then
      pass
    else
      fail "the batch file after \"$intro\""$'\n'"$problem"
    fi
    rm -f "$unpacked/readme-example-$n.bat"
    ;;
  cmd)
    dir=$win_unpacked
    path=""
    # PATH as the dialog leaves it, and a folder that is not Torvanel's.
    if [[ $intro == *"any folder"* ]]; then
      dir="$win_work\\elsewhere"
      path='C:\Torvanel'
    fi
    grep -q '^schtasks /delete ' "$txt" && plant_tasks "$txt"
    run_session "$txt" "$dir" "$path"
    i=0
    while IFS= read -r line; do
      i=$((i + 1))
      out=$(output_of "$work/session.txt" "$i")
      rc=$(status_of "$work/session.txt" "$i")
      notes=$(notes_of "$work/session.txt" "$i")
      if problem=$(check_cmd_line "$line" "$out" "$rc" "$notes"); then
        # Counted as not run instead.
        [ -n "$problem" ] && echo "$problem" || pass
      else
        fail "$line"$'\n'"$problem"
      fi
    done <"$txt"
    ;;
  *) fail "README.txt: a block for more than one place: $intro" ;;
  esac
done

not_run=$(cat "$work/not-run" 2>/dev/null | wc -l)
[ -n "${KEEP:-}" ] || rm -rf "$work" "$prefix/drive_c/Torvanel" "$tasks/Torvanel"
echo "README.txt's commands: $passed passed, $failed failed, $not_run not run under Wine"
[ "$failed" -eq 0 ]
