/*
 * Checks the small helpers that build and combine lists of diagnostics. The push functions append
 * a finding with a level, code and message, extend joins one list to the end of another, and
 * without_repeats drops findings already seen. Order is kept throughout, so the tests compare by
 * index or whole list.
 */
#include "diagnostic/diagnostic.hpp"

#include <gtest/gtest.h>

namespace kivo::diagnostic {
namespace {

TEST(DiagnosticTest, PushesSetLevelButNoContextOrCategory) {
  Diagnostics list;
  push_error(list, "e-code", "broken");
  push_warning(list, "w-code", "careful");
  // Passes a string_view explicitly, to cover the variant that takes borrowed text; the message is
  // read back below.
  push_warning_str(list, "w2", std::string_view("borrowed"));
  push_info(list, "i-code", "");
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].level, DiagnosticLevel::Error);
  EXPECT_EQ(list[1].level, DiagnosticLevel::Warning);
  EXPECT_EQ(list[2].message, "borrowed");
  EXPECT_EQ(list[3].level, DiagnosticLevel::Info);
  // Context and category stay unset after a push; code that needs them has to fill them in itself.
  for (const Diagnostic& d : list) {
    EXPECT_FALSE(d.context.has_value());
    EXPECT_FALSE(d.category.has_value());
  }
  EXPECT_EQ(display(list[1]), "warning: careful");
  EXPECT_EQ(display(list[3]), "info: ") << "an empty message still shows its level";
}

TEST(DiagnosticTest, ExtendMovesInOrder) {
  Diagnostics target;
  push_info(target, "a", "first");
  Diagnostics empty;
  // An empty source must leave the target as it was, with its one entry.
  extend(target, std::move(empty));
  ASSERT_EQ(target.size(), 1u);

  Diagnostics source;
  push_warning(source, "b", "second");
  push_error(source, "c", "third");
  extend(target, std::move(source));
  ASSERT_EQ(target.size(), 3u);
  EXPECT_EQ(target[1].message, "second");
  EXPECT_EQ(target[2].message, "third");

  Diagnostics fresh;
  Diagnostics more;
  push_info(more, "x", "only");
  // The opposite edge: the target is empty and takes over the whole source.
  extend(fresh, std::move(more));
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_EQ(fresh[0].code, "x");
}

TEST(DiagnosticTest, WithoutRepeatsKeepsTheFirstOfEachFinding) {
  // The fields are message, context, code, level and category. Each copy below changes one of
  // them, so a failure shows which field the comparison uses.
  const Diagnostic first{"same", std::nullopt, "code", DiagnosticLevel::Warning, std::nullopt};
  Diagnostic elsewhere = first;
  elsewhere.context = "settings.targets";
  Diagnostic as_error = first;
  as_error.level = DiagnosticLevel::Error;
  Diagnostic other_code = first;
  other_code.code = "other";
  Diagnostic other_message = first;
  other_message.message = "different";
  Diagnostic other_category = first;
  other_category.category = DiagnosticCategory::Lossiness;
  // A different context, level, code or message is another finding; a
  // category alone is not.
  const Diagnostics kept =
      without_repeats({first, elsewhere, first, as_error, other_code, other_message, other_category, elsewhere});
  // Eight go in and five remain: the second first and the second elsewhere are exact repeats, and
  // other_category differs from first in category alone.
  EXPECT_EQ(kept, (Diagnostics{first, elsewhere, as_error, other_code, other_message}));
  EXPECT_TRUE(without_repeats({}).empty());
}

TEST(DiagnosticTest, Names) {
  // STREQ compares the characters; plain EQ on C strings would compare pointers.
  EXPECT_STREQ(level_name(DiagnosticLevel::Error), "error");
  EXPECT_STREQ(level_name(DiagnosticLevel::Info), "info");
  EXPECT_STREQ(category_name(DiagnosticCategory::Compatibility), "compatibility");
  EXPECT_STREQ(category_name(DiagnosticCategory::Lossiness), "lossiness");
  EXPECT_STREQ(category_name(DiagnosticCategory::Validation), "validation");
}

}  // namespace
}  // namespace kivo::diagnostic
