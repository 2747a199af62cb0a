/*
 * Reads the MCP servers of one package root from `mcp/<folder>/mcp.toml` and checks the
 * environment variables they refer to. `load_mcp_servers` finds the manifests, `load_server`
 * parses and validates each one, and the loader then stamps it with its source and root order. The
 * record readers describe which TOML keys fill which fields. `check_mcp_env` works later on the
 * finished definitions and only adds warnings.
 */
#include "compiler/config_entries/mcp_server.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "discover/discover.hpp"
#include "platform/env.hpp"
#include "platform/fs/entry.hpp"
#include "text/notation.hpp"
#include "text/unicode.hpp"
#include "tomlio/parse.hpp"
#include "tomlio/read.hpp"

namespace kivo::compiler::config_entries {
namespace {

// The accepted values of `from`. The variable reader below handles just this one, so another tag
// here needs its own branch in `read_env_ref`.
constexpr std::array<std::string_view, 1> k_env_ref_tags = {"env"};

// Unknown keys must be ignored, because this reader is given the whole table, in which `from`
// stands beside `var`. The static reader is built once, on first use.
const tomlio::RecordReader<EnvRef::Env>& env_variant_reader() {
  static const auto reader = tomlio::RecordReader<EnvRef::Env>("variant EnvRef::Env", tomlio::UnknownKeys::Ignore)
                                 .field("var", &EnvRef::Env::var, tomlio::Need::Required);
  return reader;
}

tomlio::TomlStatus read_env_map(const tomlio::Value& value, types::OrderedMap<EnvRef>& out) {
  return tomlio::read_map(value, out, read_env_ref);
}

// `command` is required, but `name` is not, since `load_server` can supply it from the folder.
const tomlio::RecordReader<McpServerDef>& mcp_server_reader() {
  static const auto reader =
      tomlio::RecordReader<McpServerDef>("McpServerDef", tomlio::UnknownKeys::Ignore, tomlio::ArrayForm::ExtraIgnored)
          .field("name", &McpServerDef::name)
          .field("command", &McpServerDef::command, tomlio::Need::Required)
          .field("args", &McpServerDef::args)
          .field("env", &McpServerDef::env, read_env_map)
          .field("visibility", &McpServerDef::visibility)
          .field("targets", &McpServerDef::targets);
  return reader;
}

bool is_kind(const std::filesystem::path& path, platform::fs::EntryKind kind) {
  std::error_code ec;
  // The stat call has to come first in the condition, as it sets `ec`. A path that cannot be
  // examined counts as not being of the kind.
  return platform::fs::stat_entry(path, ec).kind == kind && !ec;
}

Result<McpServerDef> load_server(const platform::fs::TreeBounds& bounds, const std::filesystem::path& manifest,
                                 std::string dir_name) {
  KIVO_TRY(std::string text, discover::read_text_file_inside(bounds, manifest));
  auto failed = [&](const tomlio::TomlError& error) {
    return error::invalid_config(fmt::format("failed to parse {}: {}", manifest.string(), error.text()));
  };
  tomlio::TomlResult<tomlio::Value> document = tomlio::parse(text);
  if (!document) {
    return failed(document.error());
  }
  // Looked up in the document because the finished definition cannot tell an absent name from an
  // empty one. Only an absent name is replaced by the folder's.
  const tomlio::Value* name = document->find("name");
  tomlio::TomlResult<McpServerDef> server = read_mcp_server_def(*document);
  if (!server) {
    return failed(server.error());
  }
  if (name == nullptr) {
    server->name = std::move(dir_name);
  }
  // The name is a key of each harness's file and shows in every report.
  if (text::has_control_character(server->name)) {
    return error::invalid_config(fmt::format("{}: invalid name `{}`: must not hold control characters",
                                             manifest.string(), text::escape_in_line(server->name)));
  }
  return std::move(server).value();
}

}  // namespace

// Reads a table such as `{ from = "env", var = "TOKEN" }`. The shape is checked first, then the
// tag, and then the fields of the variant, so the first thing wrong is the one reported.
tomlio::TomlResult<EnvRef> read_env_ref(const tomlio::Value& value) {
  if (!value.is_table()) {
    return tomlio::TomlError::invalid_type(value, "internally tagged enum EnvRef");
  }
  const tomlio::Value* tag = value.find("from");
  if (tag == nullptr) {
    return tomlio::TomlError::missing_field("from").at(value.position());
  }
  // Only success matters here: with a single tag the index can only be 0.
  tomlio::TomlResult<std::size_t> variant = tomlio::read_variant(*tag, k_env_ref_tags);
  if (!variant) {
    tomlio::TomlError error = std::move(variant).error();
    error.within("from", tag->position());
    return error;
  }
  tomlio::TomlResult<EnvRef::Env> env = env_variant_reader().read(value);
  if (!env) {
    return std::move(env).error();
  }
  return EnvRef{std::move(env).value()};
}

tomlio::TomlResult<McpServerDef> read_mcp_server_def(const tomlio::Value& value) {
  return mcp_server_reader().read(value);
}

// A root without an `mcp` folder is a success with no servers. Folders that start with a dot or
// hold no regular `mcp.toml` are skipped silently.
Result<std::vector<McpServerDef>> load_mcp_servers(const std::filesystem::path& root, std::string_view source,
                                                   std::uint64_t root_order) {
  std::vector<McpServerDef> servers;
  std::filesystem::path folder = root / "mcp";
  if (!is_kind(folder, platform::fs::EntryKind::directory)) {
    return servers;
  }
  Result<std::vector<std::string>> names = platform::fs::list_dir(folder);
  if (!names) {
    return error::generic_io(std::move(names).error());
  }
  // Makes the result independent of the directory listing's order. The order is by bytes, so `B`
  // comes before `a`.
  std::sort(names->begin(), names->end());
  std::optional<platform::fs::TreeBounds> bounds;
  for (const std::string& entry : *names) {
    // The converted name is for display and as the fallback server name. Paths are built from the
    // raw `entry`, so a folder whose name is not valid UTF-8 can still be opened.
    std::string name = text::utf8_lossy(entry);
    if (name.starts_with('.') || !is_kind(folder / entry, platform::fs::EntryKind::directory)) {
      continue;
    }
    std::filesystem::path manifest = folder / entry / "mcp.toml";
    if (!is_kind(manifest, platform::fs::EntryKind::regular)) {
      continue;
    }
    // Made at the first manifest and reused for the rest, so a root without manifests cannot fail
    // here.
    if (!bounds) {
      Result<platform::fs::TreeBounds> made = platform::fs::TreeBounds::of(root);
      if (!made) {
        return error::generic_io(std::move(made).error());
      }
      bounds = std::move(made).value();
    }
    // One bad manifest fails the whole root: the servers read before it are discarded with the
    // return.
    KIVO_TRY(McpServerDef server, load_server(*bounds, manifest, std::move(name)));
    // The record reader has no keys for these two fields, so a manifest cannot set them itself.
    server.source = std::string(source);
    server.root_order = root_order;
    servers.push_back(std::move(server));
  }
  return servers;
}

void check_mcp_env(const std::vector<McpServerDef>& servers, Diagnostics& diagnostics) {
  for (const McpServerDef& server : servers) {
    for (const auto& [key, ref] : server.env) {
      const std::string& var = std::get<EnvRef::Env>(ref.value).var;
      // A name holding NUL cannot name any variable: looking it up would
      // ask about its prefix instead.
      std::optional<std::string> value =
          var.find('\0') == std::string::npos ? platform::env::get(var.c_str()) : std::nullopt;
      // A value that is not valid UTF-8 gets the same warning as an absent one. The message names
      // the variable but never shows its value.
      if (value && text::is_valid_utf8(*value)) {
        continue;
      }
      diagnostic::push_warning(
          diagnostics, "mcp-env-missing",
          fmt::format("MCP server `{}` (from `{}`): env var `{}` (referenced by `{}`) is not set \u2014 the server "
                      "may fail at runtime",
                      server.name, server.source, var, key));
    }
  }
}

}  // namespace kivo::compiler::config_entries
