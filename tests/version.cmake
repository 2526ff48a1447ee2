# The program that reads JOBFACT.EXE's version resource back under Wine (tests/windows/test_version.py).
if(WIN32)
  add_executable(version_info windows/version_info.cc)
  target_link_options(version_info PRIVATE -municode)
  target_link_libraries(version_info PRIVATE version)
  set_target_properties(version_info PROPERTIES OUTPUT_NAME VERSIONINFO SUFFIX ".EXE"
                        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/test-programs)
endif()
