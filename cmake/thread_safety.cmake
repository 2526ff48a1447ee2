# What a mutex guards is marked beside it (src/common/thread_annotations.h), and clang's
# thread-safety analysis checks the marks on every build: a guarded field used without its lock
# fails the build. A clang build checks as it compiles; another build runs clang (clang-14, which
# scripts/setup installs) over the marked sources for the analysis alone. A cross build leaves the
# check to the native one, and a build without the tests (the Debian package's) makes none.
set(thread_marked_sources src/dispatch/reader_pool.cc)
set(thread_safety_flags -Wthread-safety -Werror=thread-safety)

if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set_source_files_properties(${thread_marked_sources} PROPERTIES COMPILE_OPTIONS
                                                                 "${thread_safety_flags}")
elseif(NOT CMAKE_CROSSCOMPILING)
  find_program(JOBFACT_CLANGXX NAMES clang++-14 clang++)
  if(NOT JOBFACT_CLANGXX)
    message(FATAL_ERROR "clang++ (clang-14) is needed for the thread-safety check: run scripts/setup")
  endif()
  set(stamps)
  foreach(source IN LISTS thread_marked_sources)
    string(MAKE_C_IDENTIFIER "${source}" name)
    set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${name}.thread_checked)
    add_custom_command(
      OUTPUT ${stamp}
      COMMAND ${JOBFACT_CLANGXX} -std=c++20 -fsyntax-only ${thread_safety_flags}
              -I${PROJECT_SOURCE_DIR}/src -MD -MF ${stamp}.d -MT ${stamp}
              ${PROJECT_SOURCE_DIR}/${source}
      COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
      DEPENDS ${PROJECT_SOURCE_DIR}/${source}
      DEPFILE ${stamp}.d
      COMMENT "Checking what the mutex guards in ${source}")
    list(APPEND stamps ${stamp})
  endforeach()
  add_custom_target(thread_safety ALL DEPENDS ${stamps})
endif()
