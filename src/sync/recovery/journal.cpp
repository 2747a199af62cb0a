/*
 * Turns the record of pending canonical writes into JSON text and back, and refuses one that
 * breaks its rules. Reading goes from `read_intent`, which checks the file and `.kivo`, to
 * `parse_intent`, which fills an `IntentWire`, and ends in `validate_intent`; `render_intent` is
 * the way back. Versions are stored as lock items, so `intent_output` narrows each one to the
 * single canonical output a journal may hold. Rendering does not validate, so a writer has to call
 * `validate_intent` first.
 */
#include "sync/recovery/journal.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <system_error>
#include <utility>

#include "jsonio/parse.hpp"
#include "jsonio/write.hpp"
#include "jsonio/read.hpp"
#include "lock/record_forms.hpp"
#include "platform/fs/entry.hpp"
#include "platform/fs/file.hpp"

namespace kivo::sync::recovery {
namespace {

using jsonio::JsonError;
using jsonio::JsonStatus;

// The record as the JSON gives it, before validation. `version` is kept as found: a 2 gets through
// the reader, and `validate_intent` then names it in its error.
struct IntentWire {
  std::uint32_t version = 0;
  std::optional<std::string> lock_checksum;
  std::map<std::string, std::vector<IntentOutput>> outputs;
};

// Replaces `out` only when the whole list is good. An empty or overlong list passes here, as the
// count is checked by `validate_intent`.
JsonStatus read_versions(const jsonio::Value& value, std::vector<IntentOutput>& out) {
  if (!value.is_array()) {
    return jsonio::invalid_type(value, "a sequence");
  }
  std::vector<IntentOutput> versions;
  for (std::size_t i = 0; i < value.items().size(); ++i) {
    jsonio::JsonResult<lock::LockedItemV2> item = lock::locked_item_from_json(value.items()[i]);
    if (!item) {
      JsonError error = std::move(item).error();
      // The index becomes part of the error's path, from which `parse_intent` works out the line
      // and column.
      error.within_index(i);
      return error;
    }
    Result<IntentOutput, std::string> version = intent_output(*item);
    if (!version) {
      JsonError error = JsonError::custom(std::move(version).error());
      error.within_index(i);
      return error;
    }
    versions.push_back(std::move(version).value());
  }
  out = std::move(versions);
  return {};
}

// A destination given twice keeps its later list.
JsonStatus read_outputs(const jsonio::Value& value, std::map<std::string, std::vector<IntentOutput>>& out) {
  if (!value.is_object()) {
    return jsonio::invalid_type(value, "a map");
  }
  std::map<std::string, std::vector<IntentOutput>> outputs;
  for (const jsonio::Member& member : value.members()) {
    Result<types::DestPath, types::DestPathError> dest = types::DestPath::create(member.key);
    if (!dest) {
      JsonError error = JsonError::custom(dest.error().message());
      error.within(member.key);
      return error;
    }
    std::vector<IntentOutput> versions;
    JsonStatus status = read_versions(member.value, versions);
    if (!status) {
      JsonError error = std::move(status).error();
      error.within(member.key);
      return error;
    }
    // The key is the text of the checked path, the same form that `validate_intent` compares with
    // each version's `dest_path`.
    outputs.insert_or_assign(dest->str(), std::move(versions));
  }
  out = std::move(outputs);
  return {};
}

// Built on the first call and reused. `lock_checksum` is not marked as required, since a project
// without a `kivo.lock` has none to record.
const jsonio::RecordReader<IntentWire>& intent_reader() {
  static const auto reader =
      jsonio::RecordReader<IntentWire>("WriteIntent", jsonio::UnknownKeys::Ignore, jsonio::ArrayForm::ExtraRefused)
          .field("version", &IntentWire::version, jsonio::Need::Required)
          .field("lock_checksum", &IntentWire::lock_checksum)
          .field("outputs", &IntentWire::outputs, read_outputs, jsonio::Need::Required);
  return reader;
}

// The slash is part of the test: `docs/a/BOOTSTRAP.md` has a folder of its own, but for a bare
// `BOOTSTRAP.md` the parent that `output_path` returns would be `.kivo` itself.
bool is_bootstrap_document(const std::string& dest) { return dest.ends_with("/BOOTSTRAP.md"); }

}  // namespace

std::filesystem::path journal_path(const std::filesystem::path& project_root) {
  return paths::StoreLayout(project_root).journal();
}

AppError journal_error(std::string_view problem) {
  return AppError::Lock{LockError::Corrupt{fmt::format(
      "{}: {}; preserve recovery evidence and relocate any conflicting output before retrying", k_journal_display,
      problem)}};
}

AppError journal_writer_error(std::string_view message) { return journal_error(message); }

AppError journal_version_count_error() { return journal_error("expected current and/or planned output version"); }

AppError journal_reader_error(std::string_view message) {
  return journal_error(fmt::format("cannot read write intent: {}", message));
}

// A lock item may carry several outputs, but a journal version stands for one. It needs an
// installed checksum, because recovery recognizes the output on disk by comparing that value.
Result<IntentOutput, std::string> intent_output(const lock::LockedItemV2& item) {
  if (item.outputs.size() != 1) {
    return std::string("expected exactly one canonical output per intent item");
  }
  const lock::OutputRecord& output = item.outputs.front();
  const std::string* checksum = output.state.installed_checksum();
  if (checksum == nullptr) {
    return std::string("expected checksum-bearing write intent");
  }
  if (output.target_root != paths::StoreLayout::k_root_name) {
    return std::string("expected canonical write intent");
  }
  return IntentOutput{item.source, item.kind, item.version, item.source_checksum, output.dest_path, *checksum};
}

// The key depends on nothing but kind and destination, so the two versions of one output share it
// and an adopted version replaces the right lock item.
Result<std::string> item_key(const IntentOutput& version) {
  std::optional<std::string> key = lock::item_key_for_dest(version.kind, version.dest_path.str());
  if (!key) {
    return journal_error("invalid target-scoped hook destination");
  }
  return std::move(*key);
}

Result<void> check_reserved_destination(const types::DestPath& dest, types::ItemKind kind) {
  std::string_view tested = dest.str();
  if (kind == types::ItemKind::BootstrapDoc) {
    std::size_t slash = tested.rfind('/');
    // A bootstrap document is tested by its folder: `docs/a/BOOTSTRAP.md` gives `docs/a`, whose
    // first segment is `docs`. Without a slash the tested text is empty and is refused below.
    tested = slash == std::string_view::npos ? std::string_view() : tested.substr(0, slash);
  }
  // Without a slash `find` returns `npos`, and `substr` then takes the whole text, so a
  // destination of one segment is tested in full.
  std::string_view first = tested.substr(0, tested.find('/'));
  if (tested.empty() || paths::StoreLayout::is_own_entry(first)) {
    return AppError::InvalidRequest{
        fmt::format("canonical destination {} overlaps reserved recovery state {}; choose a different destination",
                    dest.str(), k_journal_display)};
  }
  return {};
}

Result<void> validate_intent(const WriteIntent& intent) {
  if (intent.version != k_intent_version) {
    return journal_error(fmt::format("unsupported intent version {}", intent.version));
  }
  for (const auto& [dest, versions] : intent.outputs) {
    // One entry is a current or a planned version alone, two are both; a third would have no
    // meaning.
    if (versions.empty() || versions.size() > 2) {
      return journal_version_count_error();
    }
    for (const IntentOutput& version : versions) {
      // The versions must agree with their key and with each other, because `recover` takes the
      // path and the expected entry type from the first one alone.
      if (version.dest_path.str() != dest || version.kind != versions.front().kind ||
          (version.kind == types::ItemKind::BootstrapDoc && !is_bootstrap_document(dest))) {
        return journal_error("invalid canonical write intent");
      }
      // The key itself is dropped. The call makes a bad hook destination fail here, before a
      // journal with it is written or acted on.
      KIVO_TRY_VOID(item_key(version));
      KIVO_TRY_VOID(check_reserved_destination(version.dest_path, version.kind));
    }
  }
  return {};
}

Result<WriteIntent> parse_intent(std::string_view text) {
  jsonio::JsonResult<jsonio::Value> document = jsonio::parse(text);
  if (!document) {
    return journal_reader_error(document.error().text());
  }
  jsonio::JsonResult<IntentWire> wire = intent_reader().read(*document);
  if (!wire) {
    JsonError error = std::move(wire).error();
    // The record reader sees parsed values, so the place of the bad one is looked up in the text
    // from the error's path.
    error.at(jsonio::position_of(text, error.path));
    return journal_reader_error(error.text());
  }
  WriteIntent intent{wire->version, std::move(wire->lock_checksum), std::move(wire->outputs)};
  // Callers get a validated intent or an error, so they may use `versions.front()` without
  // checking for an empty list.
  KIVO_TRY_VOID(validate_intent(intent));
  return intent;
}

Result<std::optional<WriteIntent>> read_intent(const std::filesystem::path& project_root) {
  std::filesystem::path journal = journal_path(project_root);
  std::error_code ec;
  // The entry itself is examined, not what it points to, so a link in the journal's place is
  // refused below as not regular.
  platform::fs::EntryStat entry = platform::fs::lstat_entry(journal, ec);
  if (ec) {
    return error::io_error(ec);
  }
  if (entry.kind == platform::fs::EntryKind::missing) {
    return std::optional<WriteIntent>();
  }
  // Only a regular file is read: a FIFO would block the sync for good.
  if (entry.kind != platform::fs::EntryKind::regular) {
    return journal_error("write intent is not a regular file");
  }
  // The look at the journal would not notice a link higher up in its path, so `.kivo` needs a look
  // of its own before the file is opened.
  platform::fs::EntryStat root = platform::fs::lstat_entry(paths::StoreLayout(project_root).root(), ec);
  if (ec) {
    return error::io_error(ec);
  }
  if (root.kind == platform::fs::EntryKind::link) {
    return journal_error("canonical root is a symlink");
  }
  Result<std::string> bytes = platform::fs::read_capped_file(journal);
  if (!bytes) {
    return error::generic_io(std::move(bytes).error());
  }
  KIVO_TRY(WriteIntent intent, parse_intent(*bytes));
  return std::optional<WriteIntent>(std::move(intent));
}

Result<std::string> render_intent(const WriteIntent& intent) {
  using jsonio::Value;
  Value document = Value::object();
  document.insert("version", Value::integer(intent.version));
  // An absent checksum is written as null and not left out, which records that there was no
  // `kivo.lock`.
  document.insert("lock_checksum", intent.lock_checksum ? Value::string(*intent.lock_checksum) : Value::null());
  Value outputs = Value::object();
  for (const auto& [dest, versions] : intent.outputs) {
    Value list = Value::array();
    for (const IntentOutput& version : versions) {
      // This builds the item with one canonical output that `intent_output` asks for, so the
      // written form can be read back.
      list.push_back(lock::locked_item_to_json(lock::LockedItemV2::with_canonical_output(version)));
    }
    outputs.insert(dest, std::move(list));
  }
  document.insert("outputs", std::move(outputs));
  jsonio::JsonResult<std::string> text = jsonio::write(document, jsonio::Layout::Indented);
  if (!text) {
    return journal_writer_error(text.error().text());
  }
  return std::move(text).value();
}

}  // namespace kivo::sync::recovery
