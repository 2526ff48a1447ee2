# A step of the job that throws: the job goes on and the run log names the step.
if(NOT WIN32 AND Python3_Interpreter_FOUND)
  add_executable(throwing_step step_failure/throwing_step.cc)
  target_link_libraries(throwing_step PRIVATE dispatch platform)
  add_test(NAME e2e_step_failure
    COMMAND ${Python3_EXECUTABLE} -m unittest -v test_step_failure
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  set_tests_properties(e2e_step_failure PROPERTIES TIMEOUT 120 ENVIRONMENT
    "THROWING_STEP=$<TARGET_FILE:throwing_step>;FROZEN_CLOCK=$<TARGET_FILE:frozen_clock>")
endif()
