@echo off
rem torvanel-ctl.bat: runs one Torvanel task and tells its outcome the way
rem Task Scheduler, CI agents and scripts read it: exit code 0 when it did
rem what was asked. The same tasks and exit codes as the POSIX torvanel-ctl;
rem see its manual page or README.md.
rem
rem Each argument is read once, unquoted and with delayed expansion off, so
rem cmd parses its quotes exactly as the caller's command line did and no
rem & | < > in it becomes a command here. A trailing ^ joins the next line
rem into the value, which then fails its check. After that only delayed
rem expansion reads the values, and cmd does not parse what that yields.
setlocal EnableExtensions DisableDelayedExpansion
set tc_1=%1
set tc_2=%2
set tc_3=%3
set tc_4=%4
set "tc_here=%~dp0"
setlocal EnableDelayedExpansion

if not defined tc_1 (
  call :usage 1>&2
  exit /b 2
)
if "!tc_1!"=="-h" goto :help
if "!tc_1!"=="--help" goto :help
set "tc_task="
for %%T in (on off state cycle check) do if "!tc_1!"=="%%T" set "tc_task=%%T"
if not defined tc_task (
  set "tc_message=unknown task '!tc_1!'"
  call :bad_usage
  exit /b 2
)

if "!tc_task!"=="check" (
  if defined tc_2 (
    set "tc_message='check' takes no arguments"
    call :bad_usage
    exit /b 2
  )
  goto :find_torvanel
)
if "!tc_task!"=="cycle" (
  if not defined tc_2 goto :cycle_usage
  if defined tc_4 goto :cycle_usage
) else (
  if not defined tc_2 goto :socket_usage
  if defined tc_3 goto :socket_usage
)
set "tc_socket="
for %%S in (1 2 3 4) do if "!tc_2!"=="%%S" set "tc_socket=%%S"
if not defined tc_socket (
  set "tc_message=wrong socket number '!tc_2!': valid numbers are 1, 2, 3 and 4"
  call :bad_usage
  exit /b 2
)
rem Whole seconds, digits only; the leading zeros go so that cmd does not
rem read the number as octal.
set "tc_seconds=5"
if "!tc_task!"=="cycle" if defined tc_3 (
  set "tc_rest=!tc_3!"
  for %%D in (0 1 2 3 4 5 6 7 8 9) do if defined tc_rest set "tc_rest=!tc_rest:%%D=!"
  if defined tc_rest goto :wait_usage
  if not "!tc_3:~4!"=="" goto :wait_usage
  set "tc_seconds=!tc_3!"
  for %%Z in (1 2 3) do if "!tc_seconds:~0,1!"=="0" if not "!tc_seconds!"=="0" set "tc_seconds=!tc_seconds:~1!"
  if !tc_seconds! GTR 3600 goto :wait_usage
)

:find_torvanel
rem Torvanel.exe: TORVANEL, else the one next to this file, else the one
rem on PATH.
set "tc_exe="
if defined TORVANEL (
  set "tc_exe=!TORVANEL!"
) else (
  if exist "!tc_here!Torvanel.exe" (
    set "tc_exe=!tc_here!Torvanel.exe"
  ) else (
    for %%P in (Torvanel.exe) do set "tc_exe=%%~$PATH:P"
  )
)
if not defined tc_exe (
  echo torvanel-ctl: cannot find Torvanel.exe: put it next to torvanel-ctl.bat or on PATH 1>&2
  exit /b 127
)
if not exist "!tc_exe!" (
  echo torvanel-ctl: TORVANEL=!TORVANEL! is not a program that can be run 1>&2
  exit /b 127
)

if "!tc_task!"=="on" (
  "!tc_exe!" -o !tc_socket!
  if errorlevel 1 if not errorlevel 2 exit /b 0
  exit /b 1
)
if "!tc_task!"=="off" (
  "!tc_exe!" -f !tc_socket!
  if errorlevel 2 if not errorlevel 3 exit /b 0
  exit /b 1
)
if "!tc_task!"=="cycle" (
  "!tc_exe!" -f !tc_socket!
  if errorlevel 2 if not errorlevel 3 goto :cycle_wait
  exit /b 1
)
if "!tc_task!"=="state" (
  "!tc_exe!" -g !tc_socket!
) else (
  "!tc_exe!" -c
)
if errorlevel 3 exit /b 3
if errorlevel 2 exit /b 1
if errorlevel 1 exit /b 0
exit /b 3

:cycle_wait
rem ping waits a second between its echoes; timeout.exe refuses to run
rem without a console to read, as in a scheduled task.
if !tc_seconds! GTR 0 (
  set /a tc_pings=tc_seconds + 1
  ping -n !tc_pings! 127.0.0.1 >nul
)
"!tc_exe!" -o !tc_socket!
if errorlevel 1 if not errorlevel 2 exit /b 0
exit /b 1

:socket_usage
set "tc_message='!tc_task!' takes one socket number"
call :bad_usage
exit /b 2
:cycle_usage
set "tc_message='cycle' takes a socket number and, optionally, seconds to wait"
call :bad_usage
exit /b 2
:wait_usage
set "tc_message=wrong wait '!tc_3!': give whole seconds from 0 to 3600"
call :bad_usage
exit /b 2

:help
call :usage
exit /b 0

:bad_usage
echo torvanel-ctl: !tc_message! 1>&2
echo Run 'torvanel-ctl --help' for the usage. 1>&2
exit /b 0

:usage
echo usage: torvanel-ctl on SOCKET       switch the socket on
echo        torvanel-ctl off SOCKET      switch the socket off
echo        torvanel-ctl cycle SOCKET [SECONDS]
echo                                     off, wait (default 5 s), on
echo        torvanel-ctl state SOCKET    exit 0 when on, 1 when off
echo        torvanel-ctl check           exit 0 when the strip is attached
echo SOCKET is 1, 2, 3 or 4; SECONDS a whole number from 0 to 3600.
echo Exit status: 0 done, socket on, strip found; 1 failed, socket off,
echo no strip; 2 wrong arguments; 3 state not known; 127 no Torvanel.
exit /b 0
