# The packer's upload over HTTPS, end to end against PHP's built-in server behind stunnel, with a CA
# made at test time; in a private network namespace of its own (unshare -rn).
if(TARGET jobtar AND Python3_Interpreter_FOUND)
  add_test(NAME upload.Tls COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/test_tls.py -v)
  set_tests_properties(upload.Tls PROPERTIES
    ENVIRONMENT "JOBTAR_EXE=$<TARGET_FILE:jobtar>;JOBFACT_EXE=$<TARGET_FILE:jobfact>" TIMEOUT 300)
endif()
