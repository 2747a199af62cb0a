/*
 * Converts a catalog row to its JSON object and back. Writing adds the two required keys first and
 * then passes each optional field through a helper for its type, which leaves the key out when the
 * field is unset. Reading hands the whole object to one table of keys and members. Both directions
 * spell the keys separately, so a field added or renamed on one side has to change on the other
 * too, or it is lost in the round trip.
 */
#include "models/cached_model_json.hpp"

#include <optional>
#include <string>

#include "jsonio/read.hpp"

namespace kivo::models {
namespace {

using jsonio::Value;

void insert_text(Value& out, const char* key, const std::optional<std::string>& text) {
  if (text) {
    out.insert(key, Value::string(*text));
  }
}

void insert_count(Value& out, const char* key, const std::optional<std::uint64_t>& count) {
  if (count) {
    out.insert(key, Value::unsigned_integer(*count));
  }
}

void insert_cost(Value& out, const char* key, const std::optional<double>& cost) {
  // Tests presence and not the amount: a cost of 0.0 is written, and only an unset one is left
  // out.
  if (cost) {
    out.insert(key, Value::floating(*cost));
  }
}

}  // namespace

Value cached_model_value(const CachedModel& row) {
  Value out = Value::object();
  out.insert("id", Value::string(row.id));
  out.insert("provider", Value::string(row.provider));
  insert_text(out, "release_date", row.release_date);
  insert_text(out, "description", row.description);
  insert_count(out, "context_window", row.context_window);
  insert_count(out, "max_output", row.max_output);
  insert_cost(out, "cost_input", row.cost_input);
  insert_cost(out, "cost_output", row.cost_output);
  insert_cost(out, "cost_cache_read", row.cost_cache_read);
  insert_cost(out, "cost_cache_write", row.cost_cache_write);
  insert_cost(out, "cost_reasoning", row.cost_reasoning);
  return out;
}

jsonio::JsonResult<CachedModel> read_cached_model(const Value& value) {
  using M = CachedModel;
  using jsonio::Need;
  // Built on the first call and shared by later ones. A field without `Need::Required` may be
  // missing, which matches the keys the writer leaves out.
  static const auto reader = jsonio::RecordReader<M>("CachedModel")
                                 .field("id", &M::id, Need::Required)
                                 .field("provider", &M::provider, Need::Required)
                                 .field("release_date", &M::release_date)
                                 .field("description", &M::description)
                                 .field("context_window", &M::context_window)
                                 .field("max_output", &M::max_output)
                                 .field("cost_input", &M::cost_input)
                                 .field("cost_output", &M::cost_output)
                                 .field("cost_cache_read", &M::cost_cache_read)
                                 .field("cost_cache_write", &M::cost_cache_write)
                                 .field("cost_reasoning", &M::cost_reasoning);
  return reader.read(value);
}

}  // namespace kivo::models
