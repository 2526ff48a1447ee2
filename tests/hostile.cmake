# Hostile trees and work folders: planted links, FIFOs and devices, names that Windows could not
# hold, steps that run out of memory. Run against the built job.
if(NOT WIN32 AND Python3_Interpreter_FOUND)
  foreach(group IN ITEMS JobLinksTest LockFilesTest SpecialFilesTest NamesWindowsCouldNotHoldTest TerminalTest)
    add_test(NAME hostile_${group}
      COMMAND ${Python3_EXECUTABLE} -m unittest -v test_hostile.${group}
      WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    set_tests_properties(hostile_${group} PROPERTIES TIMEOUT 300 ENVIRONMENT
      "JOBFACT=$<TARGET_FILE:jobfact>;JOBFACT_SANITIZED=${jobfact_sanitized};FROZEN_CLOCK=$<TARGET_FILE:frozen_clock>")
  endforeach()
endif()
