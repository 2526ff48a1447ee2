@echo off
rem Removes the archives (*.TAR) last changed more than 7 days ago from the temporary folder given
rem (or JOBTMP), and nothing else. Ends with 0 also when there is nothing to remove; with 1 when
rem the folder is missing.
setlocal
set "folder=%~1"
if "%folder%"=="" set "folder=%JOBTMP%"
if "%folder%"=="" (
  echo jobfact-neteja: no folder given and JOBTMP is not set 1>&2
  exit /b 1
)
if "%folder:~-1%"=="\" set "folder=%folder:~0,-1%"
if not exist "%folder%\" (
  echo jobfact-neteja: folder not found: "%folder%" 1>&2
  exit /b 1
)
rem forfiles ends with 1 when no archive is that old: a day with nothing to remove, not a failure.
forfiles /p "%folder%" /m *.TAR /d -7 /c "cmd /c if @isdir==FALSE del /f /q @path" >nul 2>&1
exit /b 0
