/*
 * Turns the `kivo.toml` of a package root into a `SourceManifestLoad`. The text is read under a
 * size limit, parsed as TOML, narrowed to three sections by one shared record reader, and moved
 * into the manifest. Each stage runs only when the one before it succeeded, and a failure in
 * either TOML stage names the file's path. A missing file or a missing `[package]` ends the load
 * early with an empty result instead of an error.
 */
#include "config/source_manifest.hpp"

#include <fmt/format.h>

#include <system_error>

#include "config/manifest_files.hpp"
#include "platform/fs/file.hpp"
#include "tomlio/parse.hpp"
#include "tomlio/read.hpp"

namespace kivo::config {
namespace {

const tomlio::RecordReader<SourceManifestSections>& sections_reader() {
  // Built on the first call and shared afterwards; a function-local static is initialised once
  // even if threads arrive together.
  static const auto reader =
      tomlio::RecordReader<SourceManifestSections>("SourceManifestSections", tomlio::UnknownKeys::Ignore)
          .field("package", &SourceManifestSections::package, deserialize_package_info)
          .field("dependencies", &SourceManifestSections::dependencies, deserialize_dependency_table)
          .field("models", &SourceManifestSections::models, models::read_alias_table);
  return reader;
}

AppError parse_failure(const std::filesystem::path& path, const tomlio::TomlError& error) {
  return AppError::Config{ConfigError::Invalid{fmt::format("failed to parse {}: {}", path.string(), error.text())}};
}

}  // namespace

tomlio::TomlResult<SourceManifestSections> deserialize_source_manifest_sections(const tomlio::Value& root) {
  return sections_reader().read(root);
}

Result<SourceManifestLoad> load_source_manifest(const std::filesystem::path& root) {
  std::filesystem::path path = root / "kivo.toml";
  SourceManifestLoad load;
  Result<std::string> text = platform::fs::read_document(path, k_max_manifest_bytes);
  if (!text) {
    if (platform::fs::is_missing_file(text.error())) {
      return load;
    }
    if (const std::error_code* os = platform::fs::plain_system_error(text.error())) {
      return error::io_error("read manifest config", path, *os);
    }
    return std::move(text).error();
  }
  tomlio::TomlResult<tomlio::Value> document = tomlio::parse(*text);
  if (!document) {
    return parse_failure(path, document.error());
  }
  tomlio::TomlResult<SourceManifestSections> sections = deserialize_source_manifest_sections(*document);
  if (!sections) {
    return parse_failure(path, sections.error());
  }
  // The reader has already run over the other sections, so malformed dependencies fail the load
  // even where no `[package]` follows.
  if (!sections->package) {
    return load;
  }
  SourceManifest manifest{std::move(*sections->package), std::move(sections->dependencies),
                          std::move(sections->models)};
  // `deserialize_source_manifest_sections` leaves the dialects in place; only this loop drops
  // them.
  for (auto& entry : manifest.dependencies) {
    entry.second.dialect.reset();
  }
  load.manifest = std::move(manifest);
  return load;
}

}  // namespace kivo::config
