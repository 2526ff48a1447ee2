// The read limit: walks a folder tree and reads every *.xml file once into one reused buffer
// (open, size, read, close), and does nothing else. Prints the count of files and of bytes.
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static char* buffer;
static size_t capacity;
static unsigned long files;
static unsigned long long bytes;

static int IsDocument(const char* name) {
  size_t n = strlen(name);
  return n >= 4 && strcasecmp(name + n - 4, ".xml") == 0;
}

static void ReadOne(const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  if (fstat(fd, &st) == 0) {
    size_t size = (size_t)st.st_size;
    if (size > capacity) {
      free(buffer);
      capacity = size;
      buffer = malloc(capacity);
    }
    ssize_t got = buffer ? read(fd, buffer, size) : -1;
    if (got > 0) bytes += (unsigned long long)got;
    ++files;
  }
  close(fd);
}

static void Walk(const char* folder) {
  DIR* dir = opendir(folder);
  if (!dir) return;
  struct dirent* entry;
  char path[4096];
  while ((entry = readdir(dir)) != NULL) {
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    snprintf(path, sizeof path, "%s/%s", folder, name);
    if (entry->d_type == DT_DIR) {
      Walk(path);
    } else if (entry->d_type == DT_REG && IsDocument(name)) {
      ReadOne(path);
    }
  }
  closedir(dir);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: readlimit FOLDER\n");
    return 2;
  }
  Walk(argv[1]);
  printf("%lu files, %llu bytes\n", files, bytes);
  return 0;
}
