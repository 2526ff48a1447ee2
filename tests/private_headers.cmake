# The build's check that only the platform layer includes its back ends' own headers.
if(Python3_Interpreter_FOUND)
  add_test(NAME build.PrivateHeaders
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/test_private_headers.py -v)
  set_tests_properties(build.PrivateHeaders PROPERTIES ENVIRONMENT "CMAKE_COMMAND=${CMAKE_COMMAND}"
                                                       TIMEOUT 120)
endif()
