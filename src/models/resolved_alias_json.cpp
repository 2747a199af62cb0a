/*
 * Copies a resolved alias into a JSON object: the fixed fields first, then those optional ones
 * that hold a value, with a final sort over the keys.
 */
#include "models/resolved_alias_json.hpp"

#include "models/inventory_json.hpp"

namespace kivo::models {

jsonio::Value resolved_alias_json(const ResolvedModelAlias& resolved) {
  using jsonio::Value;
  Value out = Value::object();
  out.insert("name", Value::string(resolved.name));
  out.insert("model_id", Value::string(resolved.model_id));
  out.insert("provider", Value::string(resolved.provider));
  out.insert("harness", jsonio::string_or_null(resolved.harness));
  out.insert("harness_source", Value::string(std::string(harness_source_json(resolved.harness_source))));
  out.insert("harness_candidates", jsonio::string_array(resolved.harness_candidates));
  if (resolved.description) {
    out.insert("description", Value::string(*resolved.description));
  }
  if (resolved.prompting) {
    out.insert("prompting", Value::string(*resolved.prompting));
  }
  if (resolved.default_effort) {
    out.insert("default_effort", Value::string(*resolved.default_effort));
  }
  // The test asks whether a value is set, not whether it is nonzero, so a set 0 is still written.
  if (resolved.autocompact) {
    out.insert("autocompact", Value::unsigned_integer(*resolved.autocompact));
  }
  if (resolved.autocompact_pct) {
    out.insert("autocompact_pct", Value::unsigned_integer(*resolved.autocompact_pct));
  }
  if (resolved.availability) {
    out.insert("availability", availability_json(*resolved.availability));
  }
  // Sorting last makes the key order independent of the inserts above, so a new field may be
  // inserted at any point before this.
  return jsonio::sorted(std::move(out));
}

}  // namespace kivo::models
