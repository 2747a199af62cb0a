#pragma once
// Found before the library's own header by every source of the program:
// only the sources of src/jsonio, which define KIVO_JSONIO_SOURCE, reach it.
#ifndef KIVO_JSONIO_SOURCE
#error "nlohmann is for src/jsonio only: use jsonio::Value, jsonio::parse and jsonio::write"
#endif
#include_next <nlohmann/json.hpp>
