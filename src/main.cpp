/*
 * Passes the command line to `cli::run`, whose result becomes the exit status.
 */
#include "cli/run.hpp"

int main(int argc, char** argv) { return kivo::cli::run(argc, argv); }
