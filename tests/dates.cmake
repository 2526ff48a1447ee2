# Dates: DateAdd against independent calendar implementations (python3-dateutil for Gregorian-rule
# start dates, python3-convertdate for Julian-rule ones).
add_executable(date_add_driver ${CMAKE_CURRENT_LIST_DIR}/date_add_driver.cc)
target_link_libraries(date_add_driver PRIVATE dates)

if(NOT CMAKE_CROSSCOMPILING AND Python3_Interpreter_FOUND)
  add_test(NAME date_add_differential
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/date_add_differential.py
                   $<TARGET_FILE:date_add_driver>)
endif()
