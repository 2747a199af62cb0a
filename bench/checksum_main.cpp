// Prints the directory checksum of each folder given, as the sync takes it.
#include <cstdio>

#include "hash/checksum.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: kivo_bench_checksum DIR...\n");
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    kivo::Result<std::string> checksum = kivo::hash::hash_dir(argv[i], {});
    if (!checksum) {
      std::fprintf(stderr, "%s\n", checksum.error().message().c_str());
      return 1;
    }
    std::printf("%s  %s\n", checksum->c_str(), argv[i]);
  }
  return 0;
}
