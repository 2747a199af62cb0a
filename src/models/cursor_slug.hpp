#pragma once

#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "error/result.hpp"

// Which Cursor listing slugs belong to a model, and which one carries it at
// a reasoning effort. Slugs compare in their `normalize_slug` form.
namespace kivo::models {

// True when the slug's normalised form is `base` or begins with `base` and '-'.
// `base` is already a `normalize_slug` form.
bool slug_in_family(std::string_view base, std::string_view slug);

// The slugs of the family of `base`, as written and in listing order;
// nothing is added, removed or rewritten.
std::vector<std::string> expand_thinking_variants(std::span<const std::string> slugs, std::string_view base);

// The family of `model_id` (its `normalize_slug` form, untrimmed), duplicates kept.
std::vector<std::string> filter_matching_slugs(std::string_view model_id, std::span<const std::string> slugs);

// Whether `slug` serves `effort` (a `normalize_slug` form): the bare model
// serves default, medium, auto and none; a variant serves the effort that
// is its whole rest, its last '-' part or one of its inner '-' parts.
bool slug_has_effort(std::string_view base, std::string_view effort, std::string_view slug);

struct CursorSlug {
  // As the listing writes it.
  std::string slug;
  // The model's whole family, in listing order.
  std::vector<std::string> candidates;

  bool operator==(const CursorSlug&) const = default;
};

struct CursorSlugError {
  struct NoSlugs {
    bool operator==(const NoSlugs&) const = default;
  };
  struct NoMatchingSlug {
    bool operator==(const NoMatchingSlug&) const = default;
  };
  // The family exists but no slug of it serves the effort. Both texts as passed.
  struct NoEffortVariant {
    std::string model_id;
    std::string effort;
    bool operator==(const NoEffortVariant&) const = default;
  };

  std::variant<NoSlugs, NoMatchingSlug, NoEffortVariant> value;

  bool operator==(const CursorSlugError&) const = default;
};

// The slug that runs `model_id` at `effort` ("medium" when the caller has
// none). Among several Claude variants the "-thinking-" one is preferred; a
// listing without variants, or a composer model, falls back to the bare slug.
error::Result<CursorSlug, CursorSlugError> resolve_cursor_slug(std::string_view model_id, std::string_view effort,
                                                               std::span<const std::string> slugs);

}  // namespace kivo::models
