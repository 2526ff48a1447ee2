# The unit tests, run whole in a temporary folder of their own, leave nothing behind there.
if(NOT CMAKE_CROSSCOMPILING AND Python3_Interpreter_FOUND)
  add_test(NAME unit_tests_leave_no_scratch_folder
           COMMAND ${Python3_EXECUTABLE} -m unittest -v test_scratch_folders
           WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  set_tests_properties(unit_tests_leave_no_scratch_folder PROPERTIES TIMEOUT 600
                       ENVIRONMENT "UNIT_TESTS=$<TARGET_FILE:unit_tests>")
endif()
