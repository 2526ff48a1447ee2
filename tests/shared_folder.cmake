# A temporary folder shared with another user: planted job files, lists and run logs. As root, in a
# private network namespace of its own (unshare -n).
if(TARGET jobtar AND Python3_Interpreter_FOUND)
  add_test(NAME shared_folder
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/test_shared_folder.py -v)
  set_tests_properties(shared_folder PROPERTIES
    ENVIRONMENT "JOBTAR_EXE=$<TARGET_FILE:jobtar>;JOBFACT_EXE=$<TARGET_FILE:jobfact>;FROZEN_CLOCK=$<TARGET_FILE:frozen_clock>"
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} TIMEOUT 300)
endif()
