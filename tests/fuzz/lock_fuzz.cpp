// `kivo.lock` in a project folder, version 3 and version 2 alike; a lock
// that loads is written out again, and that text must load too, and be what
// the TOML writer lays out for the lock's whole document. A lock read one
// item at a time must be what the whole document gives.
#include "lock/load.hpp"
#include "lock/record_forms.hpp"
#include "lock/write.hpp"
#include "support/fuzz_support.hpp"
#include "tomlio/parse.hpp"
#include "tomlio/write.hpp"

KIVO_FUZZ_TARGET(lock) {
  std::string_view input = kivo::fuzz::as_text(data, size);
  if (std::optional<kivo::lock::LockFile> by_items = kivo::lock::read_lock_by_items(input)) {
    kivo::tomlio::TomlResult<kivo::tomlio::Value> document = kivo::tomlio::parse(input);
    KIVO_FUZZ_CHECK(document, "a lock read by items does not parse whole");
    kivo::tomlio::TomlResult<kivo::lock::LockFile> whole = kivo::lock::read_lock_document(*document);
    KIVO_FUZZ_CHECK(whole, "a lock read by items does not read whole");
    KIVO_FUZZ_CHECK(*whole == *by_items, "a lock read by items differs from the whole document");
  }
  std::filesystem::path project = kivo::fuzz::fresh_dir("project");
  kivo::fuzz::write_file(kivo::lock::lock_path(project), kivo::fuzz::as_text(data, size));
  std::ignore = kivo::lock::load_with_alias_check(project);
  kivo::Result<kivo::lock::LockFile> lock = kivo::lock::load(project);
  if (!lock) {
    return 0;
  }
  kivo::Result<std::string> text = kivo::lock::render_lock_file(*lock);
  kivo::tomlio::TomlResult<std::string> tree = kivo::tomlio::write_document(kivo::lock::lock_document(*lock));
  KIVO_FUZZ_CHECK(text.has_value() == tree.has_value(), "the lock renders where its document does not, or back");
  if (!text) {
    return 0;
  }
  KIVO_FUZZ_CHECK(*text == *tree, "the rendered lock differs from its document's layout");
  kivo::fuzz::write_file(kivo::lock::lock_path(project), *text);
  KIVO_FUZZ_CHECK(kivo::lock::load(project), "a rewritten lock does not load");
  return 0;
}
