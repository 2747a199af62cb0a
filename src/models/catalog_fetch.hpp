#pragma once

// The one network call behind the models cache: a GET of the public model
// catalog, cut down to the providers asked for.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.hpp"
#include "models/cached_model.hpp"

namespace kivo::models {

// anthropic, openai, google, meta, deepseek, xai, openrouter: the providers
// fetched when a project names none.
std::vector<std::string> default_catalog_providers();

// Trimmed and ASCII-lowered, then "mistralai" read as "mistral" and
// "meta-llama" as "meta".
std::string normalize_catalog_provider(std::string_view provider);

// The display name of a catalog provider key ("openai" gives "OpenAI"),
// matched exactly; an unknown key is its own name.
std::string catalog_provider_display_name(std::string_view key);

// `KIVO_MODELS_API_URL` when it is set (used as set, even empty), else the
// built-in HTTPS endpoint on the catalog's host.
std::string models_api_endpoint();

// An endpoint as messages and records may show it: a URL's password as
// "***" and its query as "?***", since either may carry a token.
std::string shown_endpoint(std::string_view endpoint);

// The rows of a catalog document: providers in byte order of their keys,
// kept when a filter entry is "*" once trimmed or names the same provider
// after `normalize_catalog_provider` (an empty filter keeps none); their
// models in byte order of their keys, an entry without a string "id"
// skipped, and a member of the wrong JSON type left out of its row.
// Errors, `AppError::Config` with `ConfigError::Invalid`: "failed to parse
// models API response: {}" and "models API response must be an object
// keyed by provider".
Result<std::vector<CachedModel>> catalog_rows(std::string_view body, std::span<const std::string> providers);

// One GET of `models_api_endpoint()` (60 s for the whole request, a body of
// at most 10 MiB, no retry), turned into rows by `catalog_rows`. A failed
// request is `AppError::Http` with the shown endpoint: "request failed with
// HTTP status {}" with the status, or with status 0 "failed to fetch
// models catalog: {}" and "failed to read response body: {}" around the
// client's text. Blocking; prints nothing, writes nothing.
Result<std::vector<CachedModel>> fetch_catalog(std::span<const std::string> providers);

}  // namespace kivo::models
