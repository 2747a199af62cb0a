#pragma once

namespace kivo::cli {

// The program's entry: parses the command line, runs one command and returns
// the process exit code.
int run(int argc, char** argv);

}  // namespace kivo::cli
