// Drops every file below a folder from the page cache (posix_fadvise POSIX_FADV_DONTNEED), so that
// the next run reads them from the disk. Usage: dropcache FOLDER...
#define _GNU_SOURCE
#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <unistd.h>

static int Drop(const char* path, const struct stat* st, int type, struct FTW* where) {
  (void)st;
  (void)where;
  if (type != FTW_F) return 0;
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return 0;
  fdatasync(fd);
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  close(fd);
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: dropcache FOLDER...\n");
    return 2;
  }
  for (int i = 1; i < argc; ++i) nftw(argv[i], Drop, 64, FTW_PHYS);
  return 0;
}
