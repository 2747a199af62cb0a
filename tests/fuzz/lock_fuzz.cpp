// `kivo.lock` in a project folder, version 3 and version 2 alike; a lock
// that loads is written out again, and that text must load too.
#include "lock/load.hpp"
#include "lock/write.hpp"
#include "support/fuzz_support.hpp"

KIVO_FUZZ_TARGET(lock) {
  std::filesystem::path project = kivo::fuzz::fresh_dir("project");
  kivo::fuzz::write_file(kivo::lock::lock_path(project), kivo::fuzz::as_text(data, size));
  std::ignore = kivo::lock::load_with_alias_check(project);
  kivo::Result<kivo::lock::LockFile> lock = kivo::lock::load(project);
  if (!lock) {
    return 0;
  }
  kivo::Result<std::string> text = kivo::lock::render_lock_file(*lock);
  if (!text) {
    return 0;
  }
  kivo::fuzz::write_file(kivo::lock::lock_path(project), *text);
  KIVO_FUZZ_CHECK(kivo::lock::load(project), "a rewritten lock does not load");
  return 0;
}
