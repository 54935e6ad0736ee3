/*
 * Checks the text helpers at their edges: cutting and padding, searching, letter case, trimming,
 * path endings, control bytes, number parsing and the stored command-line options. The larger
 * groups go through tables of input and expected result, and a mismatch prints the input so that
 * the failing row can be told. The option tests change process-wide state, so they run in a
 * fixture that puts the earlier parameters back after each test.
 */
#include "support/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace korvelin {
namespace {

// Serves all three padding functions. The width is an int so that a PadLeft row can hold -2;
// PadRight takes a uint8_t, so its rows must stay within 0 to 255.
struct PadCase {
  std::string text;
  int width;
  std::string expected;
};

TEST(TextPadTest, PadRightFillsOrCuts) {
  const std::vector<PadCase> cases = {
      {"abcd", 5, "abcd "}, {"abcdefgh", 4, "abcd"}, {"abc", 3, "abc"},
      {"abc", 0, ""},       {"", 3, "   "},
  };
  for (const PadCase& c : cases) {
    EXPECT_EQ(PadRight(c.text, static_cast<uint8_t>(c.width)), c.expected)
        << c.text << " to " << c.width;
  }
}

TEST(TextPadTest, PadLeftRightJustifiesOrKeepsTheEnd) {
  // "abcdef" to 4 has -2 spare columns, so PadLeft hands over to RightPart and the end "cdef"
  // survives, where PadRight keeps the start. A width of 0 or -2 ends there too and gives an empty
  // text.
  const std::vector<PadCase> cases = {
      {"abcdef", 4, "cdef"}, {"abc", 5, "  abc"}, {"abc", 3, "abc"},
      {"abc", 0, ""},        {"abc", -2, ""},
  };
  for (const PadCase& c : cases) {
    EXPECT_EQ(PadLeft(c.text, c.width), c.expected) << c.text << " to " << c.width;
  }
}

TEST(TextPadTest, CentreTextPutsHalfTheSpareColumnsBefore) {
  // Half the spare is (width - length) / 2, rounded toward zero. "abcdefghi" in 8 gives -1 / 2 = 0
  // and stays whole; a text two characters longer than the width would lose its first one. "ab" in
  // 79 gives 77 / 2 = 38 spaces.
  const std::vector<PadCase> cases = {
      {"abc", 8, "  abc"},            // 5 spare: 2 before, the odd one after (not written)
      {"abcd", 8, "  abcd"},          // 4 spare: 2 before
      {"abcdefgh", 8, "abcdefgh"},    // exactly the width
      {"abcdefghi", 8, "abcdefghi"},  // one longer than the width: unchanged
      {"", 8, "    "},
      {"ab", 79, std::string(38, ' ') + "ab"},
  };
  for (const PadCase& c : cases) {
    EXPECT_EQ(CentreText(c.text, c.width), c.expected) << c.text << " in " << c.width;
  }
}

TEST(TextPadTest, ResultsNeverExceed255Characters) {
  // The padding is cut to 255 spaces before the text is appended, so the final cut removes "abc"
  // altogether.
  EXPECT_EQ(PadLeft("abc", 1000), std::string(255, ' '));
  // Half of the 200 spare columns makes a text of 300, which PadLeft then cuts to 255.
  EXPECT_EQ(CentreText(std::string(200, 'x'), 400).size(), 255u);
  EXPECT_EQ(UpperCaseText(std::string(300, 'a')), std::string(255, 'A'));
  EXPECT_EQ(RepeatChar(255, '-'), std::string(255, '-'));
  EXPECT_EQ(RepeatChar(0, '-'), "");
}

TEST(TextPartTest, LeftPartAndRightPart) {
  EXPECT_EQ(LeftPart("abcdef", 3), "abc");
  EXPECT_EQ(LeftPart("abcdef", 6), "abcdef");
  EXPECT_EQ(LeftPart("abcdef", 40), "abcdef");
  // Counts of 0 and below must be caught before the cast to size_t, where -1 would become a huge
  // count and return the whole text.
  EXPECT_EQ(LeftPart("abcdef", 0), "");
  EXPECT_EQ(LeftPart("abcdef", -1), "");
  EXPECT_EQ(RightPart("abcdef", 2), "ef");
  EXPECT_EQ(RightPart("abcdef", 6), "abcdef");
}

// Positions count from 1, so that 0 is free to mean "not found".
struct SearchCase {
  std::string sought;
  std::string searched;
  bool ignore_case;
  int expected;
};

TEST(TextSearchTest, LastPositionFindsTheLastOccurrence) {
  // "#" at positions 10 and 19.
  const std::string title = "Best Day #" + std::string(8, ' ') + "#x";
  // Positions 10 and 19 are indexes 9 and 18. If the title is ever edited, the test stops here
  // instead of blaming the search.
  ASSERT_EQ(title[9], '#');
  ASSERT_EQ(title[18], '#');
  // "aa" in "aaa" is found at index 0, then again from index 1, which gives position 2. The empty
  // text must be refused before the loop, since find matches it at any index up to the end.
  const std::vector<SearchCase> cases = {
      {"#", title, true, 19},    {"#", "no hash here", true, 0},
      {"aa", "aaa", false, 2},  // overlapping occurrences count
      {"ab", "abab", false, 3},  {"", "abc", false, 0},
      {"ABC", "xxabc", true, 3}, {"ABC", "xxabc", false, 0},
      {"abc", "xxABC", true, 3}, {"abcd", "abc", false, 0},
  };
  for (const SearchCase& c : cases) {
    EXPECT_EQ(LastPosition(c.sought, c.searched, c.ignore_case), c.expected)
        << "'" << c.sought << "' in '" << c.searched << "'";
  }
}

TEST(TextCaseTest, OnlyAsciiLettersChangeCase) {
  // The characters next to the letter ranges ('{', '`', '@' and '[') catch a range that is one too
  // wide, and the bytes from 0x80 up must pass through unchanged.
  EXPECT_EQ(UpperCaseText("abz-AZ{`\x81\x84"), "ABZ-AZ{`\x81\x84");
  EXPECT_EQ(LowerCaseText("ABZ-az@[\x9a\x8e"), "abz-az@[\x9a\x8e");
  EXPECT_EQ(LowerCaseChar('Q'), 'q');
  EXPECT_EQ(LowerCaseChar('\x80'), '\x80');
  EXPECT_EQ(LowerCaseChar('1'), '1');
}

TEST(TextTrimTest, TrimsSpacesOnly) {
  EXPECT_EQ(TrimRight("     "), "");
  EXPECT_EQ(TrimRight("ab  "), "ab");
  EXPECT_EQ(TrimRight("ab\t"), "ab\t");
  EXPECT_EQ(TrimRight(" ab"), " ab");
  EXPECT_EQ(TrimLeft("   ab "), "ab ");
  EXPECT_EQ(TrimLeft("   "), "");
}

TEST(TextPathTest, AddAndStripBackslash) {
  EXPECT_EQ(AddBackslash("C:\\BBS  "), "C:\\BBS\\");
  EXPECT_EQ(AddBackslash("C:\\BBS\\"), "C:\\BBS\\");
  EXPECT_EQ(AddBackslash(""), "");
  // Trailing spaces go first, so a text of spaces counts as empty and does not turn into a lone
  // backslash, which would name the root directory.
  EXPECT_EQ(AddBackslash("   "), "");
  const std::string longest(255, 'x');
  EXPECT_EQ(AddBackslash(longest), longest);  // no room for the backslash
  EXPECT_EQ(StripBackslash("C:\\BBS\\"), "C:\\BBS");
  // Only one backslash is taken off, however many there are.
  EXPECT_EQ(StripBackslash("C:\\BBS\\\\"), "C:\\BBS\\");
  EXPECT_EQ(StripBackslash("C:\\BBS"), "C:\\BBS");
  EXPECT_EQ(StripBackslash(""), "");
}

// The literal of the last check is split after \x0B because a hex escape takes in every hex digit
// that follows, and "b0E" would become part of it.
TEST(TextHarmlessTest, EveryControlByteAndOnlyThoseBecomeTheHarmlessCharacter) {
  std::string all;
  for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
  const std::string shown = HarmlessText(all);
  // HarmlessText does not cut to kMaxText: all 256 bytes must come back, or the index of a byte
  // would no longer be its value.
  ASSERT_EQ(shown.size(), all.size());
  for (int c = 0; c < 256; ++c) {
    const char expected = c < 0x20 || c == 0x7F ? kHarmlessChar : static_cast<char>(c);
    EXPECT_EQ(shown[static_cast<size_t>(c)], expected) << "byte " << c;
  }
  // A Ctrl-K colour sequence keeps its letters but no longer begins a colour.
  EXPECT_EQ(HarmlessText("Bob\x0B"
                         "b0E\x1B[2J"),
            "Bob?b0E?[2J");
}

TEST(TextNumberTest, NumberToTextIsPlainDecimal) {
  EXPECT_EQ(NumberToText(-5), "-5");
  EXPECT_EQ(NumberToText(0), "0");
  EXPECT_EQ(NumberToText(106), "106");
  EXPECT_EQ(NumberToText(INT32_MIN), "-2147483648");
  EXPECT_EQ(NumberToText(INT32_MAX), "2147483647");
}

TEST(TextNumberTest, BitIsSet) {
  EXPECT_TRUE(BitIsSet(7, 128));
  EXPECT_FALSE(BitIsSet(0, 128));
  EXPECT_TRUE(BitIsSet(0, 1));
  EXPECT_TRUE(BitIsSet(15, 0x8000));
  // 0xFFF7 has every bit set but bit 3, so a wrong shift would find a set bit.
  EXPECT_FALSE(BitIsSet(3, 0xFFF7));
  EXPECT_FALSE(BitIsSet(16, 0xFFFF));  // no such bit in a 16-bit value
}

// The value counts for refused texts too: it must then be 0.
struct NumberCase {
  std::string text;
  bool ok;
  int64_t value;
};

TEST(TextNumberTest, TextToNumberReadsWholeNumbers) {
  // The limit depends on the sign: 2147483648 is refused, but -2147483648 is the lowest 32-bit
  // number. The row of nines must stop as soon as it passes the limit, before the 64-bit sum could
  // overflow. Spaces may lead but not follow.
  const std::vector<NumberCase> cases = {
      {"42", true, 42},
      {"   42", true, 42},
      {"-7", true, -7},
      {"+7", true, 7},
      {" -0", true, 0},
      {"2147483647", true, 2147483647LL},
      {"-2147483648", true, -2147483648LL},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"99999999999999999999999999", false, 0},
      {"", false, 0},
      {"   ", false, 0},
      {"-", false, 0},
      {"12a", false, 0},
      {"12 ", false, 0},
      {"1 2", false, 0},
      {"LO", false, 0},
      {"- 5", false, 0},
  };
  for (const NumberCase& c : cases) {
    // Starting from a value that no row expects shows that the function itself writes the 0 on
    // failure.
    int64_t value = 12345;
    EXPECT_EQ(TextToNumber(c.text, &value), c.ok) << "'" << c.text << "'";
    EXPECT_EQ(value, c.value) << "'" << c.text << "'";
  }
}

// The parameters are process-wide; each test sets its own and puts the old ones back.
class TextParamTest : public ::testing::Test {
 protected:
  // This must be a copy: Parameters() returns a reference to the stored list, which SetParameters
  // overwrites.
  void SetUp() override { saved_ = Parameters(); }
  void TearDown() override { SetParameters(saved_); }

 private:
  std::vector<std::string> saved_;
};

TEST_F(TextParamTest, FirstOrAnyParameter) {
  SetParameters({"-e3", "/B"});
  // The parameter is upper-cased for the comparison and the option is not, so "-e3" matches "-E"
  // but an option given in lower case would match nothing that has letters.
  EXPECT_TRUE(ParamPresent("-E", false));
  EXPECT_FALSE(ParamPresent("/B", false));
  EXPECT_TRUE(ParamPresent("/B", true));
  EXPECT_FALSE(ParamPresent("-B", true));
  EXPECT_EQ(ParamValue("-E"), "3");
  // An option without a value and a missing option both give an empty text; only ParamPresent
  // tells them apart.
  EXPECT_EQ(ParamValue("/B"), "");
}

TEST_F(TextParamTest, ValueIsTakenAsTypedFromTheFirstMatch) {
  SetParameters({"-B", "-iKrvDay3.bbs", "-Iother"});
  EXPECT_FALSE(ParamPresent("-I", false));
  EXPECT_TRUE(ParamPresent("-I", true));
  // The match ignores case, but the value is cut from the parameter as typed, and the later
  // "-Iother" is not reached.
  EXPECT_EQ(ParamValue("-I"), "KrvDay3.bbs");
}

TEST_F(TextParamTest, EmptyValues) {
  SetParameters({"-D"});
  EXPECT_TRUE(ParamPresent("-D", true));
  EXPECT_EQ(ParamValue("-D"), "");
  SetParameters({"-U", "251293"});
  EXPECT_EQ(ParamValue("-D"), "");
  EXPECT_FALSE(ParamPresent("-D", true));
}

TEST_F(TextParamTest, NoParameters) {
  SetParameters({});
  // An empty list must be answered before front() is called, which is undefined on an empty
  // vector.
  EXPECT_FALSE(ParamPresent("-U", false));
  EXPECT_FALSE(ParamPresent("-U", true));
  EXPECT_EQ(ParamValue("-U"), "");
  EXPECT_TRUE(Parameters().empty());
}

TEST_F(TextParamTest, ShortParameterDoesNotMatchLongerOption) {
  SetParameters({"-"});
  // A parameter shorter than the option is refused by its length before any comparison.
  EXPECT_FALSE(ParamPresent("-U", false));
  EXPECT_TRUE(ParamPresent("-", false));
}

}  // namespace
}  // namespace korvelin
