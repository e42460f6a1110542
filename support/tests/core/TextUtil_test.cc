/*
 * Checks the string helpers for trimming, ASCII lower-casing, prefix and suffix tests and
 * replacement, mostly through tables of input and expected output. The cases centre on the edges:
 * empty input, NUL and non-ASCII bytes, patterns longer than the text, and replacements that
 * contain their own pattern.
 */
#include "support/core/TextUtil.h"

#include <gtest/gtest.h>

namespace zyn {
namespace {

TEST(TextUtil, Trim) {
  struct Case { std::string_view in, out; };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"  a b  ", "a b"},
      {"\va\f", "a"},
      {"x", "x"},
      // NUL and non-ASCII bytes are not white space
      {std::string_view("\0a\0", 3), std::string_view("\0a\0", 3)},
      {"\xc2\xa0" "a", "\xc2\xa0" "a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Trim(c.in), c.out) << '"' << c.in << '"';
    // TrimView must agree with Trim on the whole table.
    EXPECT_EQ(TrimView(c.in), c.out);
  }
}

TEST(TextUtil, LowerAsciiKeepsOtherBytes) {
  EXPECT_EQ(LowerAscii("AbZ-09_[@]"), "abz-09_[@]");
  EXPECT_EQ(LowerAscii("\xc3\x84Ö"), "\xc3\x84Ö");  // UTF-8 capitals stay
}

TEST(TextUtil, StartsEnds) {
  EXPECT_TRUE(StartsWith("FW_Main", "FW_"));
  EXPECT_FALSE(StartsWith("FW", "FW_"));
  EXPECT_TRUE(StartsWith("x", ""));
  EXPECT_TRUE(EndsWith("a.png", ".png"));
  // The suffix is one byte longer than the text, so the length has to be compared before any bytes
  // are.
  EXPECT_FALSE(EndsWith("png", ".png"));
}

TEST(TextUtil, ReplaceAll) {
  struct Case { std::string_view s, from, to, out; };
  const Case cases[] = {
      {"a&b&&c", "&", "&amp;", "a&amp;b&amp;&amp;c"},  // replacement not searched again
      {"aaaa", "aa", "a", "aa"},                        // left to right, not overlapping
      {"]]>", "]]>", "]]]]><![CDATA[>", "]]]]><![CDATA[>"},
      {"abc", "", "x", "abc"},                          // empty pattern: unchanged, no loop
      {"abc", "abc", "", ""},
      {"", "a", "b", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ReplaceAll(c.s, c.from, c.to), c.out) << c.s;
}

}  // namespace
}  // namespace zyn
