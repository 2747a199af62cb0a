#include <gtest/gtest.h>

#include "text/unicode.hpp"

namespace kivo::text {
namespace {

// ICU is linked without its data package: these hold only while the
// root-locale mapping reads none of it (a failure would lower ASCII alone).
TEST(CaseMappingTest, FullLowerCasingInTheRootLocale) {
  struct Case {
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      {"Code-Review", "code-review"},
      {"ÀÉÎ", "àéî"},
      {"ΣΑΣ ΟΔΟΣ", "σας οδος"},          // final sigma at the end of each word
      {"Σ", "σ"},                          // a lone capital sigma is not final
      {"İstanbul", "i\u0307stanbul"},      // full mapping: dotted I keeps its dot
      {"IIIa", "iiia"},                    // root locale: no dotless i
      {"ǅ", "ǆ"},
      {"ÄÖÜ İSTANBUL ΣΊΣΥΦΟΣ", "äöü i\u0307stanbul σίσυφος"},
      {"ΟΔΟΣ. ΣΑ", "οδος. σα"},         // final before punctuation, not at a word's start
      {"ПРИВЕТ, ЁЖ", "привет, ёж"},      // Cyrillic
      {"ՀԱՅԵՐԵՆ", "հայերեն"},            // Armenian
      {"ᲐᲑᲒ", "აბგ"},                    // Georgian capitals to their letters
      {"ᎠᏴ", "ꭰᏼ"},                      // Cherokee
      {"ＡＢＣ", "ａｂｃ"},                 // full-width
      {"\u212a\u212b", "k\u00e5"},       // Kelvin and Angstrom signs
      {"\U00010400\U0001E900", "\U00010428\U0001E922"},  // Deseret and Adlam, past the BMP
      {"日本語 ١٢٣", "日本語 ١٢٣"},       // scripts without case are kept
      {"", ""},
      {"\xff" "AB", "\xff" "ab"},          // ill-formed bytes are kept
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unicode_lower(c.input), c.expected) << c.input;
  }
  std::string long_text(5000, 'A');
  EXPECT_EQ(unicode_lower(long_text), std::string(5000, 'a'));
  std::string dotted;
  for (int i = 0; i < 1000; ++i) {
    dotted += "İ";
  }
  EXPECT_EQ(unicode_lower(dotted).size(), 3000u) << "grows from two bytes to three per letter";
}

TEST(CaseMappingTest, LossyUtf8ReplacesMaximalIllFormedParts) {
  const char* fffd = "\xEF\xBF\xBD";
  EXPECT_EQ(utf8_lossy("plain/ascii"), "plain/ascii");
  EXPECT_EQ(utf8_lossy(""), "");
  EXPECT_EQ(utf8_lossy("plain é"), "plain é");
  EXPECT_EQ(utf8_lossy("a\xff" "b"), std::string("a") + fffd + "b");
  EXPECT_EQ(utf8_lossy("\xe2\x82"), fffd) << "a truncated sequence is one replacement";
  EXPECT_EQ(utf8_lossy("\xe0\x80"), std::string(fffd) + fffd) << "overlong: each byte on its own";
  EXPECT_EQ(utf8_lossy("\xed\xa0\x80"), std::string(fffd) + fffd + fffd) << "surrogate";
  EXPECT_EQ(utf8_lossy("\xf0\x9f\x98"), fffd);
}

}  // namespace
}  // namespace kivo::text
