/*
 * Drives route_model with scripted harness assessments and checks which candidates it tries, in
 * what order, which one it picks and what it reports. A table row supplies the settings and a
 * script; the loop turns them into a request, hands the router an assessor that replays the script
 * and records each call, then compares that record and the returned attempt with the row. A new
 * request and assessor per row keep the rows independent. A second test covers the provider list
 * and the order of diagnostics.
 */
#include "routing/router.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "routing/assessment.hpp"

namespace kivo::routing::router_test {
namespace {

using harness::probe::NativeAuthStatus;
using types::Harness;
using Texts = std::vector<std::string>;

// Blocked is passed over and Eligible ends the search at once. The other three are held as a
// fallback, the first one winning if nothing eligible follows; only Unverified can instead be
// taken at once, when it belongs to an explicit harness from a source such as Alias.
enum class Outcome { Blocked, Eligible, Unverified, Passthrough, ListingFailed };

// Answers from a script by candidate name (Blocked when unlisted) and
// records what it was asked.
class ScriptedAssessor final : public RouteAssessor {
 public:
  explicit ScriptedAssessor(std::map<std::string, Outcome> script) : m_script(std::move(script)) {}

  // The name is checked through parse_harness, so a padded name such as " Claude" has to parse to
  // the harness passed beside it. The call is recorded before the script is read, so blocked
  // candidates are in the record too.
  HarnessAssessment assess(const RouteRequest&, std::string_view name, Harness harness,
                           std::span<const std::string> provider_order) override {
    EXPECT_EQ(types::parse_harness(name), harness);
    asked.emplace_back(name);
    // Copies the strings, because the span does not own them and the lists are read after
    // route_model has returned.
    provider_lists.emplace_back(provider_order.begin(), provider_order.end());
    // The lookup is by exact text: a script entry for claude does not answer for " Claude", which
    // comes out as Blocked.
    auto found = m_script.find(std::string(name));
    Outcome outcome = found == m_script.end() ? Outcome::Blocked : found->second;
    HarnessAssessment a;
    a.harness = std::string(name);
    a.installed = true;
    switch (outcome) {
      case Outcome::Blocked:
        a.installed = false;
        a.reason = ReasonCode::NotInstalled;
        break;
      case Outcome::Eligible:
        a.match_evidence = MatchEvidence::Confirmed;
        a.auth = NativeAuthStatus{NativeAuthStatus::Kind::Authenticated, {}};
        break;
      case Outcome::Unverified:
        // Same evidence as Eligible; only the auth status makes this candidate unverified.
        a.match_evidence = MatchEvidence::Confirmed;
        a.auth = NativeAuthStatus{NativeAuthStatus::Kind::NotApplicable, {}};
        break;
      case Outcome::Passthrough:
        a.match_evidence = MatchEvidence::Passthrough;
        break;
      case Outcome::ListingFailed:
        a.match_evidence = MatchEvidence::Confirmed;
        // Kept apart from Unverified because the router treats it differently: an explicit Profile
        // harness with this status is a fallback, not a preferred choice.
        a.auth = NativeAuthStatus{NativeAuthStatus::Kind::ListingFailed, {}};
        break;
    }
    return a;
  }

  Texts asked;
  std::vector<Texts> provider_lists;

 private:
  std::map<std::string, Outcome> m_script;
};

// "harness/source/position[/preferred]/evidence"; position "-" when absent.
std::string selection(const RouteAttempt& attempt) {
  // With nothing selected the harness is empty, so the text starts with a slash, as in
  // "/provider/-/none". Codex found as the second recognised entry of the order gives
  // "codex/config-order/1/confirmed".
  std::string out = attempt.harness + "/" + std::string(route_source_label(attempt.source)) + "/" +
                    (attempt.harness_order_position ? std::to_string(*attempt.harness_order_position) : "-");
  if (attempt.selected_by_preference) {
    out += "/preferred";
  }
  return out + "/" + std::string(match_evidence_label(attempt.match_evidence));
}

const std::string k_no_fallback = "no fallback harness is available after routing assessments";
const std::string k_linked_left_none =
    "known linked harness constraints left no linked harness eligible for this model after routing assessments";
const std::string k_order_empty =
    "settings.harness_order has no candidates; trying default and remaining permitted harnesses";
const std::string k_default_excluded =
    "settings.default_harness is excluded by known linked harness constraints; ignoring fallback";
// Order tried when harness_order is not set. It differs from the next list only in its last two
// names.
const Texts k_builtin = {"claude", "codex", "pi", "cursor", "opencode"};
// Order that fills up after the configured candidates once harness_order is set, even if that
// order is empty or has no usable entry.
const Texts k_remaining = {"claude", "codex", "pi", "opencode", "cursor"};

// Fields left out of a row fall back to empty, and an omitted diagnostics list means none are
// expected. For harness_order and linked, unset and empty differ: an unset order gives source
// provider and the builtin sequence, an empty one gives config-order and a diagnostic; an unset
// linked set puts no limit on harnesses, an empty one leaves no candidates.
struct Row {
  const char* label{};
  std::optional<ExplicitHarness> explicit_harness{};
  std::optional<Texts> harness_order{};
  std::optional<std::string> default_harness{};
  std::optional<std::set<Harness>> linked{};
  std::vector<Harness> excluded{};
  std::map<std::string, Outcome> script{};
  Texts tried{};
  std::string selected{};
  Texts diagnostics{};
};

TEST(RouterTest, CandidatesSelectionAndDiagnostics) {
  // A position counts recognised entries from zero: in claude, zed, codex the unknown zed is
  // skipped, so codex is at 1. With an order set, a harness that only default_harness names has
  // source config and no position. In the row that links just codex, claude is dropped from the
  // order, codex is tried as the default and is blocked, so nothing is selected and the linked
  // diagnostic takes the place of the general one.
  const std::vector<Row> rows = {
      {.label = "no settings",
       .tried = k_builtin,
       .selected = "/provider/-/none",
       .diagnostics = {k_no_fallback}},
      {.label = "a default harness without an order changes nothing",
       .default_harness = "cursor",
       .script = {{"cursor", Outcome::Eligible}},
       .tried = {"claude", "codex", "pi", "cursor"},
       .selected = "cursor/provider/-/confirmed"},
      {.label = "the preferences' default order, by position",
       .harness_order = k_builtin,
       .default_harness = "cursor",
       .script = {{"opencode", Outcome::Eligible}},
       .tried = k_builtin,
       .selected = "opencode/config-order/4/confirmed"},
      {.label = "order cursor, default pi, then the rest",
       .harness_order = Texts{"cursor"},
       .default_harness = "pi",
       .tried = {"cursor", "pi", "claude", "codex", "opencode"},
       .selected = "/config-order/-/none",
       .diagnostics = {k_no_fallback}},
      {.label = "the default harness is a config candidate",
       .harness_order = Texts{"cursor"},
       .default_harness = "pi",
       .script = {{"pi", Outcome::Eligible}},
       .tried = {"cursor", "pi"},
       .selected = "pi/config/-/confirmed"},
      {.label = "an empty order",
       .harness_order = Texts{},
       .default_harness = " Codex ",
       .tried = {"codex", "claude", "pi", "opencode", "cursor"},
       .selected = "/config-order/-/none",
       .diagnostics = {k_order_empty, k_no_fallback}},
      {.label = "an unrecognised entry is not counted",
       .harness_order = Texts{"claude", "zed", "codex"},
       .script = {{"codex", Outcome::Eligible}},
       .tried = {"claude", "codex"},
       .selected = "codex/config-order/1/confirmed",
       .diagnostics = {"settings.harness_order contains unrecognized harness `zed`; skipping (valid: claude, codex, "
                       "pi, cursor, opencode)"}},
      {.label = "a repeated entry is assessed once, at its first position",
       .harness_order = Texts{"codex", "CODEX"},
       .script = {{"codex", Outcome::Unverified}},
       .tried = {"codex", "claude", "pi", "opencode", "cursor"},
       .selected = "codex/config-order/0/confirmed"},
      {.label = "the explicit harness comes first with its own source",
       .explicit_harness = ExplicitHarness{"codex", RouteSource::Alias},
       .harness_order = Texts{"claude", "codex"},
       .script = {{"codex", Outcome::Unverified}},
       .tried = {"codex"},
       .selected = "codex/alias/-/preferred/confirmed"},
      {.label = "an empty linked set with a default harness",
       .default_harness = "pi",
       .linked = std::set<Harness>{},
       .tried = {},
       .selected = "/provider/-/none",
       .diagnostics = {k_default_excluded, k_linked_left_none}},
      {.label = "every harness excluded",
       .excluded = {Harness::Claude, Harness::Codex, Harness::Pi, Harness::Opencode, Harness::Cursor},
       .tried = {},
       .selected = "/provider/-/none",
       .diagnostics = {k_linked_left_none}},
      {.label = "a linked harness that is blocked",
       .harness_order = Texts{"claude"},
       .default_harness = "codex",
       .linked = std::set<Harness>{Harness::Codex},
       .tried = {"codex"},
       .selected = "/config-order/-/none",
       .diagnostics = {k_linked_left_none}},
      {.label = "an invalid default harness",
       .default_harness = "gemini",
       .tried = k_builtin,
       .selected = "/provider/-/none",
       .diagnostics = {"settings.default_harness `gemini` is invalid; expected one of: claude, codex, pi, cursor, "
                       "opencode",
                       k_no_fallback}},
      {.label = "an alias harness that is only unverified is preferred",
       .explicit_harness = ExplicitHarness{"opencode", RouteSource::Alias},
       .script = {{"opencode", Outcome::Unverified}, {"claude", Outcome::Eligible}},
       .tried = {"opencode"},
       .selected = "opencode/alias/-/preferred/confirmed"},
      {.label = "a cli harness is never preferred: a later eligible one wins",
       .explicit_harness = ExplicitHarness{"opencode", RouteSource::Cli},
       .script = {{"opencode", Outcome::Unverified}, {"pi", Outcome::Eligible}},
       .tried = {"opencode", "claude", "codex", "pi"},
       .selected = "pi/provider/-/confirmed"},
      {.label = "a cli harness held as the fallback",
       .explicit_harness = ExplicitHarness{"opencode", RouteSource::Cli},
       .script = {{"opencode", Outcome::Unverified}},
       .tried = {"opencode", "claude", "codex", "pi", "cursor"},
       .selected = "opencode/cli/-/confirmed"},
      {.label = "a failed listing is not preferred",
       .explicit_harness = ExplicitHarness{"pi", RouteSource::Profile},
       .script = {{"pi", Outcome::ListingFailed}},
       .tried = {"pi", "claude", "codex", "cursor", "opencode"},
       .selected = "pi/profile/-/confirmed"},
      {.label = "a passthrough is not preferred",
       .explicit_harness = ExplicitHarness{"pi", RouteSource::Overlay},
       .script = {{"pi", Outcome::Passthrough}, {"cursor", Outcome::Eligible}},
       .tried = {"pi", "claude", "codex", "cursor"},
       .selected = "cursor/provider/-/confirmed"},
      {.label = "a blocked explicit harness is passed over",
       .explicit_harness = ExplicitHarness{"claude", RouteSource::Alias},
       .script = {{"codex", Outcome::Eligible}},
       .tried = {"claude", "codex"},
       .selected = "codex/provider/-/confirmed"},
      {.label = "the first of two unverified candidates",
       .script = {{"pi", Outcome::Passthrough}, {"cursor", Outcome::Unverified}},
       .tried = k_builtin,
       .selected = "pi/provider/-/passthrough"},
      {.label = "an eligible third candidate ends the loop",
       .script = {{"pi", Outcome::Eligible}, {"cursor", Outcome::Eligible}},
       .tried = {"claude", "codex", "pi"},
       .selected = "pi/provider/-/confirmed"},
      {.label = "an explicit name that is no harness is dropped silently",
       .explicit_harness = ExplicitHarness{"zed", RouteSource::Alias},
       .tried = k_builtin,
       .selected = "/provider/-/none",
       .diagnostics = {k_no_fallback}},
      {.label = "names are kept by exact text",
       .explicit_harness = ExplicitHarness{" Claude", RouteSource::Alias},
       .script = {{"claude", Outcome::Eligible}},
       .tried = {" Claude", "claude"},
       .selected = "claude/provider/-/confirmed"},
  };
  for (const Row& row : rows) {
    RouteRequest request;
    request.model_token = "some-model";
    request.explicit_harness = row.explicit_harness;
    // An empty list still counts as set and is assigned; only a missing one leaves the request's
    // own default in place.
    if (row.harness_order) {
      request.harness_order = *row.harness_order;
    }
    if (row.default_harness) {
      request.default_harness = *row.default_harness;
    }
    request.linked_harnesses = row.linked;
    request.excluded_harnesses = row.excluded;
    ScriptedAssessor assessor(row.script);
    RouteAttempt attempt = route_model(request, assessor);
    // The same list is checked against the router's report and against the calls it really made,
    // so a candidate cannot be reported without being assessed, or assessed without being
    // reported.
    EXPECT_EQ(attempt.candidates_tried, row.tried) << row.label;
    EXPECT_EQ(assessor.asked, row.tried) << row.label;
    // Guards the indexing below. A failure here ends the whole test, so later rows do not run.
    ASSERT_EQ(attempt.assessments.size(), row.tried.size()) << row.label;
    for (std::size_t i = 0; i < row.tried.size(); ++i) {
      EXPECT_EQ(attempt.assessments[i].harness, row.tried[i]) << row.label;
    }
    EXPECT_EQ(selection(attempt), row.selected) << row.label;
    EXPECT_EQ(attempt.diagnostics, row.diagnostics) << row.label;
    EXPECT_EQ(attempt.selection_kind, SelectionKind::Auto) << row.label;
  }
}

TEST(RouterTest, ProviderListAndTheOrderOfDiagnostics) {
  // Entries are trimmed and lower-cased for the assessor, so "XAI " arrives as xai, while its
  // diagnostic quotes the raw text. The empty entry is dropped without a diagnostic.
  const Texts providers = {"XAI ", " OpenAI ", "", "anthropic"};
  // The only entry is unknown, so the order ends up with no candidates: that gives both the
  // skipping and the no-candidates diagnostic, and still the sequence for a set order.
  const Texts order = {"zed"};
  RouteRequest request;
  request.model_token = "some-model";
  request.provider_order = providers;
  request.harness_order = order;
  request.default_harness = "gemini";
  ScriptedAssessor assessor({});
  RouteAttempt attempt = route_model(request, assessor);
  // Diagnostics come in a fixed order: providers, default harness, harness order, then the result
  // of the search.
  EXPECT_EQ(attempt.diagnostics,
            (Texts{"settings.provider_order contains unknown provider `XAI `; keeping it for forward-compat routing "
                   "preferences",
                   "settings.default_harness `gemini` is invalid; expected one of: claude, codex, pi, cursor, opencode",
                   "settings.harness_order contains unrecognized harness `zed`; skipping (valid: claude, codex, pi, "
                   "cursor, opencode)",
                   k_order_empty, k_no_fallback}));
  // Five recorded calls also prove that the loop below has lists to check.
  EXPECT_EQ(assessor.asked, k_remaining);
  for (const Texts& list : assessor.provider_lists) {
    EXPECT_EQ(list, (Texts{"xai", "openai", "anthropic"}));
  }

  // Without a provider order the assessor gets an empty list. The assertion keeps front from being
  // used when no call was recorded.
  ScriptedAssessor without_order({});
  RouteRequest plain;
  route_model(plain, without_order);
  ASSERT_FALSE(without_order.provider_lists.empty());
  EXPECT_TRUE(without_order.provider_lists.front().empty());
}

}  // namespace
}  // namespace kivo::routing::router_test
