# The Debian package made by CPack from this build, checked by lintian (its hardening notes too when
# this build has the hardening flags), unpacked with dpkg -x, its units verified, and run end to end
# against PHP's built-in server (in a private network namespace of its own).
if(NOT WIN32 AND TARGET jobtar AND Python3_Interpreter_FOUND)
  add_test(NAME package.DebianPackage
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/test_package.py -v)
  set_tests_properties(package.DebianPackage PROPERTIES
    ENVIRONMENT "JOBFACT_BUILD=${CMAKE_BINARY_DIR};JOBFACT_HARDENED=$<BOOL:${JOBFACT_HARDENED}>;FROZEN_CLOCK=$<TARGET_FILE:frozen_clock>"
    TIMEOUT 600)
endif()
