/*
 * Models a failure as one struct of details held in a variant, so a single type carries all eleven
 * kinds and exactly one is active at a time. A kind converts to ResolutionError by itself, can
 * travel on inside AppError::Resolution, and becomes text only when message() is called.
 */
#pragma once

#include <string>
#include <variant>
#include <vector>

namespace kivo::error {

// The resolver's error kinds. The resolver builds them; their texts live with
// the other error texts so that every message of the program is in one place.
struct ResolutionError {
  struct InvalidRequirement {
    std::string engine;
    std::string requirement;
    std::string package;
    std::string message;
  };
  struct InvalidRunningVersion {
    std::string engine;
    std::string version;
    std::string message;
  };
  struct EngineUnsatisfiable {
    std::string package;
    std::string detail;
  };
  struct IncompatibleSource {
    std::string source;
    std::string detail;
  };
  struct VersionConflict {
    std::string name;
    std::string detail;
  };
  struct ItemVersionConflict {
    std::string item;
    std::string package;
    std::string first_version;
    std::string second_version;
    std::string requester_chain;
  };
  struct PackageVersionConflict {
    std::string package;
    std::string first_version;
    std::string second_version;
    std::string requester_chain;
  };
  // The one kind that carries a list; the others hold plain strings only.
  struct SkillNotFound {
    std::string skill;
    std::string required_by;
    std::vector<std::string> searched_packages;
  };
  struct DuplicateSourceIdentity {
    std::string first_source;
    std::string second_source;
    std::string identity;
  };
  struct ConflictingIdentity {
    std::string source;
    std::string existing_identity;
    std::string incoming_identity;
  };
  struct SourceNotFound {
    std::string source;
  };

  using Value = std::variant<InvalidRequirement, InvalidRunningVersion, EngineUnsatisfiable, IncompatibleSource,
                             VersionConflict, ItemVersionConflict, PackageVersionConflict, SkillNotFound,
                             DuplicateSourceIdentity, ConflictingIdentity, SourceNotFound>;
  // A new kind must also be listed in Value, or the constructor below rejects it.
  Value value;

  // Not explicit, so a function can return `ResolutionError::SourceNotFound{name}` directly. The
  // constraint makes std::is_constructible answer truthfully, which the converting constructors of
  // Result depend on to tell an error from a value.
  template <class V>
    requires std::is_constructible_v<Value, V&&>
  ResolutionError(V&& v) : value(std::forward<V>(v)) {}

  std::string message() const;
};

}  // namespace kivo::error
