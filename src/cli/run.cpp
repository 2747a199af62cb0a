#include "cli/run.hpp"

#include <cstdio>
#include <cstring>

#include "cli/version.hpp"

namespace kivo::cli {

int run(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0)) {
    std::printf("kivo %s\n", KIVO_VERSION_TEXT);
    return 0;
  }
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf("%s\n\nUsage: kivo [OPTIONS] <COMMAND>\n", KIVO_ABOUT_TEXT);
    return 0;
  }
  std::fprintf(stderr, "error: unrecognized arguments\n\nUsage: kivo [OPTIONS] <COMMAND>\n");
  return 2;
}

}  // namespace kivo::cli
