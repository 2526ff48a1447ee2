# The scheduled run. ExitStatus and Journal run the built job with a packer stand-in; UnderSystemd
# boots a Debian 12 root under systemd-nspawn (made by debootstrap on its first run on a machine,
# kept in /var/cache/jobfact-test, hence the time-out) and takes the Debian package that
# scripts/package-debian built (the fixture debian_package) through its life there.
# A sanitized build's package would need the sanitizers' libraries in that root: the plain build's
# run covers the package.
if(NOT WIN32 AND TARGET jobtar AND Python3_Interpreter_FOUND)
  set(groups ExitStatus Journal)
  if(NOT jobfact_sanitized)
    list(APPEND groups UnderSystemd)
  endif()
  foreach(group IN LISTS groups)
    add_test(NAME systemd.${group}
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/test_systemd.py -v ${group})
    set_tests_properties(systemd.${group} PROPERTIES
      ENVIRONMENT "JOBFACT_EXE=$<TARGET_FILE:jobfact>;JOBFACT_DEBIAN_PACKAGE=${JOBFACT_DEBIAN_PACKAGE}"
      TIMEOUT 120)
  endforeach()
  if(NOT jobfact_sanitized)
    set_tests_properties(systemd.UnderSystemd PROPERTIES TIMEOUT 2400 RESOURCE_LOCK nspawn
                         FIXTURES_REQUIRED debian_package)
  endif()
endif()
