/*
 * Loads the curated tiers and fails on the first bad file. load_curated_tiers fixes the three
 * paths and hands each to read_tier_file, which checks that something is there, reads the text,
 * parses it as TOML, reads the tree into a plain record and then compiles the rules. Each stage
 * runs only when the one before it succeeded, and a failure at any of them comes back as a
 * configuration error. Nothing is cached or merged here: inherit and default_action are carried
 * along for whoever combines the tiers.
 */
#include "models/curated_tier.hpp"

#include <fmt/format.h>

#include <array>
#include <string>
#include <system_error>

#include "platform/env.hpp"
#include "platform/fs/entry.hpp"
#include "platform/fs/file.hpp"
#include "platform/user_dirs.hpp"
#include "tomlio/parse.hpp"
#include "tomlio/read.hpp"

namespace kivo::models {
namespace {

// The file as written, before its rules are compiled. The members are bound to their TOML keys in
// tier_file_reader, so a new key needs an entry in both places.
struct TierFile {
  bool inherit = true;
  std::optional<DefaultAction> default_action;
  std::vector<RuleFile> show;
  std::vector<RuleFile> hide;
};

// The order must follow the values of DefaultAction, because lookup_action casts the index
// straight to the enum: "hide" is found at index 1, which is DefaultAction::Hide.
constexpr std::array<std::string_view, 2> k_default_action_names = {"show", "hide"};

// The comparison is exact, so "Hide" is refused. The error carries the position of the name, which
// is the string value in one form of the setting and the table key in the other.
tomlio::TomlResult<DefaultAction> lookup_action(const std::string& name, tomlio::Position where) {
  for (std::size_t i = 0; i < k_default_action_names.size(); ++i) {
    if (k_default_action_names[i] == name) {
      return static_cast<DefaultAction>(i);
    }
  }
  return tomlio::TomlError::unknown_variant(name, k_default_action_names).at(where);
}

// "show", "hide", or a table whose one key is the name and whose value is
// an empty table.
tomlio::TomlStatus read_default_action(const tomlio::Value& value, std::optional<DefaultAction>& out) {
  if (value.is_string()) {
    KIVO_TRY(DefaultAction action, lookup_action(value.as_string(), value.position()));
    out = action;
    return {};
  }
  if (!value.is_table()) {
    return tomlio::TomlError::custom("wanted string or table").at(value.position());
  }
  const std::vector<tomlio::Member>& members = value.members();
  // The count is checked before members.front() is used, since front() on an empty vector is
  // undefined.
  if (members.empty()) {
    return tomlio::TomlError::custom("wanted exactly 1 element, found 0 elements").at(value.position());
  }
  if (members.size() > 1) {
    return tomlio::TomlError::custom("wanted exactly 1 element, more than 1 element").at(value.position());
  }
  // For example, default = { hide = {} } gives the key "hide" and so DefaultAction::Hide, the same
  // as default = "hide". The name is looked up first, so an unknown name is reported even when its
  // value is wrong too.
  const tomlio::Member& only = members.front();
  KIVO_TRY(DefaultAction action, lookup_action(only.key, only.key_position));
  if (!only.value.is_table() || !only.value.members().empty()) {
    tomlio::TomlError error = tomlio::TomlError::custom("expected empty table");
    error.within(only.key, only.value.position());
    return error;
  }
  out = action;
  return {};
}

tomlio::TomlStatus read_rules(const tomlio::Value& value, std::vector<RuleFile>& out) {
  KIVO_TRY(out, read_rule_file_seq(value));
  return {};
}

// Built once, on the first call, and shared by later reads. UnknownKeys::Refuse makes a misspelt
// key an error instead of a setting that silently does nothing.
const tomlio::RecordReader<TierFile>& tier_file_reader() {
  static const auto reader = tomlio::RecordReader<TierFile>("TierFile", tomlio::UnknownKeys::Refuse)
                                 .field("inherit", &TierFile::inherit)
                                 .field("default", &TierFile::default_action, read_default_action)
                                 .field("show", &TierFile::show, read_rules)
                                 .field("hide", &TierFile::hide, read_rules);
  return reader;
}

AppError tier_error(const std::filesystem::path& path, std::string_view reason) {
  return error::invalid_config(fmt::format("{}: {}", path.string(), reason));
}

}  // namespace

Result<std::optional<CuratedTier>> read_tier_file(const std::filesystem::path& path, TierScope scope) {
  // The entry is looked at before reading so that an absent file, which is normal, can be told
  // apart from one that can't be read.
  std::error_code stat_error;
  platform::fs::EntryStat entry = platform::fs::lstat_entry(path, stat_error);
  if (stat_error) {
    return tier_error(path, stat_error.message());
  }
  if (entry.kind == platform::fs::EntryKind::missing) {
    return std::optional<CuratedTier>();
  }
  // Through the capped document reader: a FIFO or device at the path is
  // refused without blocking, and so is an oversized file.
  Result<std::string> text = platform::fs::read_document(path);
  if (!text) {
    // A plain system error is reduced to its own text because tier_error already puts the path in
    // front. Otherwise the detail of an Io error is used, and the whole message only when the
    // error is of another kind.
    const std::error_code* os = platform::fs::plain_system_error(text.error());
    if (os != nullptr) {
      return tier_error(path, os->message());
    }
    const auto* io = text.error().get_if<AppError::Io>();
    return tier_error(path, io != nullptr ? io->detail : text.error().message());
  }
  tomlio::TomlResult<tomlio::Value> document = tomlio::parse(*text);
  if (!document) {
    return tier_error(path, document.error().text());
  }
  tomlio::TomlResult<TierFile> record = tier_file_reader().read(*document);
  if (!record) {
    return tier_error(path, record.error().text());
  }
  CuratedTier tier;
  tier.path = path;
  tier.scope = scope;
  tier.inherit = record->inherit;
  tier.default_action = record->default_action;
  // Every show rule is judged before any hide rule.
  Result<std::vector<CompiledTierRule>, std::string> show = compile_tier_rule(record->show, path, "show");
  // Unlike the errors above, this one isn't passed through tier_error: compile_tier_rule was given
  // the path and the list name, and its text is used unchanged.
  if (!show) {
    return error::invalid_config(std::move(show).error());
  }
  tier.show = std::move(show).value();
  Result<std::vector<CompiledTierRule>, std::string> hide = compile_tier_rule(record->hide, path, "hide");
  if (!hide) {
    return error::invalid_config(std::move(hide).error());
  }
  tier.hide = std::move(hide).value();
  return std::optional<CuratedTier>(std::move(tier));
}

std::string_view tier_scope_label(TierScope scope) {
  switch (scope) {
    case TierScope::User:
      return "user";
    case TierScope::Project:
      return "project";
    case TierScope::Local:
      break;
  }
  return "local";
}

Result<std::vector<CuratedTier>> load_curated_tiers(const std::filesystem::path& project_root) {
  std::filesystem::path user_path;
  // An empty value still counts as set and makes the path just "curated.toml", which is relative
  // to the working directory.
  if (std::optional<std::string> dir = platform::env::get("KIVO_CONFIG_DIR")) {
    user_path = std::filesystem::path(*dir) / k_user_tier_file;
  } else if (std::optional<std::filesystem::path> roaming = platform::user_dirs::roaming_data()) {
    user_path = *roaming / "kivo" / k_user_tier_file;
  } else {
    return error::invalid_config("cannot determine config directory; set KIVO_CONFIG_DIR");
  }
  // This order is the order of the result, and CuratedTier::inherit depends on it, since it speaks
  // of the tiers before.
  const std::array<std::pair<std::filesystem::path, TierScope>, 3> files = {{
      {std::move(user_path), TierScope::User},
      {project_root / k_project_tier_file, TierScope::Project},
      {project_root / k_local_tier_file, TierScope::Local},
  }};
  std::vector<CuratedTier> tiers;
  // All three files are read whatever their inherit says: a bad user file fails the load even when
  // the project tier doesn't inherit.
  for (const auto& [path, scope] : files) {
    KIVO_TRY(std::optional<CuratedTier> tier, read_tier_file(path, scope));
    // An absent file adds no entry, so the result may be empty and a tier must be recognised by
    // its scope, not by its index.
    if (tier) {
      tiers.push_back(std::move(*tier));
    }
  }
  return tiers;
}

}  // namespace kivo::models
