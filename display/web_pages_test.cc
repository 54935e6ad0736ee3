#include "display/web_pages.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/program_config.h"
#include "config/settings_test_support.h"
#include "display/display_test_support.h"
#include "display/list_lines.h"
#include "platform/portable_test_support.h"
#include "support/text.h"

namespace korvelin {
namespace {

using display_test::Caller;
using display_test::ReadBytes;
using display_test::RecordBytes;
using display_test::TempDirectory;
using display_test::WriteBytes;

// The text a browser shows of a piece of HTML: the tags left out, the references read.
std::string Shown(const std::string& html) {
  std::string text;
  for (size_t at = 0; at < html.size(); ++at) {
    if (html[at] == '<') {
      at = html.find('>', at);
      continue;
    }
    if (html[at] == '&') {
      const size_t end = html.find(';', at);
      const std::string name = html.substr(at + 1, end - at - 1);
      text += name == "lt"     ? "<"
              : name == "gt"   ? ">"
              : name == "amp"  ? "&"
              : name == "quot" ? "\""
              : name == "#39"  ? "'"
                               : "?";
      at = end;
      continue;
    }
    text += html[at];
  }
  return text;
}

class WebPagesUnitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallSettings(ProgramSettings{});
    ChangeSettings([&](ProgramSettings& s) { s.BbsName = "The Sample Board"; });
  }
  void TearDown() override {
    InstallSettings(ProgramSettings{});
    unsetenv("KORVELIN_HTML");
  }
};

TEST_F(WebPagesUnitTest, TextBecomesHtmlTextAndNeverMarkup) {
  const struct {
    std::string cp437, html;
  } cases[] = {
      {"Plain text 123", "Plain text 123"},
      {"<b>&amp;\"'", "&lt;b&gt;&amp;amp;&quot;&#39;"},
      {"\xC4\xC4", "\u2500\u2500"},                // the rule of the .ASC files
      {"M\x81nchen \xE1", "M\u00FCnchen \u00DF"},  // CP437 letters
      {std::string("a\0b", 3), "a b"},             // NUL shows as a blank
      {"\x1B[31m\x07\x0B"
       "b0E\x7F",
       "\u2190[31m\u2022\u2642b0E\u2302"},  // glyphs, not controls
  };
  for (const auto& c : cases) {
    std::string html;
    AppendHtmlText(html, c.cp437);
    EXPECT_EQ(html, c.html);
  }
}

// A caller row shows exactly the caller line of the display files, one element per field in
// the field's colour of the colour table.
TEST_F(WebPagesUnitTest, ACallerRowIsTheCallerLineInItsColours) {
  ChangeSettings([&](ProgramSettings& s) {
    s.ColourTable[NAM] = 13;
    s.ColourTable[DID] = 1;
  });
  const std::string record =
      RecordBytes(Caller(2, "Ann <Able> & Co", "Ace", "Aachen \"North\"", 0, 705, 1230, 0x05));
  const auto* bytes = reinterpret_cast<const uint8_t*>(record.data());
  for (const bool use_aliases : {false, true}) {
    std::string html;
    AppendCallerRow(html, 17, bytes, use_aliases);
    char fields[kCallerLineWidth];
    FormatCallerFields(fields, 17, bytes, DatabaseForm(), use_aliases);
    EXPECT_EQ(Shown(html), std::string(fields, kCallerLineWidth) + "\n");
  }
  std::string html;
  AppendCallerRow(html, 1, bytes, false);
  EXPECT_EQ(std::count(html.begin(), html.end(), '\n'), 1);
  EXPECT_NE(html.find("<span class=\"c13\">Ann &lt;Able&gt; &amp; Co"), std::string::npos) << html;
  EXPECT_NE(html.find("<span class=\"c1\">N-D-----</span>"), std::string::npos) << html;
}

TEST_F(WebPagesUnitTest, TheMenuLineLinksThePages) {
  ChangeSettings([&](ProgramSettings& s) { s.BestDayKey = '&'; });
  const std::string html = ListPageEnd();
  EXPECT_EQ(Shown(html).substr(0, Shown(html).find('\n', 2)),
            " \n" + CentreText(MenuLine('&'), 79));
  for (const char* link : {"<a href=\"KRVTODAY.HTM\">[0] Today&#39;s Callers</a>",
                           "<a href=\"INDEX.HTM\">[1-9] Previous Days</a>",
                           "<a href=\"KRVBEST.HTM\">[&amp;] Best Day</a>",
                           "<a href=\"INDEX.HTM#didwhat\">[E]xplain DidWhat?</a>"}) {
    EXPECT_NE(html.find(link), std::string::npos) << link << " in " << html;
  }
  EXPECT_EQ(html.substr(html.size() - 23), "</pre>\n</body>\n</html>\n");
}

TEST_F(WebPagesUnitTest, TheIndexNamesEveryListWithItsDateAndCalls) {
  ListIndex index{};
  for (int slot = 0; slot < kListSlots; ++slot) {
    index[slot] = ListIndexEntry{2026, 12, static_cast<uint16_t>(slot + 1), 1,
                                 static_cast<uint16_t>(slot * 10)};
  }
  const std::string shown = Shown(IndexPage(index));
  EXPECT_NE(shown.find("[0] Today's Callers               11th December 2026      100\n"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("[1] 1 Day Ago                     9th December 2026       80\n"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("[9] 9 Days Ago                    1st December 2026       0\n"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("[*] Best Day                      10th December 2026      90\n"),
            std::string::npos)
      << shown;
  for (std::string_view line : kDidWhatFileLines) {
    EXPECT_NE(shown.find(std::string(line) + "\n"), std::string::npos) << line;
  }
}

// The chart's bars, oldest list first and the best day last: the most calls 120 high, the
// others in proportion, none for a list without calls (and none at all when no list has any,
// without dividing by nothing); each bar in its link, labelled with its count, day and month.
TEST_F(WebPagesUnitTest, TheIndexChartsTheCallsInProportion) {
  struct Case {
    PerSlot<uint16_t> counts;                     // by slot
    std::array<const char*, kListSlots> heights;  // left to right
  };
  const Case cases[] = {
      // Slots 0..8 are 9 .. 1 days back, 9 the best day, 10 today.
      {{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100},
       {"0", "12", "24", "36", "48", "60", "72", "84", "96", "120", "108"}},
      {{0, 0, 0, 0, 0, 0, 0, 0, 3, 3, 1},
       {"0", "0", "0", "0", "0", "0", "0", "0", "120", "40", "120"}},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {"0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0"}},
      {{7, 0, 0, 0, 0, 0, 0, 0, 0, 9999, 65535},
       {"0.01", "0", "0", "0", "0", "0", "0", "0", "0", "120", "18.31"}},
  };
  for (const Case& c : cases) {
    ListIndex index{};
    for (int slot = 0; slot < kListSlots; ++slot) {
      index[slot] = ListIndexEntry{2026, 12, static_cast<uint16_t>(slot + 1), 1, c.counts[slot]};
    }
    const std::string html = IndexPage(index);
    const size_t chart = html.find("<svg ");
    ASSERT_NE(chart, std::string::npos) << html;
    EXPECT_NE(html.find("viewBox=\"0 0 456 196\" width=\"100%\""), std::string::npos);
    // Left to right: slots 0..8, then today (10), then the best day (9).
    const std::array<int, kListSlots> slots = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 9};
    size_t at = chart;
    for (size_t position = 0; position < slots.size(); ++position) {
      const int slot = slots[position];
      SCOPED_TRACE("slot " + std::to_string(slot));
      at = html.find("<a href=\"" + WebPageName(slot) + "\">", at);
      ASSERT_NE(at, std::string::npos);
      const size_t end = html.find("</a>", at);
      const std::string bar = html.substr(at, end - at);
      EXPECT_NE(bar.find(std::string("height=\"") + c.heights[position] + "\""), std::string::npos)
          << bar;
      EXPECT_NE(bar.find(">" + std::to_string(c.counts[slot]) + "</text>"), std::string::npos)
          << bar;
      EXPECT_NE(bar.find(">" + std::to_string(slot + 1) + "</text>"), std::string::npos) << bar;
      EXPECT_NE(bar.find(">Dec</text>"), std::string::npos) << bar;
      at = end;
    }
  }
}

TEST_F(WebPagesUnitTest, TheDirectoryIsTakenFromTheSystemDirectoryUnlessItHasARoot) {
  const struct {
    const char* value;
    const char* directory;
  } cases[] = {
      {"", ""},
      {"/srv/www/bbs", "/srv/www/bbs/"},
      {"/srv/www/", "/srv/www/"},
      {"W:\\PAGES", "W:\\PAGES\\"},
      {"\\PAGES", "\\PAGES\\"},
      {"WWW", "C:\\BBS\\WWW\\"},
      {"web/pages", "C:\\BBS\\web/pages/"},
  };
  for (const auto& c : cases) {
    setenv("KORVELIN_HTML", c.value, 1);
    EXPECT_EQ(WebDirectoryFromEnvironment("C:\\BBS\\"), c.directory) << c.value;
  }
}

// A page that cannot be written leaves its old file as it was; the run writes no more pages,
// and the next run (a WebPages of its own) writes them again.
TEST_F(WebPagesUnitTest, AFailedPageStopsThePagesOfTheRunOnly) {
  TempDirectory dir;
  const ListIndex index{};
  WebPages run(dir.path() + "/");
  run.WriteIndexPage(index);
  ASSERT_FALSE(run.failed());
  const std::string first = ReadBytes(dir.File("INDEX.HTM"));
  ASSERT_NE(first.find("Recent Callers to The Sample Board"), std::string::npos);

  std::filesystem::create_directory(dir.File("KRVDAY9.HTM"));
  run.WriteListPage(0, index[0]);
  EXPECT_TRUE(run.failed());
  ChangeSettings([&](ProgramSettings& s) { s.BbsName = "Renamed"; });
  run.WriteIndexPage(index);
  EXPECT_EQ(ReadBytes(dir.File("INDEX.HTM")), first);
  // What is owed goes by each page's last attempt: the index written, then refused.
  EXPECT_TRUE(run.not_written().Index);
  EXPECT_FALSE(run.written().Index);
  EXPECT_TRUE(run.not_written().Lists.test(0));
  EXPECT_EQ(run.not_written().Lists.count(), 1u);
  EXPECT_TRUE(run.AnyPageMissing());
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    ++entries;
  }
  EXPECT_EQ(entries, 2u) << "a page left aside";

  WebPages next_run(dir.path() + "/");
  next_run.WriteIndexPage(index);
  EXPECT_FALSE(next_run.failed());
  EXPECT_NE(ReadBytes(dir.File("INDEX.HTM")).find("Recent Callers to Renamed"), std::string::npos);

  EXPECT_TRUE(next_run.written().Index);
  EXPECT_FALSE(next_run.not_written().Any());

  WebPages no_pages;
  no_pages.WriteIndexPage(index);
  EXPECT_FALSE(no_pages.failed());
  EXPECT_FALSE(no_pages.written().Any() || no_pages.not_written().Any());
  EXPECT_FALSE(no_pages.AnyPageMissing());
}

}  // namespace
}  // namespace korvelin
