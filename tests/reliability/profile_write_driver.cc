// Drives the profile writer for the reliability tests, one process per writer:
//   profile_write_driver set FILE SECTION KEY VALUE    one ProfileWrite
//   profile_write_driver keys FILE SECTION PREFIX N    PREFIX1..PREFIXN, each set to "v" + its name
//   profile_write_driver loop FILE SECTION KEY         KEY counted up from its value until killed;
//                                                      prints "+" once it starts
//   profile_write_driver read FILE SECTION KEY         prints ProfileRead's value
#include <cstdio>
#include <cstdlib>
#include <string>

#include "profile/profile_read.h"
#include "profile/profile_write.h"

int main(int argc, char** argv) {
  if (argc < 5) return 2;
  std::string mode = argv[1], file = argv[2], section = argv[3], key = argv[4];
  if (mode == "set" && argc == 6) {
    ProfileWrite(file, section, key, argv[5]);
  } else if (mode == "keys" && argc == 6) {
    int count = std::atoi(argv[5]);
    for (int i = 1; i <= count; ++i) {
      std::string name = key + std::to_string(i);
      ProfileWrite(file, section, name, "v" + name);
    }
  } else if (mode == "loop") {
    std::fputs("+", stdout);
    std::fflush(stdout);
    for (long i = std::atol(ProfileRead(file, section, key).c_str()) + 1;; ++i)
      ProfileWrite(file, section, key, std::to_string(i));
  } else if (mode == "read") {
    std::string value = ProfileRead(file, section, key);
    std::fwrite(value.data(), 1, value.size(), stdout);
  } else {
    return 2;
  }
  return 0;
}
