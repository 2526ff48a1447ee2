# The Debian package, built from this tree by scripts/package-debian (dpkg-buildpackage) into the
# build folder once for the tests that need it (the fixture debian_package), so independent of this
# build's own flags: left to one build of the suite, not the sanitizer build. DebianPackage checks
# it with lintian, unpacks it with dpkg -x, verifies its units, runs its maintainer scripts, installs
# it into and purges it from a scratch root, and runs it end to end against PHP's built-in server (in
# a network and user namespace of its own).
if(NOT WIN32 AND TARGET jobtar AND Python3_Interpreter_FOUND AND NOT jobfact_sanitized)
  set(JOBFACT_DEBIAN_PACKAGE ${CMAKE_BINARY_DIR}/debian-package)
  add_test(NAME package.Build COMMAND ${PROJECT_SOURCE_DIR}/scripts/package-debian
                                      ${JOBFACT_DEBIAN_PACKAGE})
  # A fixed time: the tests look at the package, not at its time.
  set_tests_properties(package.Build PROPERTIES FIXTURES_SETUP debian_package TIMEOUT 1800
    ENVIRONMENT "SOURCE_DATE_EPOCH=1797292800;JOBFACT_LINTIAN_SKIP=1;DEB_BUILD_OPTIONS=parallel=2")
  add_test(NAME package.DebianPackage
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/test_package.py -v)
  set_tests_properties(package.DebianPackage PROPERTIES FIXTURES_REQUIRED debian_package
    ENVIRONMENT "JOBFACT_DEBIAN_PACKAGE=${JOBFACT_DEBIAN_PACKAGE};FROZEN_CLOCK=$<TARGET_FILE:frozen_clock>"
    TIMEOUT 900)
  # scripts/package twice on this checkout's last commit, from two fresh trees, one on a tmpfs: the
  # same bytes.
  add_test(NAME package.Rebuild
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/test_package_rebuild.py -v)
  set_tests_properties(package.Rebuild PROPERTIES TIMEOUT 3000)
endif()
# scripts/setup for an ordinary user once the packages are in, and the programs that other users run
# reached from a checkout only root can enter.
if(NOT WIN32 AND Python3_Interpreter_FOUND)
  add_test(NAME package.Setup COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/test_setup.py -v)
  set_tests_properties(package.Setup PROPERTIES ENVIRONMENT "JOBFACT_EXE=$<TARGET_FILE:jobfact>"
                       TIMEOUT 300)
endif()
# reprotest over the source package that package.Build made: two builds, the second with each of its
# default variations that can run here (the build path, the time, the time zone, the locale, the
# umask, the environment, HOME, PATH, the host and domain names, the kernel's name, ASLR, the number
# of processors, the order of directory entries through disorderfs), compared by diffoscope, whose
# report of any difference is kept in the build folder's reprotest/. The user and group variation
# needs other accounts and sudo: left out.
if(NOT WIN32 AND NOT jobfact_sanitized AND DEFINED JOBFACT_DEBIAN_PACKAGE)
  add_test(NAME package.Reprotest
           COMMAND sh -c "rm -rf \"$1\" && exec reprotest --min-cpus=2 --variations=-user_group --store-dir=\"$1\" \"$2\""
                   sh ${CMAKE_BINARY_DIR}/reprotest ${JOBFACT_DEBIAN_PACKAGE}/jobfact_${PROJECT_VERSION}.dsc)
  set_tests_properties(package.Reprotest PROPERTIES FIXTURES_REQUIRED debian_package TIMEOUT 3600)
endif()
