# The POSIX back end needs nothing beyond the C library (iconv is part of glibc).
