// The floor of the selection on this machine: only its system work, with nothing of the job's own
// around it. The calling thread walks the folder (files in name order, then subfolders, depth
// first), writes the listing file as it goes and hands each "*.xml" file to the readers at once;
// the readers make the job's calls per document (open without blocking, fstat, an exclusive flock
// that does not wait, a read of the first 4 KB and of 64 KB blocks after it until the end of the
// issue date, close). At the end the selected paths go, in listing order, to standard output and
// to the list file. It prints nothing else; its exit status is 0.
//
//   floor [--threads N] FOLDER LISTING_FILE LIST_FILE CUT_OFF
//       N readers (default: the processors this process may use)
//   floor --uring [--rings R] [--depth D] FOLDER LISTING_FILE LIST_FILE CUT_OFF
//       the deepest queue: R rings (default 4), each its own thread with D documents in flight
//       (default 128), each document a linked open, read and close; no fstat and no flock, as the
//       rings have none. Where the kernel refuses rings, R x D reader threads stand in (a note on
//       standard error says so).
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef FLOOR_URING
#include <liburing.h>
#endif

enum { kFirstBlock = 4096, kLaterBlock = 64 * 1024, kBatch = 8 };

static const char* cut_off;
static size_t cut_off_size;

// The listed documents in listing order, in chunks that never move while the readers use them:
// each document's path, and whether it was selected.
enum { kChunk = 4096, kChunks = 1 << 16 };
struct Document {
  char* path;
  unsigned char selected;
};
static struct Document* chunks[kChunks];
static pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t more = PTHREAD_COND_INITIALIZER;
static size_t listed, claimed;  // guarded by `mutex`
static int walked;              // guarded by `mutex`

static struct Document* At(size_t i) { return &chunks[i / kChunk][i % kChunk]; }

static void* Grow(void* p, size_t n) {
  void* q = realloc(p, n);
  if (!q) {
    fprintf(stderr, "floor: out of memory\n");
    exit(1);
  }
  return q;
}

// Takes up to `n` documents to read; 0 once the walk has ended and every document is taken.
static size_t Take(size_t n, size_t* first) {
  pthread_mutex_lock(&mutex);
  while (claimed == listed && !walked) pthread_cond_wait(&more, &mutex);
  size_t left = listed - claimed;
  if (n > left) n = left;
  *first = claimed;
  claimed += n;
  pthread_mutex_unlock(&mutex);
  return n;
}

// Whether `text` holds an issue date on or after the cut-off; -1: it may lie further on.
static int Decide(const char* text, size_t size, int whole) {
  const char* open = memmem(text, size, "<IssueDate>", 11);
  if (!open) return whole ? 0 : -1;
  const char* date = open + 11;
  const char* close = memmem(date, size - (size_t)(date - text), "</IssueDate>", 12);
  if (!close) return whole ? 0 : -1;
  size_t n = (size_t)(close - date);
  int c = memcmp(date, cut_off, n < cut_off_size ? n : cut_off_size);
  return c > 0 || (c == 0 && n >= cut_off_size);
}

static char* NewBuffer(void) {
  char* buffer = malloc(kFirstBlock + kLaterBlock);
  if (!buffer) exit(1);
  return buffer;
}

// The job's calls for one document.
static int ReadDocument(const char* path, char* buffer) {
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return 0;
  struct stat st;
  int chosen = 0;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0) {
    size_t have = 0, block = kFirstBlock;
    for (;;) {
      ssize_t got = read(fd, buffer + have, block);
      if (got < 0) break;
      have += (size_t)got;
      int decided = Decide(buffer, have, got < (ssize_t)block);
      if (decided >= 0) {
        chosen = decided;
        break;
      }
      if (have > kFirstBlock) {  // keep the last bytes, in case a tag straddles the blocks
        memmove(buffer, buffer + have - 64, 64);
        have = 64;
      }
      block = kLaterBlock;
    }
  }
  close(fd);
  return chosen;
}

static void* Reader(void* unused) {
  (void)unused;
  char* buffer = NewBuffer();
  size_t first, n;
  while ((n = Take(kBatch, &first)) > 0)
    for (size_t i = first; i < first + n; ++i)
      At(i)->selected = (unsigned char)ReadDocument(At(i)->path, buffer);
  free(buffer);
  return NULL;
}

#ifdef FLOOR_URING
static int depth = 128;

// One ring: `depth` documents in flight, each a linked open, read and close on a slot of the
// ring's own file table. A document whose issue date lies beyond its first 4 KB is read again with
// the readers' calls.
static void* Ring(void* unused) {
  (void)unused;
  struct io_uring ring;
  if (io_uring_queue_init((unsigned)depth * 3, &ring, 0) != 0) return (void*)1;
  int* files = malloc(sizeof(int) * (size_t)depth);
  for (int i = 0; i < depth; ++i) files[i] = -1;
  if (io_uring_register_files(&ring, files, (unsigned)depth) != 0) return (void*)1;
  char* buffers = malloc((size_t)depth * kFirstBlock);
  size_t* doc = malloc(sizeof(size_t) * (size_t)depth);
  int* free_slots = malloc(sizeof(int) * (size_t)depth);
  int free_count = depth, in_flight = 0;
  for (int i = 0; i < depth; ++i) free_slots[i] = i;
  char* spare = NewBuffer();
  int done = 0;
  while (!done || in_flight > 0) {
    while (!done && free_count > 0) {
      size_t first, n = 1;
      if (in_flight > 0) {  // do not wait for the walk while documents are in flight
        pthread_mutex_lock(&mutex);
        n = listed > claimed ? 1 : 0;
        first = claimed;
        claimed += n;
        int ended = walked && listed == claimed;
        pthread_mutex_unlock(&mutex);
        if (n == 0) {
          done = ended;
          break;
        }
      } else if (Take(1, &first) == 0) {
        done = 1;
        break;
      }
      int slot = free_slots[--free_count];
      doc[slot] = first;
      struct io_uring_sqe* sqe = io_uring_get_sqe(&ring);
      // A slot of the ring's table is never inherited: the kernel refuses O_CLOEXEC for it.
      io_uring_prep_openat_direct(sqe, AT_FDCWD, At(first)->path, O_RDONLY | O_NONBLOCK, 0,
                                  (unsigned)slot);
      sqe->flags |= IOSQE_IO_LINK;
      sqe->user_data = 0;
      sqe = io_uring_get_sqe(&ring);
      io_uring_prep_read(sqe, slot, buffers + (size_t)slot * kFirstBlock, kFirstBlock, 0);
      sqe->flags |= IOSQE_FIXED_FILE | IOSQE_IO_LINK;
      sqe->user_data = 1 + (uint64_t)slot;
      sqe = io_uring_get_sqe(&ring);
      io_uring_prep_close_direct(sqe, (unsigned)slot);
      sqe->user_data = 0x100000000ull + (uint64_t)slot;
      ++in_flight;
    }
    if (in_flight == 0) continue;
    io_uring_submit_and_wait(&ring, 1);
    struct io_uring_cqe* cqe;
    unsigned head, seen = 0;
    io_uring_for_each_cqe(&ring, head, cqe) {
      ++seen;
      uint64_t data = cqe->user_data;
      if (data == 0) continue;
      int slot = (int)(data & 0xffffffffu) - (data < 0x100000000ull);
      if (data < 0x100000000ull) {  // the read
        if (cqe->res > 0) {
          int decided = Decide(buffers + (size_t)slot * kFirstBlock, (size_t)cqe->res,
                               cqe->res < kFirstBlock);
          At(doc[slot])->selected =
              (unsigned char)(decided >= 0 ? decided : ReadDocument(At(doc[slot])->path, spare));
        }
      } else {  // the close: the slot is free again, whatever became of the open and the read
        free_slots[free_count++] = slot;
        --in_flight;
      }
    }
    io_uring_cq_advance(&ring, seen);
  }
  io_uring_queue_exit(&ring);
  return NULL;
}

// Whether this kernel gives rings with direct opens.
static int RingsWork(void) {
  struct io_uring ring;
  if (io_uring_queue_init(4, &ring, 0) != 0) return 0;
  int file = -1, ok = io_uring_register_files(&ring, &file, 1) == 0;
  io_uring_queue_exit(&ring);
  return ok;
}
#endif

// The listing file, written in blocks.
static int listing_fd = -1;
static char block[64 * 1024];
static size_t block_used;

static void Put(int fd, char* buffer, size_t* used, size_t size, const char* text, size_t n) {
  if (*used + n > size) {
    if (write(fd, buffer, *used) < 0) exit(1);
    *used = 0;
  }
  memcpy(buffer + *used, text, n);
  *used += n;
}

static void List(const char* path, size_t n) {
  size_t i = listed;  // only this thread changes it
  if (i == (size_t)kChunks * kChunk) return;
  if (i % kChunk == 0) chunks[i / kChunk] = Grow(NULL, kChunk * sizeof(struct Document));
  At(i)->path = strndup(path, n);
  At(i)->selected = 0;
  pthread_mutex_lock(&mutex);
  ++listed;
  if ((listed - claimed) % kBatch == 0) pthread_cond_signal(&more);
  pthread_mutex_unlock(&mutex);
  Put(listing_fd, block, &block_used, sizeof block, path, n);
  Put(listing_fd, block, &block_used, sizeof block, "\r\n", 2);
}

static int ByName(const void* a, const void* b) {
  return strcmp(*(char* const*)a, *(char* const*)b);
}

static void Walk(const char* folder) {
  DIR* dir = opendir(folder);
  if (!dir) return;
  size_t nf = 0, nd = 0, cf = 64, cd = 16;
  char** files = Grow(NULL, cf * sizeof *files);
  char** dirs = Grow(NULL, cd * sizeof *dirs);
  struct dirent* entry;
  while ((entry = readdir(dir))) {
    const char* name = entry->d_name;
    if (entry->d_type == DT_DIR) {
      if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
      if (nd == cd) dirs = Grow(dirs, (cd *= 2) * sizeof *dirs);
      dirs[nd++] = strdup(name);
    } else if (entry->d_type == DT_REG) {
      size_t n = strlen(name);
      if (n < 4 || strcasecmp(name + n - 4, ".xml") != 0) continue;
      if (nf == cf) files = Grow(files, (cf *= 2) * sizeof *files);
      files[nf++] = strdup(name);
    }
  }
  closedir(dir);
  qsort(files, nf, sizeof *files, ByName);
  qsort(dirs, nd, sizeof *dirs, ByName);
  char path[4096];
  for (size_t i = 0; i < nf; ++i) {
    int n = snprintf(path, sizeof path, "%s/%s", folder, files[i]);
    List(path, (size_t)n);
    free(files[i]);
  }
  for (size_t i = 0; i < nd; ++i) {
    snprintf(path, sizeof path, "%s/%s", folder, dirs[i]);
    Walk(path);
    free(dirs[i]);
  }
  free(files);
  free(dirs);
}

int main(int argc, char** argv) {
  int threads = 0, rings = 0;
  for (; argc > 2 && strncmp(argv[1], "--", 2) == 0; --argc, ++argv) {
    if (strcmp(argv[1], "--uring") == 0) {
      rings = rings ? rings : 4;
      continue;
    }
    if (strcmp(argv[1], "--threads") == 0) threads = atoi(argv[2]);
#ifdef FLOOR_URING
    else if (strcmp(argv[1], "--rings") == 0)
      rings = atoi(argv[2]);
    else if (strcmp(argv[1], "--depth") == 0)
      depth = atoi(argv[2]);
#endif
    else
      break;
    --argc;
    ++argv;
  }
  if (argc != 5) {
    fprintf(stderr,
            "usage: floor [--threads N | --uring [--rings R] [--depth D]] FOLDER LISTING_FILE "
            "LIST_FILE CUT_OFF\n");
    return 2;
  }
  cut_off = argv[4];
  cut_off_size = strlen(cut_off);
  listing_fd = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int list_fd = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (listing_fd < 0 || list_fd < 0) {
    perror("floor");
    return 1;
  }
  if (threads <= 0) {
    cpu_set_t cpus;
    threads = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 8;
  }
  void* (*body)(void*) = Reader;
  if (rings > 0) {
#ifdef FLOOR_URING
    if (RingsWork()) {
      body = Ring;
      threads = rings;
    } else {
      fprintf(stderr, "floor: the kernel refuses rings; %d reader threads stand in\n",
              rings * depth);
      threads = rings * depth;
    }
#else
    fprintf(stderr, "floor: built without rings; %d reader threads stand in\n", rings * 128);
    threads = rings * 128;
#endif
  }
  pthread_t* started = Grow(NULL, sizeof(pthread_t) * (size_t)threads);
  for (int i = 0; i < threads; ++i) pthread_create(&started[i], NULL, body, NULL);
  size_t root = strlen(argv[1]);
  while (root > 1 && argv[1][root - 1] == '/') argv[1][--root] = '\0';
  Walk(argv[1]);
  if (write(listing_fd, block, block_used) < 0) return 1;
  pthread_mutex_lock(&mutex);
  walked = 1;
  pthread_cond_broadcast(&more);
  pthread_mutex_unlock(&mutex);
  for (int i = 0; i < threads; ++i) pthread_join(started[i], NULL);

  static char out[64 * 1024], list[64 * 1024];
  size_t out_used = 0, list_used = 0;
  for (size_t i = 0; i < listed; ++i) {
    if (!At(i)->selected) continue;
    const char* path = At(i)->path;
    size_t n = strlen(path);
    Put(1, out, &out_used, sizeof out, path, n);
    Put(1, out, &out_used, sizeof out, "\n", 1);
    Put(list_fd, list, &list_used, sizeof list, path, n);
    Put(list_fd, list, &list_used, sizeof list, "\r\n", 2);
  }
  if (write(1, out, out_used) < 0 || write(list_fd, list, list_used) < 0) return 1;
  close(listing_fd);
  close(list_fd);
  return 0;
}
