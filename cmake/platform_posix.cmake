# The POSIX back end needs the C library (iconv is part of glibc) and, on Linux, liburing (from
# liburing-dev), linked in from its static archive: the rings that read many documents at once.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  find_path(JOBFACT_URING_INCLUDE liburing.h)
  find_library(JOBFACT_URING_ARCHIVE NAMES liburing.a)
  if(NOT JOBFACT_URING_INCLUDE OR NOT JOBFACT_URING_ARCHIVE)
    message(FATAL_ERROR "liburing (liburing.h and liburing.a) not found: install liburing-dev "
                        "(scripts/setup build)")
  endif()
  target_include_directories(platform PRIVATE ${JOBFACT_URING_INCLUDE})
  target_link_libraries(platform PRIVATE ${JOBFACT_URING_ARCHIVE})
endif()
