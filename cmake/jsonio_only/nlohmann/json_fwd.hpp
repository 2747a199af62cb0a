#pragma once
// Found before the library's own header by every source of the program:
// only the sources of src/jsonio, which define KIVO_JSONIO_SOURCE, reach it.
#ifndef KIVO_JSONIO_SOURCE
#error "nlohmann is for src/jsonio only: use jsonio::Value, jsonio::parse and jsonio::write"
#endif
// The library's own header, next on the path: a compiler extension, which
// our pedantic warnings would refuse outside a system header.
#pragma GCC system_header
#include_next <nlohmann/json_fwd.hpp>
