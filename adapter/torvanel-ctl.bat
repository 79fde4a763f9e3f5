@echo off
rem torvanel-ctl.bat: runs one Torvanel task and tells its outcome the way
rem Task Scheduler, CI agents and scripts read it: exit code 0 when it did
rem what was asked. The same tasks and exit codes as the POSIX torvanel-ctl;
rem see README.txt beside it, and MANUAL.txt for the whole story.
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
rem %~dp0 is this file's directory, except when cmd found it on PATH under
rem a quoted name: then it names the current directory. cmd looks in the
rem current directory first, so a file of this name there is this one.
set "tc_beside="
if exist "%~f0" set "tc_beside=%~dp0Torvanel.exe"
if exist "%~f0.bat" set "tc_beside=%~dp0Torvanel.exe"
rem A TORVANEL without a path is looked up on PATH here: cmd would take it
rem from the current directory first. Windows' file names hold no quote, so
rem the value stays inside the quotes. Only here does cmd parse it.
set "tc_bare="
set "tc_found="
if defined TORVANEL for %%P in ("%TORVANEL%") do if "%%~nxP"=="%%~P" set "tc_bare=1"
if defined tc_bare for %%P in ("%TORVANEL%") do set "tc_found=%%~$PATH:P"
setlocal EnableDelayedExpansion

rem Flat, one-line ifs and gotos only: Wine's cmd, where this is tested,
rem loses its place after a goto out of a parenthesised block.
if not defined tc_1 goto :no_arguments
if "!tc_1!"=="-h" goto :help
if "!tc_1!"=="--help" goto :help
set "tc_task="
for %%T in (on off state cycle check) do if "!tc_1!"=="%%T" set "tc_task=%%T"
if not defined tc_task goto :task_usage

if "!tc_task!"=="check" goto :check_arguments
if "!tc_task!"=="cycle" goto :cycle_arguments
if not defined tc_2 goto :socket_usage
if defined tc_3 goto :socket_usage
goto :socket_argument
:cycle_arguments
if not defined tc_2 goto :cycle_usage
if defined tc_4 goto :cycle_usage
goto :socket_argument
:check_arguments
if defined tc_2 goto :check_usage
goto :find_torvanel

rem The socket: one of 1 to 4. The cycle's wait: one of the numbers 0 to
rem 3600, written as set /a writes them (a leading zero is octal to it).
rem Wine's cmd, where this is tested, knows no substrings of !values!, so
rem values are matched whole.
:socket_argument
set "tc_socket="
for %%S in (1 2 3 4) do if "!tc_2!"=="%%S" set "tc_socket=%%S"
if not defined tc_socket goto :socket_number_usage
set "tc_seconds=5"
if not "!tc_task!"=="cycle" goto :find_torvanel
if not defined tc_3 goto :find_torvanel
set "tc_seconds="
for /l %%N in (0,1,3600) do if "!tc_3!"=="%%N" set "tc_seconds=%%N"
if not defined tc_seconds goto :wait_usage

:find_torvanel
rem Torvanel.exe: TORVANEL, else the one next to this file, else the one
rem on PATH; never one that merely lies in the current directory.
set "tc_exe="
if defined TORVANEL goto :torvanel_named
if not defined tc_beside goto :torvanel_on_path
if exist "!tc_beside!" set "tc_exe=!tc_beside!"
:torvanel_on_path
if not defined tc_exe for %%P in (Torvanel.exe) do set "tc_exe=%%~$PATH:P"
if defined tc_exe goto :check_torvanel
>&2 echo torvanel-ctl: cannot find Torvanel.exe: put it next to torvanel-ctl.bat or on PATH
exit /b 127
:torvanel_named
set "tc_exe=!TORVANEL!"
if defined tc_bare set "tc_exe=!tc_found!"
if not defined tc_exe goto :not_runnable
:check_torvanel
if exist "!tc_exe!" goto :task_%tc_task%
:not_runnable
>&2 echo torvanel-ctl: TORVANEL=!TORVANEL! is not a program that can be run
exit /b 127

rem Torvanel.exe's own lines go to standard output as it writes them.
:task_on
"!tc_exe!" -o !tc_socket!
if errorlevel 2 exit /b 1
if errorlevel 1 exit /b 0
exit /b 1

:task_off
"!tc_exe!" -f !tc_socket!
if errorlevel 3 exit /b 1
if errorlevel 2 exit /b 0
exit /b 1

rem ping waits a second between its echoes; timeout.exe refuses to run
rem without a console to read, as in a scheduled task.
:task_cycle
"!tc_exe!" -f !tc_socket!
if errorlevel 3 exit /b 1
if not errorlevel 2 exit /b 1
if !tc_seconds! GTR 0 set /a tc_pings=tc_seconds + 1
if !tc_seconds! GTR 0 ping -n !tc_pings! 127.0.0.1 >nul
goto :task_on

:task_state
"!tc_exe!" -g !tc_socket!
goto :answer
:task_check
"!tc_exe!" -c
:answer
if errorlevel 3 exit /b 3
if errorlevel 2 exit /b 1
if errorlevel 1 exit /b 0
exit /b 3

:no_arguments
call :usage >&2
exit /b 2
:task_usage
set "tc_message=unknown task '!tc_1!'"
goto :bad_usage
:socket_usage
set "tc_message='!tc_task!' takes one socket number"
goto :bad_usage
:cycle_usage
set "tc_message='cycle' takes a socket number and, optionally, seconds to wait"
goto :bad_usage
:check_usage
set "tc_message='check' takes no arguments"
goto :bad_usage
rem A value with up to three leading zeros is told what to write instead.
:socket_number_usage
set "tc_digits="
for %%S in (1 2 3 4) do for %%Z in (0 00 000) do if "!tc_2!"=="%%Z%%S" set "tc_digits=%%S"
set "tc_message=wrong socket number '!tc_2!': valid numbers are 1, 2, 3 and 4"
if defined tc_digits set "tc_message=wrong socket number '!tc_2!': no leading zeros, write !tc_digits!; valid numbers are 1, 2, 3 and 4"
goto :bad_usage
:wait_usage
set "tc_digits="
for /l %%N in (0,1,3600) do for %%Z in (0 00 000) do if "!tc_3!"=="%%Z%%N" set "tc_digits=%%N"
set "tc_message=wrong wait '!tc_3!': give whole seconds from 0 to 3600"
if defined tc_digits set "tc_message=wrong wait '!tc_3!': no leading zeros, write !tc_digits!; give whole seconds from 0 to 3600"
goto :bad_usage

:help
call :usage
exit /b 0

:bad_usage
>&2 echo torvanel-ctl: !tc_message!
>&2 echo Run 'torvanel-ctl --help' for the usage.
exit /b 2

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
