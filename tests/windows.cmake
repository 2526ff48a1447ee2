# Programs for the Windows end-to-end tests (tests/windows/), run under Wine by scripts/test-windows:
# a stand-in packer, a program that holds a file open, one that runs RemovePath, the job stopped on
# cue, one that reads back what a program left in the console screen buffer, and a stand-in forfiles.
if(WIN32)
  set(windows_test_programs ${CMAKE_BINARY_DIR}/test-programs)
  add_executable(jobtar_standin windows/jobtar_standin.cc)
  add_executable(hold_file windows/hold_file.cc)
  target_link_options(hold_file PRIVATE -municode)
  set_target_properties(jobtar_standin PROPERTIES OUTPUT_NAME JOBTAR SUFFIX ".EXE"
                        RUNTIME_OUTPUT_DIRECTORY ${windows_test_programs})
  set_target_properties(hold_file PROPERTIES OUTPUT_NAME HOLDFILE SUFFIX ".EXE"
                        RUNTIME_OUTPUT_DIRECTORY ${windows_test_programs})
  add_executable(remove_path windows/remove_path.cc)
  target_link_libraries(remove_path PRIVATE dispatch)
  set_target_properties(remove_path PROPERTIES OUTPUT_NAME REMOVEPATH SUFFIX ".EXE"
                        RUNTIME_OUTPUT_DIRECTORY ${windows_test_programs})
  # The job stopped between two attempts of its profile writer.
  add_executable(job_on_cue windows/job_on_cue.cc)
  target_link_libraries(job_on_cue PRIVATE dispatch platform)
  set_target_properties(job_on_cue PROPERTIES OUTPUT_NAME JOBCUE SUFFIX ".EXE"
                        RUNTIME_OUTPUT_DIRECTORY ${windows_test_programs})
  add_executable(console_shot windows/console_shot.cc)
  target_link_options(console_shot PRIVATE -municode)
  set_target_properties(console_shot PROPERTIES OUTPUT_NAME CONSOLESHOT SUFFIX ".EXE"
                        RUNTIME_OUTPUT_DIRECTORY ${windows_test_programs})
  # Wine has no forfiles, which the archive clean-up of the Windows zip runs.
  add_executable(forfiles_standin windows/forfiles_standin.cc)
  target_link_options(forfiles_standin PRIVATE -municode)
  set_target_properties(forfiles_standin PROPERTIES OUTPUT_NAME forfiles SUFFIX ".exe"
                        RUNTIME_OUTPUT_DIRECTORY ${windows_test_programs}/forfiles)
endif()
