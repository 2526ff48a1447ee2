# Reliability: crash consistency, concurrent writers, faults and hostile names, run against the built
# programs and a small driver of the profile writer.

# The driver, for the tests here and, as PWDRIVER.EXE, for the Windows writer tests under Wine
# (tests/windows/).
add_executable(profile_write_driver ${CMAKE_CURRENT_LIST_DIR}/reliability/profile_write_driver.cc)
target_link_libraries(profile_write_driver PRIVATE profile)
if(WIN32)
  set_target_properties(profile_write_driver PROPERTIES OUTPUT_NAME PWDRIVER SUFFIX ".EXE"
                        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/test-programs)
endif()

if(NOT WIN32 AND Python3_Interpreter_FOUND)
  # Unlinks one named file right before the program opens it: a document that vanishes between the
  # listing and the read.
  add_library(vanish_shim MODULE ${CMAKE_CURRENT_LIST_DIR}/reliability/vanish_shim.c)
  target_link_libraries(vanish_shim PRIVATE ${CMAKE_DL_LIBS})

  foreach(group IN ITEMS WriterCrashTest ConcurrentWritersTest FaultTest HostileNamesTest
                         HostileProfileTest)
    add_test(NAME reliability_${group}
      COMMAND ${Python3_EXECUTABLE} -m unittest -v test_reliability.${group}
      WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    set_tests_properties(reliability_${group} PROPERTIES ENVIRONMENT
      "JOBFACT=$<TARGET_FILE:jobfact>;PROFILE_WRITE_DRIVER=$<TARGET_FILE:profile_write_driver>;VANISH_SHIM=$<TARGET_FILE:vanish_shim>;JOBFACT_SANITIZED=${jobfact_sanitized};FROZEN_CLOCK=$<TARGET_FILE:frozen_clock>")
  endforeach()
endif()
