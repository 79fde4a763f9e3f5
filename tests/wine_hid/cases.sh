# shellcheck shell=bash
# cases.txt as flat records, for the guest (which runs them) and the host
# (which judges them). Fields are separated by '|', which no field holds.
#
#   cases_expand CASES
#     set  SET OPTIONS STRIPS          (STRIPS: "name opts;name opts")
#     run  INDEX SET KIND NAME EXIT ARGUMENTS STDOUT SEEN
#   KIND is run, planted or batch; INDEX numbers the runs from 1.
#
# "tasks FILE" (FILE in the tree) runs each /tr command of FILE's schtasks
# lines through cmd, as Task Scheduler starts it, with torvanel-ctl.bat and
# the build's Torvanel.exe in C:\Torvanel, against the strip named "strip"
# at raw value 0 on every socket.

cases_trim() {
  local s=$1
  s=${s#"${s%%[![:space:]]*}"}
  printf '%s' "${s%"${s##*[![:space:]]}"}"
}

# The 12 runs of "sockets RAW": as the e2e scenarios have them.
cases_sockets() {
  local raw=$1 task socket id state out seen
  for task in -g -o -f; do
    for socket in 1 2 3 4; do
      id=$((socket * 3))
      case $task in
      -g)
        state=2
        [[ $raw == 3 ]] && state=1
        out="Socket $socket has status $state. (1 = on, 2 = off)\\n"
        seen="strip=get_${id}_1 strip:$socket=$raw"
        ;;
      -o)
        state=1
        out="Socket $socket is now switched on.\\n"
        seen="strip=get_${id}_1"
        [[ $raw != 3 ]] && seen="$seen,set_${id}_1"
        seen="$seen strip:$socket=3"
        ;;
      -f)
        state=2
        out="Socket $socket is now switched off.\\n"
        seen="strip=get_${id}_1"
        [[ $raw != 0 ]] && seen="$seen,set_${id}_1"
        seen="$seen strip:$socket=0"
        ;;
      esac
      printf 'run|sockets/raw %s %s %s|%s|%s %s|%s|%s\n' \
        "$raw" "$task" "$socket" "$state" "$task" "$socket" "$out" "$seen"
    done
  done
}

# cases_tasks FILE: the batch runs of "tasks FILE". A batch file's lines are
# printf %b escapes, hence the doubled backslashes.
cases_tasks() {
  local command task socket id lines out seen
  tr -d '\r' <"$1" | grep '^schtasks ' | sed -n 's|.* /tr "\([^"]*\)"$|\1|p' |
    while IFS= read -r command; do
      read -r _ task socket _ <<<"$command"
      id=$((socket * 3))
      case $task in
      on)
        out="Socket $socket is now switched on.\\n"
        seen="strip=get_${id}_1,set_${id}_1 strip:$socket=3"
        ;;
      off)
        out="Socket $socket is now switched off.\\n"
        seen="strip=get_${id}_1 strip:$socket=0"
        ;;
      cycle)
        out="Socket $socket is now switched off.\\nSocket $socket is now switched on.\\n"
        seen="strip=get_${id}_2,set_${id}_1 strip:$socket=3"
        ;;
      *)
        echo "cases: $1: not a torvanel-ctl task: $command" >&2
        return 1
        ;;
      esac
      lines='@echo off\nmkdir C:\\Torvanel 2>nul\ncopy /y "%TORVANEL%" C:\\Torvanel\\Torvanel.exe >nul'
      lines+='\ncopy /y "%TORVANEL_CTL%" C:\\Torvanel\\torvanel-ctl.bat >nul\nset TORVANEL='
      lines+="\\ncmd /c ${command//\\/\\\\}"
      printf 'batch|recipes/schtasks /tr %s|0|%s|%s|%s\n' "$command" "$lines" "$out" "$seen"
    done
}

cases_expand() {
  local line keyword rest head strips set="" index=0 kind name code args out seen
  while IFS= read -r line || [[ -n $line ]]; do
    line=$(cases_trim "$line")
    [[ -z $line || $line == \#* ]] && continue
    keyword=${line%% *}
    rest=$(cases_trim "${line#"$keyword"}")
    case $keyword in
    set)
      head=$(cases_trim "${rest%%:*}")
      strips=$(cases_trim "${rest#*:}")
      [[ $rest == *:* ]] || strips=""
      set=${head%% *}
      local options=""
      [[ $head == *' '* ]] && options=${head#* }
      # "a opts ; b opts" -> "a opts;b opts"
      strips=$(printf '%s' "$strips" | sed 's/[[:space:]]*;[[:space:]]*/;/g')
      printf 'set|%s|%s|%s\n' "$set" "$options" "$strips"
      ;;
    run | planted | batch)
      IFS='|' read -r name code args out seen <<<"$rest"
      index=$((index + 1))
      printf 'run|%d|%s|%s|%s|%s|%s|%s|%s\n' "$index" "$set" "$keyword" \
        "$(cases_trim "$name")" "$(cases_trim "$code")" "$(cases_trim "$args")" \
        "$(cases_trim "$out")" "$(cases_trim "$seen")"
      ;;
    sockets)
      while IFS='|' read -r _ name code args out seen; do
        index=$((index + 1))
        printf 'run|%d|%s|run|%s|%s|%s|%s|%s\n' "$index" "$set" \
          "$name" "$code" "$args" "$out" "$seen"
      done < <(cases_sockets "$rest")
      ;;
    tasks)
      local tasks
      tasks=$(cases_tasks "$(dirname "$1")/../../$rest") && [[ -n $tasks ]] || {
        echo "cases: no schtasks /tr commands in $rest" >&2
        return 1
      }
      while IFS='|' read -r kind name code args out seen; do
        index=$((index + 1))
        printf 'run|%d|%s|%s|%s|%s|%s|%s|%s\n' "$index" "$set" "$kind" \
          "$name" "$code" "$args" "$out" "$seen"
      done <<<"$tasks"
      ;;
    *)
      echo "cases: unknown line: $line" >&2
      return 1
      ;;
    esac
  done <"$1"
}
