# The wall clock stopped for a test's programs (LD_PRELOAD with FROZEN_CLOCK_AT): runs at the same
# time of day on two dates, or many runs in one millisecond.
if(NOT WIN32)
  add_library(frozen_clock SHARED ${CMAKE_CURRENT_SOURCE_DIR}/support/frozen_clock.c)
  target_link_libraries(frozen_clock PRIVATE ${CMAKE_DL_LIBS})
endif()
