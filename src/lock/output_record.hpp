#pragma once

#include <string>

#include "types/dest_path.hpp"
#include "types/output_record.hpp"

namespace kivo::lock {

// The output records live with the shared value types (item output helpers
// use them too); the lock knows them under these names.
using types::OutputRecord;
using types::OutputState;

// An output of a version 2 lock, read and never written: every output was
// installed then. Loading promotes it to an `OutputRecord`.
struct OutputRecordV2 {
  std::string target_root;
  types::DestPath dest_path;
  std::string installed_checksum;

  bool operator==(const OutputRecordV2&) const = default;
};

}  // namespace kivo::lock
