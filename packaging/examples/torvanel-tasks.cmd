@echo off
rem Windows Task Scheduler: tasks that switch the Torvanel strip. Run this
rem once in an administrator's command prompt, with Torvanel.exe and
rem torvanel-ctl.bat in C:\Torvanel, a folder that only administrators can
rem change (README.txt says how to make it so): the tasks run as SYSTEM,
rem whether or not anyone is logged on. Each task's "Last Run Result" is
rem 0x0 when it did what was asked, and torvanel-ctl's exit code when not
rem (0x1 failed, 0x2 wrong arguments, 0x7F no Torvanel.exe); Torvanel.exe's
rem messages are in its output, which a task does not keep: run the command
rem by hand to see them.
schtasks /create /f /tn "Torvanel\Lamp on" /sc daily /st 07:00 /ru SYSTEM /tr "C:\Torvanel\torvanel-ctl.bat on 1"
schtasks /create /f /tn "Torvanel\Lamp off" /sc daily /st 22:30 /ru SYSTEM /tr "C:\Torvanel\torvanel-ctl.bat off 1"
schtasks /create /f /tn "Torvanel\Router power cycle" /sc weekly /d MON /st 04:00 /ru SYSTEM /tr "C:\Torvanel\torvanel-ctl.bat cycle 3 10"
