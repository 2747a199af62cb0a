#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "error/result.hpp"
#include "tomlio/error.hpp"
#include "tomlio/value.hpp"
#include "types/ordered_map.hpp"

// Model aliases: one entry of a `models` table of a manifest, or of the lock
// file's `dependency_model_aliases`, as written and as validated.
namespace kivo::models {

// The eleven keys of an alias table, in their fixed order (also the order of
// the positional form).
inline constexpr std::array<std::string_view, 11> k_raw_alias_keys = {
    "harness", "description",     "prompting", "native", "default_effort", "autocompact",
    "autocompact_pct", "model", "provider",  "match",  "exclude"};

// The field a key fills, in `k_raw_alias_keys` order; `Ignored` for every other key.
enum class RawAliasField : std::uint8_t {
  Harness,
  Description,
  Prompting,
  Native,
  DefaultEffort,
  Autocompact,
  AutocompactPct,
  Model,
  Provider,
  Match,
  Exclude,
  Ignored,
};

// Exact, case-sensitive.
RawAliasField raw_alias_field(std::string_view key);

// An alias as written. `native`, `autocompact` and `autocompact_pct` hold
// whatever TOML value was given: the validation judges them.
struct RawModelAlias {
  std::optional<std::string> harness;
  std::optional<std::string> description;
  std::optional<std::string> prompting;
  std::optional<tomlio::Value> native;
  std::optional<std::string> default_effort;
  std::optional<tomlio::Value> autocompact;
  std::optional<tomlio::Value> autocompact_pct;
  std::optional<std::string> model;
  std::optional<std::string> provider;
  std::optional<std::vector<std::string>> match;
  std::optional<std::vector<std::string>> exclude;

  bool operator==(const RawModelAlias&) const = default;
};

// What an alias stands for. Model ids, providers and patterns stay exactly as
// written; an absent `exclude` is empty.
struct AliasSpec {
  // `model` without `match`.
  struct Pinned {
    std::string model;
    std::optional<std::string> provider;
    bool operator==(const Pinned&) const = default;
  };
  // `model` and `match`.
  struct PinnedMatch {
    std::string model;
    std::vector<std::string> match;
    std::vector<std::string> exclude;
    std::optional<std::string> provider;
    bool operator==(const PinnedMatch&) const = default;
  };
  // `match` without `model`: the newest catalog model matching every pattern.
  struct AutoResolve {
    std::vector<std::string> match;
    std::vector<std::string> exclude;
    std::optional<std::string> provider;
    bool operator==(const AutoResolve&) const = default;
  };

  std::variant<Pinned, PinnedMatch, AutoResolve> value;

  bool operator==(const AliasSpec&) const = default;
};

// A validated alias.
struct ModelAlias {
  // The canonical lower-case harness name, never the text as written.
  std::optional<std::string> harness;
  std::optional<std::string> description;
  std::optional<std::string> prompting;
  // One of low, medium, high, xhigh, auto; a blank one is dropped.
  std::optional<std::string> default_effort;
  std::optional<std::uint32_t> autocompact;
  // 1 to 100.
  std::optional<std::uint8_t> autocompact_pct;
  AliasSpec spec;

  bool operator==(const ModelAlias&) const = default;
};

// Aliases by name, in declaration order; a replaced alias keeps its place.
using AliasTable = types::OrderedMap<ModelAlias>;

// Which document an alias value stands in: they differ on two inputs. In a
// manifest a date-time reads as a table without keys and elements after the
// eleventh are not looked at; in the lock file a date-time is an invalid type
// and a twelfth element an invalid length.
enum class AliasDocument : std::uint8_t { Manifest, Lock };

// Reads one alias value: a table (unknown keys ignored) or a positional array
// whose first element is required ("invalid length 0, expected struct
// RawModelAlias with 11 elements"); any other value is an invalid type,
// expected "struct RawModelAlias".
tomlio::TomlResult<RawModelAlias> read_raw_alias_value(const tomlio::Value& value,
                                                        AliasDocument document = AliasDocument::Lock);

// The checks of an alias in their fixed order; the first failing one gives
// its message ("invalid harness 'x'; valid harnesses: ...", ...).
Result<ModelAlias, std::string> validate_raw_alias(const RawModelAlias& raw);

// `read_raw_alias_value`, then `validate_raw_alias`; a refusal becomes the
// reader's error with the check's message, at the alias value's position.
tomlio::TomlResult<ModelAlias> visit_raw_alias(const tomlio::Value& value, AliasDocument document);

// A whole `models` table (a map of alias values) of a manifest, in file order.
tomlio::TomlResult<AliasTable> read_alias_table(const tomlio::Value& value);

// The alias as one table: `harness`, `description`, `prompting`,
// `default_effort`, `autocompact`, `autocompact_pct` when set, then the keys
// of its `spec` (`Pinned`: model, provider; `PinnedMatch`: model, match,
// provider, exclude when non-empty; `AutoResolve`: provider, match always,
// exclude when non-empty). `native` is never written.
tomlio::Value write_alias_record(const ModelAlias& alias);

// One table per alias, in table order.
tomlio::Value write_alias_table(const AliasTable& table);

}  // namespace kivo::models
