/*
 * Checks white space handling, UTF-8 validation, noncharacters, counting and splitting on both
 * well-formed and broken text. Broken bytes are a common thread: the white space functions treat
 * them as ordinary content, the validators report them by byte offset, and the counter takes each
 * as one. Space means the Unicode White_Space property, so full-width and line-separator
 * characters count and the zero-width space does not.
 */
#include "text/unicode.hpp"

#include <gtest/gtest.h>

namespace kivo::text {
namespace {

TEST(UnicodeTest, TrimsEveryWhiteSpaceCodePoint) {
  EXPECT_EQ(trim_white_space(" \t\r\n\v\f a b \u0085\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000"), "a b");
  EXPECT_EQ(trim_white_space("\u200b x"), "\u200b x") << "zero-width space is not White_Space";
  EXPECT_EQ(trim_white_space("   "), "");
  // A broken byte is not white space, so trimming stops at it and the spaces inside stay.
  EXPECT_EQ(trim_white_space("\xff x \xff"), "\xff x \xff");
}

TEST(UnicodeTest, TrimsTheEndAndCollapsesRuns) {
  // The leading line break and indents stay; only the tail is cut.
  EXPECT_EQ(trim_white_space_end("\n  keep\n lead\u3000\n\t"), "\n  keep\n lead");
  EXPECT_EQ(trim_white_space_end("x\xff "), "x\xff");
  EXPECT_EQ(trim_white_space_end(" \n"), "");
  // A run of mixed white space, such as "\r\n" and a blank, becomes one space, and runs at the
  // ends vanish.
  EXPECT_EQ(collapse_white_space("\n one\r\n two\u2003\u2028three  "), "one two three");
  EXPECT_EQ(collapse_white_space("a\u200bb \xff  c"), "a\u200bb \xff c");
  EXPECT_EQ(collapse_white_space(" \t "), "");
}

TEST(UnicodeTest, Utf8Validity) {
  EXPECT_TRUE(is_valid_utf8("plain \u00e9\u4e2d\U0001F600"));
  EXPECT_FALSE(is_valid_utf8("\xc3"));
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf")) << "overlong";
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80")) << "surrogate";
  EXPECT_FALSE(is_valid_utf8("\xf4\x90\x80\x80")) << "beyond U+10FFFF";
  // Only A to Z change. The bytes of "À" lie outside ASCII and are kept.
  EXPECT_EQ(ascii_lower("ÀBc"), "Àbc");
}

TEST(UnicodeTest, FirstInvalidUtf8GivesTheByteOffset) {
  EXPECT_EQ(first_invalid_utf8("plain \u00e9"), std::nullopt);
  EXPECT_EQ(first_invalid_utf8(""), std::nullopt);
  EXPECT_EQ(first_invalid_utf8("ab\xff"), 2u);
  // The offset is in bytes and points at the start of the bad sequence: "é" fills bytes 0 and 1.
  EXPECT_EQ(first_invalid_utf8("\u00e9\xc3"), 2u) << "cut short";
  EXPECT_EQ(first_invalid_utf8("\xed\xa0\x80x"), 0u) << "surrogate";
  // Long ASCII runs are passed in blocks: a fault at any place around the
  // blocks' edges is still found where it is.
  const std::string run(21, 'a');
  // The upper bound is included so that the insertion also happens after the last letter. A run of
  // 21 leaves a remainder of 5 for blocks of 8 or 16 bytes.
  for (std::size_t at = 0; at <= run.size(); ++at) {
    std::string bad = run;
    bad.insert(at, "\xff");
    EXPECT_EQ(first_invalid_utf8(bad), at) << "stray byte at " << at;
    std::string cut = run;
    cut.insert(at, "\xe2\x82");
    // The offset is that of the lead byte, not of the "a" or the end of text that cuts the
    // sequence short.
    EXPECT_EQ(first_invalid_utf8(cut), at) << "cut sequence at " << at;
    std::string good = run;
    good.insert(at, "\u20ac");
    EXPECT_EQ(first_invalid_utf8(good), std::nullopt) << "whole sequence at " << at;
  }
}

TEST(UnicodeTest, NoncharactersAreFoundAndReplacedAroundBrokenBytes) {
  EXPECT_EQ(first_noncharacter("plain \uFFFD\uFEFF\U0010FFFD"), std::nullopt);
  // Skips the stray byte and reports the first of two noncharacters.
  EXPECT_EQ(first_noncharacter("\xff\xef\xbf\xbe x \xef\xbf\xbf"), char32_t{0xFFFE});
  EXPECT_EQ(first_noncharacter("a\xf0\x9f\xbf\xbf"), char32_t{0x1FFFF});
  EXPECT_EQ(first_noncharacter("\xef\xb7\xaf"), char32_t{0xFDEF});
  // U+10FFFE takes four bytes and its replacement three, so the text can shrink. The stray `\xff`
  // is left alone, since only noncharacters are replaced.
  EXPECT_EQ(replace_noncharacters("\xef\xbf\xbf" "a\xff\xef\xb7\x90" "b\xf4\x8f\xbf\xbe"),
            "\uFFFD" "a\xff\uFFFD" "b\uFFFD");
  // These two sit just outside the range U+FDD0 to U+FDEF.
  EXPECT_EQ(replace_noncharacters("kept \xc3 \uFDCF\uFDF0"), "kept \xc3 \uFDCF\uFDF0");
}

TEST(UnicodeTest, CodePointCountTakesEachBrokenByteAsOne) {
  EXPECT_EQ(code_point_count(""), 0u);
  EXPECT_EQ(code_point_count("plain"), 5u);
  EXPECT_EQ(code_point_count("\u2014 \u00e9\U0001F600"), 4u);
  EXPECT_EQ(code_point_count("\xff\xfe"), 2u);
  // Differs from `utf8_lossy`, which makes a single replacement of a truncated sequence.
  EXPECT_EQ(code_point_count("\xe2\x80"), 2u) << "a sequence cut short";
  EXPECT_EQ(code_point_count("\xe2\x80x"), 3u);
}

TEST(UnicodeTest, SplitWhiteSpaceDropsEmptyParts) {
  using Words = std::vector<std::string_view>;
  EXPECT_EQ(split_white_space("  a\tbb \u00a0\u3000c\n"), (Words{"a", "bb", "c"}));
  EXPECT_EQ(split_white_space("one"), (Words{"one"}));
  EXPECT_EQ(split_white_space(" \u2028 "), Words{});
  // Broken bytes form words like any other character.
  EXPECT_EQ(split_white_space("\xff \xfe\xff"), (Words{"\xff", "\xfe\xff"}));
}

}  // namespace
}  // namespace kivo::text
