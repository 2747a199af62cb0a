// The TOML library's compiled part, built once here instead of loading its
// shared library (which would bring the shared C++ runtime along).
#define TOML_IMPLEMENTATION
#include <toml++/toml.h>
