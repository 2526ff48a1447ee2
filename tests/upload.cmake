# The packer and the whole job's upload against PHP's built-in server on port 80. The script enters a
# private network namespace of its own (unshare -rn), so the classes can run side by side.
if(TARGET jobtar AND Python3_Interpreter_FOUND)
  foreach(group Packer WholeJob)
    add_test(NAME upload.${group}
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/test_upload.py -v ${group})
    set_tests_properties(upload.${group} PROPERTIES
      ENVIRONMENT
        "JOBTAR_EXE=$<TARGET_FILE:jobtar>;JOBFACT_EXE=$<TARGET_FILE:jobfact>;FROZEN_CLOCK=$<TARGET_FILE:frozen_clock>"
      TIMEOUT 300)
  endforeach()
endif()
