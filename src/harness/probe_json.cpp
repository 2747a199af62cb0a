/*
 * Converts probe records to JSON values and back. The two listing records have the same shape
 * apart from the key of their list, so one writer and one reader builder serve both, while the
 * larger Pi record spells out its own fields. Readers are built on first use and kept for later
 * calls. The optional variants put a null check in front of the plain readers, so an empty slot
 * and a malformed record stay distinct results.
 */
#include "harness/probe_json.hpp"

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "jsonio/read.hpp"

namespace kivo::harness::probe {
namespace {

using jsonio::Need;
using jsonio::string_array;
using jsonio::string_or_null;
using jsonio::Value;

// The order of the inserts is the key order of the object, and it matches the field order in
// `listing_record_reader`; keep the two in step when a field is added.
Value listing_record_value(std::string_view list_key, const std::vector<std::string>& list, bool success,
                           const std::optional<std::string>& error) {
  Value out = Value::object();
  out.insert(std::string(list_key), string_array(list));
  out.insert("model_probe_success", Value::boolean(success));
  out.insert("error", string_or_null(error));
  return out;
}

// The listing records may also come as the array of their three values;
// there the error slot must be given, if only as null.
template <class R>
jsonio::RecordReader<R> listing_record_reader(std::string name, std::string list_key,
                                              std::vector<std::string> R::*list) {
  // With the exact array form, the order in which fields are added below also gives each value its
  // position: `[["a"], true, null]` reads as the list, the success flag and no error. Swapping two
  // fields would change how such arrays are read.
  jsonio::RecordReader<R> reader(std::move(name), jsonio::UnknownKeys::Ignore, jsonio::ArrayForm::Exact);
  reader.field(std::move(list_key), list, Need::Required)
      .field("model_probe_success", &R::model_probe_success, Need::Required)
      .field("error", &R::error);
  return reader;
}

// Reads the texts into a vector first, so `out` is replaced only once the whole array has been
// read. Duplicates collapse and the order of the input is lost: "b/x", "a/y", "b/x" becomes the
// two slugs "a/y" and "b/x".
jsonio::JsonStatus read_text_set(const Value& value, std::set<std::string>& out) {
  std::vector<std::string> texts;
  KIVO_TRY_VOID(jsonio::read_value(value, texts));
  out = std::set<std::string>(std::make_move_iterator(texts.begin()), std::make_move_iterator(texts.end()));
  return {};
}

// Null gives a successful result holding an empty optional, whereas a record that cannot be read
// gives an error. Callers must therefore test the outer result before looking at the inner
// optional.
template <class R>
jsonio::JsonResult<std::optional<R>> read_optional_record(const Value& value,
                                                          jsonio::JsonResult<R> (*read)(const Value&)) {
  if (value.is_null()) {
    return std::optional<R>();
  }
  KIVO_TRY(R record, read(value));
  return std::optional<R>(std::move(record));
}

}  // namespace

Value serialize_cursor_probe_result(const CursorProbeResult& result) {
  return listing_record_value("slugs", result.slugs, result.model_probe_success, result.error);
}

Value serialize_opencode_probe_result(const OpenCodeProbeResult& result) {
  return listing_record_value("model_slugs", result.model_slugs, result.model_probe_success, result.error);
}

Value serialize_pi_probe_result(const PiProbeResult& result) {
  Value out = Value::object();
  out.insert("binary_path", Value::string(result.binary_path));
  out.insert("version", string_or_null(result.version));
  out.insert("compatible", Value::boolean(result.compatible));
  out.insert("model_probe_success", Value::boolean(result.model_probe_success));
  out.insert("help_surface_tokens_present", string_array(result.help_surface_tokens_present));
  out.insert("help_surface_tokens_missing", string_array(result.help_surface_tokens_missing));
  // `model_slugs` is a set, so the slugs are written in sorted order without duplicates, whatever
  // order the listing had.
  out.insert("model_slugs", string_array(result.model_slugs));
  out.insert("error", string_or_null(result.error));
  return out;
}

jsonio::JsonResult<CursorProbeResult> read_cursor_probe_result(const Value& value) {
  // A function-local static is initialised once, even when several threads make the first call
  // together; later calls reuse the same reader.
  static const auto reader =
      listing_record_reader<CursorProbeResult>("CursorProbeResult", "slugs", &CursorProbeResult::slugs);
  return reader.read(value);
}

jsonio::JsonResult<OpenCodeProbeResult> read_opencode_probe_result(const Value& value) {
  static const auto reader = listing_record_reader<OpenCodeProbeResult>("OpenCodeProbeResult", "model_slugs",
                                                                        &OpenCodeProbeResult::model_slugs);
  return reader.read(value);
}

jsonio::JsonResult<PiProbeResult> read_pi_probe_result(const Value& value) {
  // Fields not marked as required keep the defaults of `PiProbeResult` when their key is absent:
  // false for `model_probe_success` and an empty set for `model_slugs`. The latter goes through
  // `read_text_set` because the member is a set, not a vector.
  static const auto reader = jsonio::RecordReader<PiProbeResult>("PiProbeResult")
                                 .field("binary_path", &PiProbeResult::binary_path, Need::Required)
                                 .field("version", &PiProbeResult::version)
                                 .field("compatible", &PiProbeResult::compatible, Need::Required)
                                 .field("model_probe_success", &PiProbeResult::model_probe_success)
                                 .field("help_surface_tokens_present", &PiProbeResult::help_surface_tokens_present,
                                        Need::Required)
                                 .field("help_surface_tokens_missing", &PiProbeResult::help_surface_tokens_missing,
                                        Need::Required)
                                 .field("model_slugs", &PiProbeResult::model_slugs, &read_text_set)
                                 .field("error", &PiProbeResult::error);
  return reader.read(value);
}

jsonio::JsonResult<std::optional<CursorProbeResult>> read_optional_cursor_probe_result(const Value& value) {
  return read_optional_record<CursorProbeResult>(value, read_cursor_probe_result);
}

jsonio::JsonResult<std::optional<OpenCodeProbeResult>> read_optional_opencode_probe_result(const Value& value) {
  return read_optional_record<OpenCodeProbeResult>(value, read_opencode_probe_result);
}

jsonio::JsonResult<std::optional<PiProbeResult>> read_optional_pi_probe_result(const Value& value) {
  return read_optional_record<PiProbeResult>(value, read_pi_probe_result);
}

}  // namespace kivo::harness::probe
