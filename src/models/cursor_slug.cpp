/*
 * Picks the listing slug that runs a model at a given effort. resolve_cursor_slug first narrows
 * the listing to the model's family, then looks there for the bare slug or for a variant that
 * names the effort, and reports which of these steps came up empty. Comparisons use normalised
 * forms, while the slugs returned keep the listing's spelling.
 */
#include "models/cursor_slug.hpp"

#include <algorithm>
#include <array>

#include "models/names.hpp"

namespace kivo::models {
namespace {

// Efforts that the bare model serves: they add no suffix.
bool is_suffixless_effort(std::string_view effort) {
  constexpr std::array<std::string_view, 4> k_suffixless = {"default", "medium", "auto", "none"};
  return std::find(k_suffixless.begin(), k_suffixless.end(), effort) != k_suffixless.end();
}

// The '-' after the base keeps longer names out: for base "gpt-5" the form "gpt-5-high" matches
// and "gpt-50" doesn't.
bool family_form_matches(std::string_view base, std::string_view form) {
  return form.size() >= base.size() && form.substr(0, base.size()) == base &&
         (form.size() == base.size() || form[base.size()] == '-');
}

// The result points into the caller's strings and is null when the family holds variants only. Of
// several equal slugs the first wins.
const std::string* first_bare_slug(std::span<const std::string> family, std::string_view base) {
  for (const std::string& slug : family) {
    if (normalize_slug(slug) == base) {
      return &slug;
    }
  }
  return nullptr;
}

}  // namespace

bool slug_in_family(std::string_view base, std::string_view slug) {
  return family_form_matches(base, normalize_slug(slug));
}

std::vector<std::string> expand_thinking_variants(std::span<const std::string> slugs, std::string_view base) {
  std::vector<std::string> family;
  for (const std::string& slug : slugs) {
    if (slug_in_family(base, slug)) {
      family.push_back(slug);
    }
  }
  return family;
}

std::vector<std::string> filter_matching_slugs(std::string_view model_id, std::span<const std::string> slugs) {
  return expand_thinking_variants(slugs, normalize_slug(model_id));
}

bool slug_has_effort(std::string_view base, std::string_view effort, std::string_view slug) {
  std::string form = normalize_slug(slug);
  if (form == base) {
    return is_suffixless_effort(effort);
  }
  if (!family_form_matches(base, form)) {
    return false;
  }
  // The equal form has returned above, so a '-' stands at base.size() and the rest starts one past
  // it. The view is taken before substr because std::string::substr would return a temporary and
  // leave rest dangling.
  std::string_view rest = std::string_view(form).substr(base.size() + 1);
  std::string dashed(1, '-');
  dashed += effort;
  std::string inner = dashed;
  inner += '-';
  // The dashes make whole parts match: rest "thinking-high" serves "high", while "thinking-xhigh"
  // doesn't. A first part with others after it isn't matched, so "high-fast" doesn't serve "high".
  return rest == effort || rest.ends_with(dashed) || rest.find(inner) != std::string_view::npos;
}

error::Result<CursorSlug, CursorSlugError> resolve_cursor_slug(std::string_view model_id, std::string_view effort,
                                                               std::span<const std::string> slugs) {
  if (slugs.empty()) {
    return CursorSlugError{CursorSlugError::NoSlugs{}};
  }
  std::string base = normalize_slug(model_id);
  std::vector<std::string> family = expand_thinking_variants(slugs, base);
  if (family.empty()) {
    return CursorSlugError{CursorSlugError::NoMatchingSlug{}};
  }
  std::string wanted = normalize_slug(effort);
  CursorSlugError no_variant{CursorSlugError::NoEffortVariant{std::string(model_id), std::string(effort)}};

  const std::string* chosen = nullptr;
  // These efforts accept the bare slug alone; a family that has just a "-medium" variant ends in
  // NoEffortVariant for "medium".
  if (is_suffixless_effort(wanted)) {
    chosen = first_bare_slug(family, base);
  } else {
    std::vector<const std::string*> serving;
    for (const std::string& slug : family) {
      if (slug_has_effort(base, wanted, slug)) {
        serving.push_back(&slug);
      }
    }
    if (!serving.empty()) {
      chosen = serving.front();
      // Cursor lists Claude models with and without extended thinking at
      // the same effort; the thinking variant is the one meant.
      if (serving.size() > 1 && base.starts_with("claude")) {
        auto thinking = std::find_if(serving.begin(), serving.end(), [](const std::string* slug) {
          return normalize_slug(*slug).find("-thinking-") != std::string::npos;
        });
        if (thinking != serving.end()) {
          chosen = *thinking;
        }
      }
    } else {
      // No variant serves the effort. The bare slug stands in when there is nothing else to choose
      // from, or for a composer model; for other families the effort is refused rather than
      // dropped unnoticed.
      bool no_variants = std::all_of(family.begin(), family.end(),
                                     [&](const std::string& slug) { return normalize_slug(slug) == base; });
      if (no_variants || base.starts_with("composer-")) {
        chosen = first_bare_slug(family, base);
      }
    }
  }
  if (chosen == nullptr) {
    return no_variant;
  }
  // chosen points into family, so its text is copied before family is moved into the result.
  std::string slug = *chosen;
  return CursorSlug{std::move(slug), std::move(family)};
}

}  // namespace kivo::models
