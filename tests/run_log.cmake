# The opt-in run log (JOBFACT_LOG), against the built job.
if(NOT WIN32 AND Python3_Interpreter_FOUND)
  add_test(NAME e2e_run_log
    COMMAND ${Python3_EXECUTABLE} -m unittest -v test_run_log
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  set_tests_properties(e2e_run_log PROPERTIES TIMEOUT 240 ENVIRONMENT
    "JOBFACT=$<TARGET_FILE:jobfact>;JOBFACT_VERSION=${PROJECT_VERSION};FROZEN_CLOCK=$<TARGET_FILE:frozen_clock>")
endif()
