# jobfact --version and --help, and every other command line running the job.
if(NOT WIN32 AND Python3_Interpreter_FOUND)
  add_test(NAME e2e_options COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/test_options.py -v)
  set_tests_properties(e2e_options PROPERTIES ENVIRONMENT "JOBFACT=$<TARGET_FILE:jobfact>")
endif()
