if(NOT WIN32 AND Python3_FOUND)
  add_test(NAME e2e_run
    COMMAND ${Python3_EXECUTABLE} -m unittest -v test_run
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  set_tests_properties(e2e_run PROPERTIES ENVIRONMENT "JOBFACT=$<TARGET_FILE:jobfact>;FROZEN_CLOCK=$<TARGET_FILE:frozen_clock>")
endif()
