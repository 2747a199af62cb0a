/*
 * Turns TOML alias values into checked `ModelAlias` records and writes such records back as TOML.
 * Reading has two stages: a record reader built from `k_raw_alias_keys` fills a `RawModelAlias`,
 * then `validate_raw_alias` checks the values and picks the `AliasSpec` kind from the keys
 * present. `visit_raw_alias` joins the stages and gives a refusal its position; `read_alias_table`
 * applies it to a manifest's whole table. The write functions start from the validated form,
 * choosing keys so that reading them back finds the same kind.
 */
#include "models/alias.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "text/notation.hpp"
#include "text/unicode.hpp"
#include "tomlio/read.hpp"
#include "tomlio/write.hpp"
#include "types/harness.hpp"

namespace kivo::models {
namespace {

// Compared byte for byte, so `High` is refused; the refusal message lists the words in this order.
constexpr std::array<std::string_view, 5> k_efforts = {"low", "medium", "high", "xhigh", "auto"};

// The type of the member picks the `read_value` overload. A new field needs a case here as well as
// a member, a key and an enumerator at the same index as the key.
tomlio::TomlStatus read_raw_field(RawAliasField field, const tomlio::Value& value, RawModelAlias& out) {
  switch (field) {
    case RawAliasField::Harness:
      return tomlio::read_value(value, out.harness);
    case RawAliasField::Description:
      return tomlio::read_value(value, out.description);
    case RawAliasField::Prompting:
      return tomlio::read_value(value, out.prompting);
    case RawAliasField::Native:
      return tomlio::read_value(value, out.native);
    case RawAliasField::DefaultEffort:
      return tomlio::read_value(value, out.default_effort);
    case RawAliasField::Autocompact:
      return tomlio::read_value(value, out.autocompact);
    case RawAliasField::AutocompactPct:
      return tomlio::read_value(value, out.autocompact_pct);
    case RawAliasField::Model:
      return tomlio::read_value(value, out.model);
    case RawAliasField::Provider:
      return tomlio::read_value(value, out.provider);
    case RawAliasField::Match:
      return tomlio::read_value(value, out.match);
    case RawAliasField::Exclude:
      return tomlio::read_value(value, out.exclude);
    // The reader registers only indexes 0 to 10, so it does not pass this one; the case completes
    // the switch.
    case RawAliasField::Ignored:
      break;
  }
  return {};
}

// Every key is optional in a table; the positional form's required first
// element is checked before the reader runs.
tomlio::RecordReader<RawModelAlias> raw_alias_reader(tomlio::ArrayForm array_form) {
  tomlio::RecordReader<RawModelAlias> reader("RawModelAlias", tomlio::UnknownKeys::Ignore, array_form);
  for (std::size_t i = 0; i < k_raw_alias_keys.size(); ++i) {
    // The cast holds only while the enum and `k_raw_alias_keys` share one order: index 5 is both
    // "autocompact" and `Autocompact`.
    auto field = static_cast<RawAliasField>(i);
    // `field` is captured by value because the reader keeps the callback after this loop step has
    // ended.
    reader.custom_field(std::string(k_raw_alias_keys[i]), [field](const tomlio::Value& value, RawModelAlias& out) {
      return read_raw_field(field, value, out);
    });
  }
  return reader;
}

// Not-a-number and the infinities are handled before the shortest decimal text is asked for.
std::string debug_float(double number) {
  if (std::isnan(number)) {
    return "NaN";
  }
  if (std::isinf(number)) {
    return number < 0 ? "-inf" : "inf";
  }
  std::string text = text::shortest_float(number);
  // Drops only the plus sign of an exponent: `1e+20` becomes `1e20`, while `1e-7` stays as it is.
  if (std::size_t plus = text.find("e+"); plus != std::string::npos) {
    text.erase(plus + 1, 1);
  }
  return text;
}

// The debug notation of a TOML value: its kind, then the value in parentheses.
std::string debug_value(const tomlio::Value& value) {
  switch (value.kind()) {
    case tomlio::Kind::String:
      return "String(" + text::debug_quote(value.as_string()) + ")";
    case tomlio::Kind::Integer:
      return fmt::format("Integer({})", value.as_integer());
    case tomlio::Kind::Float:
      return "Float(" + debug_float(value.as_float()) + ")";
    case tomlio::Kind::Boolean:
      return fmt::format("Boolean({})", value.as_boolean());
    case tomlio::Kind::Date:
    case tomlio::Kind::Time:
    case tomlio::Kind::DateTime:
      return "Datetime(" + tomlio::write_inline(value) + ")";
    case tomlio::Kind::Array: {
      std::string out = "Array([";
      for (std::size_t i = 0; i < value.items().size(); ++i) {
        // Elements go through this same function, so `[1, true]` becomes `Array([Integer(1),
        // Boolean(true)])`.
        out += (i > 0 ? ", " : "") + debug_value(value.items()[i]);
      }
      return out + "])";
    }
    case tomlio::Kind::Table: {
      std::string out = "Table({";
      for (std::size_t i = 0; i < value.members().size(); ++i) {
        const tomlio::Member& member = value.members()[i];
        out += (i > 0 ? ", " : "") + text::debug_quote(member.key) + ": " + debug_value(member.value);
      }
      return out + "})";
    }
  }
  return {};
}

// The separator depends on `out` being non-empty, which works because no word in `k_efforts` is
// empty.
std::string joined(std::span<const std::string_view> words) {
  std::string out;
  for (std::string_view word : words) {
    if (!out.empty()) {
      out += ", ";
    }
    out += word;
  }
  return out;
}

// A returned string is the refusal message; a returned optional is success, empty when the key was
// absent.
Result<std::optional<std::uint32_t>, std::string> check_autocompact(const std::optional<tomlio::Value>& value) {
  if (!value) {
    return std::optional<std::uint32_t>();
  }
  if (!value->is_integer()) {
    return fmt::format("autocompact must be an integer (token count), got {}", debug_value(*value));
  }
  std::int64_t number = value->as_integer();
  // Tested on the 64-bit value before narrowing: 4294967296 would otherwise be cast to 0. Zero
  // itself is accepted.
  if (number < 0 || number > std::numeric_limits<std::uint32_t>::max()) {
    return fmt::format("autocompact {} is out of u32 range (0\u20134294967295)", number);
  }
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(number));
}

// Same shape as `check_autocompact`, but zero is refused here.
Result<std::optional<std::uint8_t>, std::string> check_autocompact_pct(const std::optional<tomlio::Value>& value) {
  if (!value) {
    return std::optional<std::uint8_t>();
  }
  if (!value->is_integer()) {
    return fmt::format("autocompact_pct must be an integer 1-100, got {}", debug_value(*value));
  }
  std::int64_t number = value->as_integer();
  // The range test must precede the cast to eight bits, where 257 would turn into 1.
  if (number < 1 || number > 100) {
    return fmt::format("autocompact_pct {} is out of range 1-100", number);
  }
  return std::optional<std::uint8_t>(static_cast<std::uint8_t>(number));
}

// Presence of the keys decides the kind, not their content: `match = []` still counts as a
// `match`. With neither `model` nor `match`, the first message is given even if `exclude` is there
// too.
Result<AliasSpec, std::string> check_spec(const RawModelAlias& raw) {
  std::vector<std::string> exclude = raw.exclude.value_or(std::vector<std::string>{});
  if (raw.match) {
    if (raw.model) {
      return AliasSpec{AliasSpec::PinnedMatch{*raw.model, *raw.match, std::move(exclude), raw.provider}};
    }
    return AliasSpec{AliasSpec::AutoResolve{*raw.match, std::move(exclude), raw.provider}};
  }
  if (!raw.model) {
    return std::string("model alias must have either 'model' (pinned) or 'match' (auto-resolve)");
  }
  // Looks at `raw.exclude` because the local list is empty for an absent key as well; a `model`
  // with `exclude = []` is therefore refused.
  if (raw.exclude) {
    return std::string("model alias with 'exclude' must also include 'match'");
  }
  return AliasSpec{AliasSpec::Pinned{*raw.model, raw.provider}};
}

// An empty list is left out; reading the table back gives an empty list again, so nothing is lost.
void insert_exclude(tomlio::Value& table, const std::vector<std::string>& exclude) {
  if (!exclude.empty()) {
    table.insert("exclude", tomlio::string_array(exclude));
  }
}

}  // namespace

// The index of the matching key is the enumerator's value, the same pairing `raw_alias_reader`
// relies on.
RawAliasField raw_alias_field(std::string_view key) {
  for (std::size_t i = 0; i < k_raw_alias_keys.size(); ++i) {
    if (k_raw_alias_keys[i] == key) {
      return static_cast<RawAliasField>(i);
    }
  }
  return RawAliasField::Ignored;
}

tomlio::TomlResult<RawModelAlias> read_raw_alias_value(const tomlio::Value& value, AliasDocument document) {
  // Both readers are built once, on the first call, and shared by later calls; they differ only in
  // how surplus array elements are treated.
  static const auto manifest_reader = raw_alias_reader(tomlio::ArrayForm::ExtraIgnored);
  static const auto lock_reader = raw_alias_reader(tomlio::ArrayForm::ExtraRefused);
  const auto& reader = document == AliasDocument::Manifest ? manifest_reader : lock_reader;
  // Returns an alias with no field set, which `validate_raw_alias` then refuses for having neither
  // `model` nor `match`.
  if (document == AliasDocument::Manifest && value.is_temporal()) {
    return RawModelAlias{};
  }
  if (value.is_array() && value.items().empty()) {
    return tomlio::TomlError::invalid_length(0, reader.shape().expected_elements()).at(value.position());
  }
  return reader.read(value);
}

// Moving a check changes which message is given for an alias with several mistakes.
Result<ModelAlias, std::string> validate_raw_alias(const RawModelAlias& raw) {
  ModelAlias alias;
  if (raw.harness) {
    std::optional<types::Harness> harness = types::parse_harness(*raw.harness);
    if (!harness) {
      return fmt::format("invalid harness '{}'; valid harnesses: {}", *raw.harness, types::harness_names_joined());
    }
    alias.harness = std::string(types::display_harness(*harness));
  }
  // The key's presence is enough, whatever its value. `<alias>` is literal text in the message, as
  // the alias's name is not known here.
  if (raw.native) {
    return std::string("[models.<alias>.native] is no longer supported; Cursor model adaptation is internal");
  }
  // Trimming serves only the test for blankness. A value of spaces is dropped, but " high" goes on
  // to the exact comparison and is refused.
  if (raw.default_effort && !text::trim_white_space(*raw.default_effort).empty()) {
    bool known = false;
    for (std::string_view effort : k_efforts) {
      known = known || effort == *raw.default_effort;
    }
    if (!known) {
      return fmt::format("invalid default_effort '{}'; accepted values: {}", *raw.default_effort, joined(k_efforts));
    }
    alias.default_effort = *raw.default_effort;
  }
  KIVO_TRY(alias.autocompact, check_autocompact(raw.autocompact));
  KIVO_TRY(alias.autocompact_pct, check_autocompact_pct(raw.autocompact_pct));
  KIVO_TRY(alias.spec, check_spec(raw));
  alias.description = raw.description;
  alias.prompting = raw.prompting;
  return alias;
}

// Errors of the raw reader are passed on as they are; only the plain text messages of the
// validation are wrapped here.
tomlio::TomlResult<ModelAlias> visit_raw_alias(const tomlio::Value& value, AliasDocument document) {
  KIVO_TRY(RawModelAlias raw, read_raw_alias_value(value, document));
  Result<ModelAlias, std::string> alias = validate_raw_alias(raw);
  if (!alias) {
    // The position is that of the whole alias value, not of the key at fault, since the validation
    // does not track positions.
    return tomlio::TomlError::custom(std::move(alias).error()).at(value.position());
  }
  return std::move(alias).value();
}

// Entries are read by the manifest's rules, so this is not the reader for the lock file's aliases.
tomlio::TomlResult<AliasTable> read_alias_table(const tomlio::Value& value) {
  AliasTable table;
  KIVO_TRY_VOID(tomlio::read_map(value, table, [](const tomlio::Value& entry) {
    return visit_raw_alias(entry, AliasDocument::Manifest);
  }));
  return table;
}

// The place of `provider` differs by kind: after `model`, after `match`, or before `match`. Keep
// the insert order in each branch, as it sets the order of the written keys.
tomlio::Value write_alias_record(const ModelAlias& alias) {
  tomlio::Value table = tomlio::Value::table();
  tomlio::insert_text(table, "harness", alias.harness);
  tomlio::insert_text(table, "description", alias.description);
  tomlio::insert_text(table, "prompting", alias.prompting);
  tomlio::insert_text(table, "default_effort", alias.default_effort);
  if (alias.autocompact) {
    table.insert("autocompact", tomlio::Value::integer(*alias.autocompact));
  }
  if (alias.autocompact_pct) {
    table.insert("autocompact_pct", tomlio::Value::integer(*alias.autocompact_pct));
  }
  if (const auto* pinned = std::get_if<AliasSpec::Pinned>(&alias.spec.value)) {
    table.insert("model", tomlio::Value::string(pinned->model));
    tomlio::insert_text(table, "provider", pinned->provider);
  } else if (const auto* both = std::get_if<AliasSpec::PinnedMatch>(&alias.spec.value)) {
    table.insert("model", tomlio::Value::string(both->model));
    // Written even when empty: without the key, a later read would see only `model` and give
    // `Pinned`.
    table.insert("match", tomlio::string_array(both->match));
    tomlio::insert_text(table, "provider", both->provider);
    insert_exclude(table, both->exclude);
  } else {
    // The last kind is taken without a test, so a fourth kind in the variant would make `std::get`
    // throw until it has its own branch.
    const auto& automatic = std::get<AliasSpec::AutoResolve>(alias.spec.value);
    tomlio::insert_text(table, "provider", automatic.provider);
    // An empty `match` is kept here too, because an alias with neither `model` nor `match` is
    // refused on reading.
    table.insert("match", tomlio::string_array(automatic.match));
    insert_exclude(table, automatic.exclude);
  }
  return table;
}

// The table's names become the keys, matching what `read_alias_table` takes in.
tomlio::Value write_alias_table(const AliasTable& table) {
  tomlio::Value out = tomlio::Value::table();
  for (const auto& [name, alias] : table) {
    out.insert(name, write_alias_record(alias));
  }
  return out;
}

}  // namespace kivo::models
