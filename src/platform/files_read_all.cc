// Shared by both back ends: a whole file read in one go.
#include "platform/files.h"

#include "platform/error_numbers.h"

Error FileReadAll(FileHandle file, std::string* content) {
  int64_t size = 0;
  Error error = FileSize(file, &size);
  if (error != kErrNone) {
    content->clear();
    return error;
  }
  content->resize(static_cast<size_t>(size));
  size_t done = 0;
  while (done < content->size()) {
    int64_t got = 0;
    error = FileRead(file, content->data() + done, content->size() - done, &got);
    if (error != kErrNone) {
      content->clear();
      return error;
    }
    if (got == 0) break;  // the file shrank since its size was taken
    done += static_cast<size_t>(got);
  }
  content->resize(done);
  return kErrNone;
}
