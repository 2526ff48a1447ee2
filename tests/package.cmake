# The Debian package made by CPack from this build, checked by lintian (its hardening notes too when
# this build has the hardening flags), unpacked with dpkg -x, its units verified, its maintainer
# scripts run, installed into and purged from a scratch root, and run end to end against PHP's
# built-in server (in a network and user namespace of its own).
if(NOT WIN32 AND TARGET jobtar AND Python3_Interpreter_FOUND)
  add_test(NAME package.DebianPackage
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/test_package.py -v)
  set_tests_properties(package.DebianPackage PROPERTIES
    ENVIRONMENT "JOBFACT_BUILD=${CMAKE_BINARY_DIR};JOBFACT_HARDENED=$<BOOL:${JOBFACT_HARDENED}>;FROZEN_CLOCK=$<TARGET_FILE:frozen_clock>"
    TIMEOUT 900)
  # scripts/package twice on this checkout's last commit, from two fresh trees: the same bytes. It
  # builds on its own, so it is left to one build of the suite, not the sanitizer build.
  if(NOT jobfact_sanitized)
    add_test(NAME package.Rebuild
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/test_package_rebuild.py -v)
    set_tests_properties(package.Rebuild PROPERTIES TIMEOUT 3000)
  endif()
endif()
# scripts/setup for an ordinary user once the packages are in, and the programs that other users run
# reached from a checkout only root can enter.
if(NOT WIN32 AND Python3_Interpreter_FOUND)
  add_test(NAME package.Setup COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/test_setup.py -v)
  set_tests_properties(package.Setup PROPERTIES ENVIRONMENT "JOBFACT_EXE=$<TARGET_FILE:jobfact>"
                       TIMEOUT 300)
endif()
