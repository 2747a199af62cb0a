/*
 * Downloads the public model catalog and turns it into rows for the wanted providers. The endpoint
 * comes from the environment or the built-in host, the body is parsed as an object keyed by
 * provider, and each provider's models become rows with a display name. Entries of an unexpected
 * shape are skipped, while a failed request or a body that is not a JSON object is an error.
 * Errors carry a masked form of the endpoint, and the real one is used only for the request.
 */
#include "models/catalog_fetch.hpp"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>

#include "jsonio/parse.hpp"
#include "models/catalog_host.hpp"
#include "net/http.hpp"
#include "platform/env.hpp"
#include "source/parse/url.hpp"
#include "text/unicode.hpp"

namespace kivo::models {
namespace {

using jsonio::Value;

constexpr std::chrono::seconds k_catalog_timeout{60};
constexpr std::uint64_t k_catalog_max_body_bytes = 10 * 1024 * 1024;

struct DisplayName {
  std::string_view key;
  std::string_view name;
};

// Looked up by exact bytes, so the keys are lower case. The aliases "meta-llama" and "mistralai"
// share the name of their main key, as `normalize_catalog_provider` also joins them.
constexpr std::array<DisplayName, 11> k_display_names = {{
    {"anthropic", "Anthropic"},
    {"openai", "OpenAI"},
    {"google", "Google"},
    {"meta", "Meta"},
    {"meta-llama", "Meta"},
    {"xai", "xAI"},
    {"deepseek", "DeepSeek"},
    {"mistral", "Mistral"},
    {"mistralai", "Mistral"},
    {"cohere", "Cohere"},
    {"openrouter", "OpenRouter"},
}};

AppError shape_error(std::string message) { return AppError::Config{ConfigError::Invalid{std::move(message)}}; }

// The members of an object by key in byte order; of a key given twice the
// last counts, as in any JSON map.
std::map<std::string_view, const Value*> members_by_key(const Value& object) {
  // The keys and pointers refer into `object`, which must outlive the map.
  std::map<std::string_view, const Value*> out;
  for (const jsonio::Member& member : object.members()) {
    out.insert_or_assign(member.key, &member.value);
  }
  return out;
}

// Runs on after a hit so that the last of two equal keys wins, the same rule as in
// `members_by_key`.
const Value* member(const Value& object, std::string_view key) {
  const Value* found = nullptr;
  for (const jsonio::Member& m : object.members()) {
    if (m.key == key) {
      found = &m.value;
    }
  }
  return found;
}

// A missing or non-object outer table gives null, which `count_value` and `cost_value` turn into
// an absent field. A model without "limit" or "cost" thus still becomes a row.
const Value* nested(const Value& object, std::string_view outer, std::string_view inner) {
  const Value* table = member(object, outer);
  return table != nullptr && table->is_object() ? member(*table, inner) : nullptr;
}

std::optional<std::string> text_member(const Value& object, std::string_view key) {
  const Value* value = member(object, key);
  if (value == nullptr || !value->is_string()) {
    return std::nullopt;
  }
  return value->as_string();
}

// A JSON integer from 0 up; a fraction, a negative number or another type is none.
std::optional<std::uint64_t> count_value(const Value* value) {
  if (value == nullptr || !value->is_integer()) {
    return std::nullopt;
  }
  return value->to_uint64();
}

std::optional<double> cost_value(const Value* value) {
  if (value == nullptr) {
    return std::nullopt;
  }
  if (value->is_float()) {
    return value->as_float();
  }
  // Prices may be written as whole numbers, so 3 is read as 3.0. The sign picks the 64-bit type to
  // read through, since a negative number does not fit the unsigned one.
  if (value->is_integer()) {
    return value->is_negative() ? static_cast<double>(*value->to_int64()) : static_cast<double>(*value->to_uint64());
  }
  return std::nullopt;
}

// One "*" anywhere in the list is enough, whatever else stands beside it.
bool keeps_every_provider(std::span<const std::string> providers) {
  for (const std::string& provider : providers) {
    if (text::trim_white_space(provider) == "*") {
      return true;
    }
  }
  return false;
}

// Both sides are normalized, so a filter of " Mistral " keeps the catalog key "mistralai". An
// empty list keeps nothing.
bool provider_wanted(std::string_view key, std::span<const std::string> providers) {
  std::string normalized = normalize_catalog_provider(key);
  for (const std::string& provider : providers) {
    if (normalize_catalog_provider(provider) == normalized) {
      return true;
    }
  }
  return false;
}

// Appends to `rows`, so the providers' rows gather in one list. A provider that is no object, or
// has no "models" object, adds none and raises no error.
void push_provider_rows(std::string_view key, const Value& provider, std::vector<CachedModel>& rows) {
  if (!provider.is_object()) {
    return;
  }
  const Value* models = member(provider, "models");
  if (models == nullptr || !models->is_object()) {
    return;
  }
  // The rows carry this name and not the catalog key, so a later provider test on a row compares
  // with "OpenAI", not "openai".
  std::string display = catalog_provider_display_name(key);
  for (const auto& [model_key, entry] : members_by_key(*models)) {
    if (!entry->is_object()) {
      continue;
    }
    std::optional<std::string> id = text_member(*entry, "id");
    // The id comes from the entry itself; the key it is filed under does not stand in for a
    // missing one.
    if (!id) {
      continue;
    }
    CachedModel row;
    row.id = std::move(*id);
    row.provider = display;
    row.release_date = text_member(*entry, "release_date");
    // The entry's "name" is what ends up as the row's description.
    row.description = text_member(*entry, "name");
    row.context_window = count_value(nested(*entry, "limit", "context"));
    row.max_output = count_value(nested(*entry, "limit", "output"));
    row.cost_input = cost_value(nested(*entry, "cost", "input"));
    row.cost_output = cost_value(nested(*entry, "cost", "output"));
    row.cost_cache_read = cost_value(nested(*entry, "cost", "cache_read"));
    row.cost_cache_write = cost_value(nested(*entry, "cost", "cache_write"));
    row.cost_reasoning = cost_value(nested(*entry, "cost", "reasoning"));
    rows.push_back(std::move(row));
  }
}

}  // namespace

std::vector<std::string> default_catalog_providers() {
  return {"anthropic", "openai", "google", "meta", "deepseek", "xai", "openrouter"};
}

// Trims and lowers before looking for aliases, so " MistralAI " also becomes "mistral". Other
// names come back just trimmed and lowered.
std::string normalize_catalog_provider(std::string_view provider) {
  std::string lowered = text::ascii_lower(text::trim_white_space(provider));
  if (lowered == "mistralai") {
    return "mistral";
  }
  if (lowered == "meta-llama") {
    return "meta";
  }
  return lowered;
}

std::string catalog_provider_display_name(std::string_view key) {
  for (const DisplayName& row : k_display_names) {
    if (row.key == key) {
      return std::string(row.name);
    }
  }
  // A provider outside the table is shown under its key, unchanged.
  return std::string(key);
}

std::string models_api_endpoint() {
  // A set variable replaces the whole endpoint, path included, and is taken without trimming or
  // checking here.
  if (std::optional<std::string> set = platform::env::get("KIVO_MODELS_API_URL")) {
    return std::move(*set);
  }
  return fmt::format("https://{}/api.json", k_catalog_host);
}

std::string shown_endpoint(std::string_view endpoint) {
  // A query can carry a key as well as the password part can, so everything from the first '?' on
  // is replaced: "/api.json?key=abc" is shown as "/api.json?***".
  std::string shown = source::parse::mask_url_password(endpoint);
  std::size_t query = shown.find('?');
  if (query != std::string::npos) {
    shown.replace(query, std::string::npos, "?***");
  }
  return shown;
}

Result<std::vector<CachedModel>> catalog_rows(std::string_view body, std::span<const std::string> providers) {
  jsonio::JsonResult<Value> document = jsonio::parse(body);
  if (!document) {
    return shape_error("failed to parse models API response: " + document.error().text());
  }
  if (!document->is_object()) {
    return shape_error("models API response must be an object keyed by provider");
  }
  std::vector<CachedModel> rows;
  bool every = keeps_every_provider(providers);
  // The map makes the order of the rows depend on the keys' bytes, first by provider and then by
  // model, and not on their order in the body.
  for (const auto& [key, provider] : members_by_key(*document)) {
    if (every || provider_wanted(key, providers)) {
      push_provider_rows(key, *provider, rows);
    }
  }
  // An empty list is a success here, for instance when no provider matches; `fetch_into_cache` is
  // where an empty fetch is treated like a failed one.
  return rows;
}

Result<std::vector<CachedModel>> fetch_catalog(std::span<const std::string> providers) {
  std::string endpoint = models_api_endpoint();
  // Made once up front because each error below reports this form of the endpoint.
  std::string shown = shown_endpoint(endpoint);
  Result<net::HttpClient> client = net::HttpClient::open();
  if (!client) {
    return AppError::Http{shown, "failed to fetch models catalog: " + client.error().message(), 0};
  }
  net::HttpRequest request{endpoint, k_catalog_timeout, k_catalog_max_body_bytes};
  Result<net::HttpResponse, net::HttpFailure> got = client->get(request);
  if (!got) {
    net::HttpFailure& failure = got.error();
    // Only a status failure has an HTTP status to pass on; the others report 0. A transport
    // failure leaves the switch for the shared return below.
    switch (failure.kind) {
      case net::HttpFailureKind::Status:
        return AppError::Http{shown, std::move(failure.message), failure.status};
      case net::HttpFailureKind::Body:
        return AppError::Http{shown, "failed to read response body: " + failure.message, 0};
      case net::HttpFailureKind::Transport:
        break;
    }
    return AppError::Http{shown, "failed to fetch models catalog: " + failure.message, 0};
  }
  return catalog_rows(got->body, providers);
}

}  // namespace kivo::models
