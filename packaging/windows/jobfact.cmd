@echo off
rem The scheduled run of JOBFACT.EXE (README.txt, "Setting up"). Edit the three folders below,
rem or set them in jobfact-local.cmd beside this file, which no upgrade replaces; each ends with
rem "\". A variable already set in the environment wins over its line.
setlocal
if exist "%~dp0jobfact-local.cmd" call "%~dp0jobfact-local.cmd"
if not defined JOBROOT set "JOBROOT=D:\GEST\"
if not defined JOBEXE set "JOBEXE=D:\GEST\PROGRAMES\"
if not defined JOBTMP set "JOBTMP=D:\GEST\TMP\"
rem The record: the run log, and an event log entry for a failed run.
if not defined JOBFACT_LOG set "JOBFACT_LOG=%ProgramData%\jobfact\jobfact.log"
set "JOBFACT_EVENT_LOG=1"
rem The exit code says how the hand-over went: the task's "Last Run Result".
set "JOBFACT_EXIT_STATUS=1"

for %%f in ("%JOBFACT_LOG%") do if not exist "%%~dpf" mkdir "%%~dpf"
rem JOBFACT.EXE beside this file, else in the suite's programs folder.
set "program=%~dp0JOBFACT.EXE"
if not exist "%program%" set "program=%JOBEXE%JOBFACT.EXE"
"%program%"
set "status=%ERRORLEVEL%"
call "%~dp0jobfact-neteja.cmd" "%JOBTMP%"
exit /b %status%
