#pragma once

#include "tomlio/error.hpp"
#include "tomlio/value.hpp"
#include "yamlio/value.hpp"

// Between the TOML document model and the YAML value model, for data that one
// reader checks whichever file it came from (model policy rules live in both
// manifests and in front matter).
namespace kivo::config {

// A table becomes a mapping with string keys in document order; strings,
// integers, floats, booleans and arrays become their YAML counterparts. Dates
// and times have no YAML form: "invalid type: datetime, expected a YAML value".
tomlio::TomlResult<yamlio::Value> to_yaml(const tomlio::Value& value);

// Mappings become inline tables. A null, a tagged value, a key that is not a
// string and an integer beyond the 64-bit signed range have no TOML form and
// fail, naming their place.
tomlio::TomlResult<tomlio::Value> from_yaml(const yamlio::Value& value);

}  // namespace kivo::config
