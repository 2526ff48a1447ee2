# Reproducible release binaries (scripts/package): the folders of the checkout and of the build do
# not enter them (file names in them are relative, "./src/..."), and a Windows program carries no
# link time in its header. The other build types keep absolute names, for debuggers.
set(release_code "$<AND:$<CONFIG:Release>,$<COMPILE_LANGUAGE:C,CXX>>")
add_compile_options("$<${release_code}:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.>"
                    "$<${release_code}:-ffile-prefix-map=${PROJECT_BINARY_DIR}=.>")
if(WIN32)
  add_link_options(-Wl,--no-insert-timestamp)
endif()

# The distribution's hardening flags, as dpkg-buildflags gives them (fortified functions, stack
# protector, format checks, read-only relocations bound at start), for the native build: the
# binaries the tests run are the ones the Debian package ships. Debian's compiler makes position-
# independent executables by default; CMake asks for them too. The optimisation and debug flags stay
# the build type's. Left out of the sanitizer and fuzz builds, whose runtimes take over the checked
# functions, and of unoptimised builds, where the fortified functions do not exist.
option(JOBFACT_HARDENING "Build with the distribution's hardening flags (dpkg-buildflags)" ON)
find_program(JOBFACT_DPKG_BUILDFLAGS dpkg-buildflags)
if(JOBFACT_HARDENING AND NOT WIN32 AND NOT CMAKE_CROSSCOMPILING AND NOT JOBFACT_FUZZ
   AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize" AND JOBFACT_DPKG_BUILDFLAGS)
  set(hardening_environment DEB_BUILD_MAINT_OPTIONS=hardening=+all\ reproducible=-all
      "DEB_CFLAGS_MAINT_STRIP=-O2 -g" "DEB_CXXFLAGS_MAINT_STRIP=-O2 -g")
  foreach(kind CPPFLAGS CFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env ${hardening_environment} ${JOBFACT_DPKG_BUILDFLAGS} --get ${kind}
      OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(hardening_${kind} UNIX_COMMAND "${value}")
  endforeach()
  set(optimised "$<NOT:$<CONFIG:Debug>>")
  add_compile_options("$<${optimised}:${hardening_CPPFLAGS}>"
                      "$<$<AND:${optimised},$<COMPILE_LANGUAGE:C>>:${hardening_CFLAGS}>"
                      "$<$<AND:${optimised},$<COMPILE_LANGUAGE:CXX>>:${hardening_CXXFLAGS}>")
  add_link_options(${hardening_LDFLAGS})
  include(CheckPIESupported)
  check_pie_supported()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  # Whether the binaries carry all of it, for the package test.
  if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    set(JOBFACT_HARDENED ON)
  endif()
  message(STATUS "Hardening: ${hardening_CPPFLAGS} ${hardening_CXXFLAGS} ${hardening_LDFLAGS}")
endif()
