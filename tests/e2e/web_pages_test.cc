// The caller lists as web pages (KORVELIN_HTML): written beside the display files by the runs
// that write those, valid HTML that tidy accepts, loaded from disk by headless Chromium and
// read back from its rendered DOM (the text and colours the browser shows, the links, the
// elements), a page that stays a page whatever callers put in their names, and a web directory
// that cannot be written, which ends the run with 39 after the database and the display files
// are complete.

#include <gtest/gtest.h>
#include <signal.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "database/caller_record.h"
#include "database/list_index.h"
#include "tests/e2e/browser.h"
#include "tests/e2e/checks.h"
#include "tests/e2e/harness.h"
#include "tools/bbs_files.h"

namespace korvelin::e2e {
namespace {

namespace fs = std::filesystem;
using tools::MakeCaller;

const std::vector<std::string> kPages = {
    "KRVTODAY.HTM", "KRVDAY1.HTM", "KRVDAY2.HTM", "KRVDAY3.HTM", "KRVDAY4.HTM", "KRVDAY5.HTM",
    "KRVDAY6.HTM",  "KRVDAY7.HTM", "KRVDAY8.HTM", "KRVDAY9.HTM", "KRVBEST.HTM", "INDEX.HTM"};

// The lines of a display file as a caller sees them (colour codes dropped, CP437 as UTF-8),
// without the empty first line that the form feed leaves.
std::vector<std::string> ShownLines(const std::string& display_file_bytes) {
  std::vector<std::string> lines;
  const std::string text = tools::RenderDisplayFile(display_file_bytes, false);
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  if (!lines.empty() && lines.front().empty()) lines.erase(lines.begin());
  return lines;
}

std::vector<std::string> WithoutTrailingEmpty(std::vector<std::string> lines) {
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// The computed colour of the first element whose text, after its leading blanks, begins with
// `text`.
std::string ColourOf(const RenderedPage& page, std::string_view text) {
  for (const auto& [colour, cell] : page.cells) {
    const size_t start = cell.find_first_not_of(' ');
    if (start != std::string::npos && cell.compare(start, text.size(), text) == 0) return colour;
  }
  return "(no element " + std::string(text) + ")";
}

RunResult RunWithWeb(const Installation& bbs, std::vector<std::string> args, const std::string& web,
                     std::map<std::string, std::optional<std::string>> env = {}) {
  RunOptions options;
  options.args = std::move(args);
  options.env = std::move(env);
  options.env["KORVELIN_HTML"] = web;
  return bbs.Run(options);
}

class WebPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    web_ = bbs_.root() + "/www";
    fs::create_directories(web_);
  }

  std::string Page(const std::string& name) const { return tools::ReadHostFile(web_ + "/" + name); }
  bool HasPage(const std::string& name) const { return fs::exists(web_ + "/" + name); }

  // Chromium is needed for the tests that look at the pages in a browser; CI installs it.
  void RequireChromium() {
    if (!ChromiumPath().empty()) return;
    if (std::getenv("CI") != nullptr) FAIL() << "chromium is not installed";
    GTEST_SKIP() << "chromium is not installed (apt-get install chromium)";
  }

  std::vector<RenderedPage> Render(int frame_width) {
    std::vector<std::string> paths;
    for (const std::string& name : kPages) paths.push_back(web_ + "/" + name);
    return RenderPages(paths, frame_width, bbs_.root());
  }

  Installation bbs_;
  std::string web_;
};

TEST_F(WebPagesTest, WithoutTheVariableNoPageIsWritten) {
  bbs_.Standard({}, 5, 3);
  for (const std::string& value : {std::string(), std::string("(unset)")}) {
    RunOptions options;
    options.args = {"-S"};
    if (value == "(unset)") {
      options.env["KORVELIN_HTML"] = std::nullopt;
    } else {
      options.env["KORVELIN_HTML"] = value;
    }
    ASSERT_EQ(bbs_.Run(options).exit_code, 0);
  }
  for (const auto& entry : fs::recursive_directory_iterator(bbs_.root())) {
    EXPECT_NE(entry.path().extension(), ".HTM") << entry.path();
  }
}

// Every run that writes display files writes the pages beside them: the first run (a new
// database, every list), an update (today's list and the index), and the first call of a new day
// (every list moved on).
TEST_F(WebPagesTest, PagesFollowTheDisplayFilesOfEveryRun) {
  bbs_.Standard({}, 5, 3);
  ASSERT_EQ(RunWithWeb(bbs_, {"-U"}, web_).exit_code, 0);
  for (const std::string& name : kPages) EXPECT_TRUE(HasPage(name)) << name;
  EXPECT_TRUE(
      Contains(Page("KRVTODAY.HTM"), "<title>Today&#39;s Callers to The Sample Board</title>"));

  // Two more calls today: today's page and the index follow, the others are left alone.
  const std::string yesterday_page = Page("KRVDAY1.HTM");
  tools::WriteHostFile(web_ + "/KRVDAY2.HTM", "a page the update leaves alone");
  std::vector<CallerRecord> today = tools::SampleCallers(3, 2);
  today.push_back(MakeCaller(2, "Quentin Later", "Q", "Quebec", 9600, 1500, 1510, 0));
  today.push_back(MakeCaller(1, "Rosa Latest", "R", "Rome", 14400, 1600, 1620, 0));
  bbs_.WriteRecords("TODAY.BBS", today);
  bbs_.SetDateRelative("TODAY.BBS", 0);
  ASSERT_EQ(RunWithWeb(bbs_, {"-U"}, web_).exit_code, 0);
  EXPECT_TRUE(Contains(Page("KRVTODAY.HTM"), "Rosa Latest"));
  EXPECT_TRUE(Contains(Page("INDEX.HTM"), ">5</span>"));
  EXPECT_EQ(Page("KRVDAY2.HTM"), "a page the update leaves alone");
  EXPECT_EQ(Page("KRVDAY1.HTM"), yesterday_page);

  // The next day: yesterday's page now holds what today's did.
  bbs_.WriteRecords("TODAY.BBS",
                    {MakeCaller(3, "Stuart Tomorrow", "S", "Stockholm", 2400, 5, 9, 0)});
  bbs_.SetDateRelative("TODAY.BBS", 1);
  ASSERT_EQ(RunWithWeb(bbs_, {"-U"}, web_).exit_code, 0);
  EXPECT_TRUE(Contains(Page("KRVDAY1.HTM"), "Rosa Latest"));
  EXPECT_TRUE(Contains(Page("KRVTODAY.HTM"), "Stuart Tomorrow"));
  EXPECT_TRUE(Contains(Page("KRVDAY2.HTM"), "<title>"));
  // Nothing of the pages is left aside in the directory.
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(web_)) {
    ++files;
    EXPECT_EQ(entry.path().extension(), ".HTM") << entry.path();
  }
  EXPECT_EQ(files, kPages.size());
}

// KORVELIN_HTML is mapped like the other paths: a drive letter through KORVELIN_DRIVE_X, any
// spelling of its case, and a relative path from the BBS system directory.
TEST_F(WebPagesTest, TheDirectoryIsMappedLikeTheOtherPaths) {
  bbs_.Standard({}, 5, 3);
  fs::create_directories(bbs_.root() + "/drive-w/Pages");
  ASSERT_EQ(
      RunWithWeb(bbs_, {"-S"}, "W:\\PAGES\\", {{"KORVELIN_DRIVE_W", bbs_.root() + "/drive-w"}})
          .exit_code,
      0);
  EXPECT_TRUE(fs::exists(bbs_.root() + "/drive-w/Pages/KRVBEST.HTM"));

  fs::create_directories(bbs_.system_dir() + "/web");
  ASSERT_EQ(RunWithWeb(bbs_, {"-S"}, "web").exit_code, 0);
  EXPECT_TRUE(fs::exists(bbs_.system_dir() + "/web/INDEX.HTM"));
}

TEST_F(WebPagesTest, EveryPageIsValidHtml) {
  if (system("command -v tidy >/dev/null 2>&1") != 0) {
    if (std::getenv("CI") != nullptr) FAIL() << "tidy is not installed";
    GTEST_SKIP() << "tidy is not installed (apt-get install tidy)";
  }
  tools::ConfigOptions options;
  options.bbs_name = "The <Sample> & \"Board\"";
  options.best_day_key = '&';
  bbs_.Standard(options, 40, 12);
  ASSERT_EQ(RunWithWeb(bbs_, {"-U"}, web_).exit_code, 0);
  for (const std::string& name : kPages) {
    RunOptions tidy;
    tidy.args = {"/bin/sh", "-c", "tidy -e -q '" + web_ + "/" + name + "'"};
    const RunResult result = RunProgram(tidy.args, tidy);
    // Tidy 5.6 (Debian 12) knows no attribute of SVG's link element and reports its href as
    // proprietary; anything else it reports, on the chart too, fails the page.
    std::string reports;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
      if (name == "INDEX.HTM" && line.ends_with("Warning: <a> proprietary attribute \"href\""))
        continue;
      reports += line + "\n";
    }
    EXPECT_TRUE(result.exit_code == 0 || (result.exit_code == 1 && reports.empty()))
        << name << ": " << result.exit_code << " " << result.output;
    EXPECT_EQ(reports, "") << name;
  }
}

// What the browser shows is what the BBS shows: every line of each page's text is the line of
// its .ASC file, in the colours of the sysop's colour table; the menu line links the pages; and
// the index lists all eleven with their dates and calls.
TEST_F(WebPagesTest, TheBrowserShowsTheDisplayFiles) {
  RequireChromium();
  tools::ConfigOptions options;
  options.colour_lines = {"Colours of the caller lists:", "NAM=13", "LOC=6", "DID=1", "TIT=10"};
  options.append_menu_line = false;  // the pages carry their menu line of links all the same
  bbs_.Standard(options, 25, 12);
  ASSERT_EQ(RunWithWeb(bbs_, {"-U"}, web_).exit_code, 0);

  const std::vector<RenderedPage> pages = Render(900);
  ASSERT_EQ(pages.size(), kPages.size());
  for (const RenderedPage& page : pages) {
    SCOPED_TRACE(page.name);
    ASSERT_TRUE(page.loaded);
    EXPECT_EQ(page.tags, page.name == "INDEX.HTM"
                             ? "a,body,head,html,meta,pre,rect,span,style,svg,text,title"
                             : "a,body,head,html,meta,pre,span,style,title");
    EXPECT_TRUE(page.handlers.empty());
    if (page.name == "INDEX.HTM") continue;
    const std::string base = page.name.substr(0, page.name.size() - 4);
    const std::vector<std::string> shown =
        ShownLines(tools::ReadHostFile(bbs_.DisplayFile(base + ".ASC")));
    std::vector<std::string> lines = WithoutTrailingEmpty(page.lines);
    ASSERT_EQ(lines.size(), shown.size() + 2);
    for (size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(lines[i], shown[i]) << "line " << i + 1;
    EXPECT_EQ(lines[shown.size()], " ");
    EXPECT_EQ(lines.back(),
              "  [0] Today's Callers, [1-9] Previous Days, [*] Best Day, [E]xplain DidWhat?");
    EXPECT_EQ(page.title, shown[0].substr(shown[0].find_first_not_of(' ')));
    const std::vector<std::pair<std::string, std::string>> menu = {
        {"KRVTODAY.HTM", "[0] Today's Callers"},
        {"INDEX.HTM", "[1-9] Previous Days"},
        {"KRVBEST.HTM", "[*] Best Day"},
        {"INDEX.HTM#didwhat", "[E]xplain DidWhat?"}};
    EXPECT_EQ(page.links, menu);
  }

  const RenderedPage& today = pages[0];
  const std::vector<CallerRecord> calls = tools::SampleCallers(12, 2);
  EXPECT_EQ(ColourOf(today, calls[0].Name.Text()), "rgb(255, 85, 255)");                 // NAM=13
  EXPECT_EQ(ColourOf(today, calls[0].Location.Text().substr(0, 8)), "rgb(170, 85, 0)");  // LOC=6
  EXPECT_EQ(ColourOf(today, "Today's Callers"), "rgb(85, 255, 85)");                     // TIT=10
  EXPECT_EQ(ColourOf(today, "No. Name"), "rgb(255, 255, 255)");  // HEA, the default 15

  const RenderedPage& index = pages.back();
  std::set<std::string> targets;
  for (const auto& [href, text] : index.links) targets.insert(href);
  EXPECT_EQ(targets, std::set<std::string>(kPages.begin(), kPages.end() - 1));
  const std::vector<std::string> index_lines = WithoutTrailingEmpty(index.lines);
  EXPECT_TRUE(Contains(index_lines[6], "[0] Today's Callers"));
  EXPECT_EQ(index_lines[6].substr(index_lines[6].size() - 2), "12");
  EXPECT_EQ(index_lines[7].substr(0, 13), "[1] 1 Day Ago");
  EXPECT_EQ(index_lines[7].substr(index_lines[7].size() - 2), "25");
  EXPECT_EQ(index_lines[16].substr(0, 12), "[*] Best Day");
  EXPECT_EQ(index_lines[index_lines.size() - 2],
            "(O)nline Game/Door, (C)hatted with Sysop/User, (P)aged the Sysop");
}

// The index's chart as the browser draws it: a bar for each of the eleven lists, left to right
// nine days ago to today and then the best day, each as tall as its count of the index's table
// in proportion (a list with no calls a bar of height 0, labelled all the same), labelled with
// its count, its day and month, linked to its list's page, in the colour of the counts; the
// calls of kept-out callers count in neither; on a 360-pixel phone the chart fills the width
// and its labels stay readable.
TEST_F(WebPagesTest, TheIndexChartsTheCallsOfEveryList) {
  RequireChromium();
  tools::ConfigOptions options;
  options.colour_lines = {"LIN=14", "ONT=11"};
  bbs_.Standard(options, 25, 12);
  ASSERT_EQ(RunWithWeb(bbs_, {"-U"}, web_).exit_code, 0);
  // Lists 3 and 5 days back get calls of their own (an import owes the list's files and pages
  // to the next run: the rebuild writes them); two calls of the 3 days back are a mailer's,
  // which KORVELIN.EXC keeps out: the table counts 7 calls shown there, and so does the chart.
  std::vector<CallerRecord> three = tools::SampleCallers(7, 3);
  three.insert(three.begin() + 2, MakeCaller(1, "Mailer Hub", "", "Net", 33600, 800, 801, 0));
  three.push_back(MakeCaller(2, "Mailer Node", "", "Net", 14400, 900, 901, 0));
  bbs_.WriteRecords("THREE.BBS", three);
  tools::WriteHostFile(bbs_.Path("KORVELIN.EXC"), "mailer*\r\n");
  bbs_.WriteRecords("FIVE.BBS", tools::SampleCallers(3, 5));
  ASSERT_EQ(RunWithWeb(bbs_, {"-I3THREE.BBS"}, web_).exit_code, 0);
  ASSERT_EQ(RunWithWeb(bbs_, {"-I5FIVE.BBS"}, web_).exit_code, 0);
  ASSERT_EQ(RunWithWeb(bbs_, {"-S"}, web_).exit_code, 0);

  for (const int width : {900, 360}) {
    SCOPED_TRACE("frame " + std::to_string(width));
    const std::vector<RenderedPage> pages = Render(width);
    const RenderedPage& index = pages.back();
    ASSERT_TRUE(index.loaded);
    EXPECT_TRUE(index.handlers.empty());

    // The table's lines of the index, list 0 to 10: the count closes each, the date before it.
    const std::vector<std::string> lines = WithoutTrailingEmpty(index.lines);
    ASSERT_GE(lines.size(), 17u);
    std::map<std::string, std::pair<int, std::string>> table;  // page: count, date
    for (int number = 0; number <= 10; ++number) {
      const std::string& line = lines[static_cast<size_t>(6 + number)];
      const std::string page = number == 0    ? "KRVTODAY.HTM"
                               : number == 10 ? "KRVBEST.HTM"
                                              : "KRVDAY" + std::to_string(number) + ".HTM";
      table[page] = {std::stoi(line.substr(58)), line.substr(34, 24)};
    }
    EXPECT_EQ(table["KRVTODAY.HTM"].first, 12);
    EXPECT_EQ(table["KRVDAY1.HTM"].first, 25);
    EXPECT_EQ(table["KRVDAY3.HTM"].first, 7);
    EXPECT_EQ(table["KRVDAY5.HTM"].first, 3);
    EXPECT_EQ(table["KRVDAY2.HTM"].first, 0);
    EXPECT_EQ(table["KRVBEST.HTM"].first, 25);

    ASSERT_EQ(index.bars.size(), 11u);
    const std::vector<std::string> order = {
        "KRVDAY9.HTM", "KRVDAY8.HTM", "KRVDAY7.HTM", "KRVDAY6.HTM",  "KRVDAY5.HTM", "KRVDAY4.HTM",
        "KRVDAY3.HTM", "KRVDAY2.HTM", "KRVDAY1.HTM", "KRVTODAY.HTM", "KRVBEST.HTM"};
    const double tallest = index.bars[8].height;  // yesterday's 25, the most
    ASSERT_GT(tallest, 20.0);
    for (size_t at = 0; at < order.size(); ++at) {
      const RenderedBar& bar = index.bars[at];
      SCOPED_TRACE(order[at]);
      EXPECT_EQ(bar.href, order[at]);
      const auto& [count, date] = table[order[at]];
      EXPECT_NEAR(bar.height, tallest * count / 25, 0.6) << count;
      EXPECT_EQ(bar.fill, "rgb(255, 255, 85)");  // LIN=14
      ASSERT_GE(bar.labels.size(), 3u);
      EXPECT_EQ(bar.labels[0], std::to_string(count));
      // "17th December 2026" under the bar as "17" and "Dec".
      EXPECT_EQ(date.substr(0, bar.labels[1].size()), bar.labels[1]) << date;
      EXPECT_FALSE(std::isdigit(static_cast<unsigned char>(date[bar.labels[1].size()]))) << date;
      EXPECT_TRUE(Contains(date, " " + bar.labels[2])) << date;
      const std::vector<std::string>::size_type captions =
          order[at] == "KRVTODAY.HTM" || order[at] == "KRVBEST.HTM" ? 4 : 3;
      EXPECT_EQ(bar.labels.size(), captions);
    }
    EXPECT_EQ(index.bars[9].labels.back(), "today");
    EXPECT_EQ(index.bars[10].labels.back(), "best");

    // The chart fills the frame without widening the page, its smallest label readable.
    EXPECT_LE(index.chart_width, width - 16 + 0.5);
    if (width == 360) {
      EXPECT_GE(index.chart_width, 340.0);
    }
    EXPECT_GE(index.chart_smallest_font, 10.0);
    EXPECT_LE(index.page_scroll_width, index.page_client_width);
  }
  // Nothing is fetched: the chart's only addresses are the pages' own.
  const std::string html = Page("INDEX.HTM");
  EXPECT_FALSE(Contains(html, "src=")) << html;
  EXPECT_FALSE(Contains(html, "http")) << html;
  EXPECT_FALSE(Contains(html, "<script")) << html;
}

// Callers write what they like into their names and locations: the page shows it as text, and
// the browser finds no element, script or handler of theirs.  Control bytes keep the columns.
TEST_F(WebPagesTest, CallerTextNeverBecomesMarkup) {
  RequireChromium();
  bbs_.Standard({}, 2, 0);
  const std::vector<CallerRecord> hostile = {
      MakeCaller(1, "<script>alert(1)</script>", "x", "<img src=x onerror=alert(1)>", 2400, 1, 2,
                 0),
      MakeCaller(2, "</pre><b>Bold</b><pre>", "x", "\"quoted' &amp;", 9600, 3, 4, 0),
      MakeCaller(3, "<a href=\"https://x.example/\">", "x", "<!-- comment", 9600, 5, 6, 0),
      MakeCaller(4,
                 std::string("Esc\x1b[31mRed\x07\x0c\x01"
                             "End"),
                 "x", std::string("Nul\0Here", 8), 9600, 7, 8, 0),
  };
  bbs_.WriteRecords("TODAY.BBS", hostile);
  bbs_.SetDateRelative("TODAY.BBS", 0);
  ASSERT_EQ(RunWithWeb(bbs_, {"-U"}, web_).exit_code, 0);

  const std::vector<RenderedPage> pages = Render(900);
  const RenderedPage& today = pages[0];
  ASSERT_TRUE(today.loaded);
  EXPECT_EQ(today.tags, "a,body,head,html,meta,pre,span,style,title");
  EXPECT_TRUE(today.handlers.empty());
  EXPECT_EQ(today.links.size(), 4u);  // the menu line's, none of a caller's
  const std::vector<std::string> lines = WithoutTrailingEmpty(today.lines);
  ASSERT_EQ(lines.size(), 6u + 4u + 2u);
  EXPECT_EQ(lines[6].substr(4, 24), "<script>alert(1)</script");
  EXPECT_EQ(lines[6].substr(39, 15), "<img src=x oner");
  EXPECT_EQ(lines[7].substr(4, 24), "</pre><b>Bold</b><pre>  ");
  EXPECT_EQ(lines[7].substr(39, 15), "\"quoted' &amp; ");
  EXPECT_EQ(lines[8].substr(4, 24), "<a href=\"https://x.examp");
  // The control bytes are shown as characters, one for each, so the columns stay in place.
  const std::string& line = lines[9];
  for (char c : line) EXPECT_GE(static_cast<unsigned char>(c), 0x20u) << line;
  EXPECT_EQ(line.substr(0, 4), "4   ");
  EXPECT_TRUE(Contains(line, "End")) << line;
  EXPECT_TRUE(Contains(line, "Here")) << line;
  EXPECT_EQ(line.substr(line.size() - 8), "--------");
}

// On a phone the list keeps its lines: the text block scrolls sideways, the page does not.
TEST_F(WebPagesTest, ANarrowScreenScrollsTheListSideways) {
  RequireChromium();
  bbs_.Standard({}, 3, 3);
  ASSERT_EQ(RunWithWeb(bbs_, {"-U"}, web_).exit_code, 0);
  for (const RenderedPage& page : Render(360)) {
    SCOPED_TRACE(page.name);
    ASSERT_TRUE(page.loaded);
    EXPECT_GT(page.block_scroll_width, page.block_client_width);
    EXPECT_LE(page.page_scroll_width, page.page_client_width);
  }
}

// The README shows this screenshot; the test makes sure a page renders to one.
TEST_F(WebPagesTest, APageRendersToAScreenshot) {
  RequireChromium();
  bbs_.Standard({}, 6, 6);
  ASSERT_EQ(RunWithWeb(bbs_, {"-U"}, web_).exit_code, 0);
  const std::string png = bbs_.root() + "/today.png";
  ASSERT_EQ(Screenshot(web_ + "/KRVTODAY.HTM", png, 660, 300, bbs_.root()), 0);
  const std::string bytes = tools::ReadHostFile(png);
  ASSERT_GT(bytes.size(), 24u);
  EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1a\n");
  auto word = [&](size_t at) {
    return (static_cast<unsigned char>(bytes[at]) << 24) |
           (static_cast<unsigned char>(bytes[at + 1]) << 16) |
           (static_cast<unsigned char>(bytes[at + 2]) << 8) |
           static_cast<unsigned char>(bytes[at + 3]);
  };
  EXPECT_EQ(word(16), 660u);
  EXPECT_EQ(word(20), 300u);
}

// A web directory that cannot be written: the calls are stored and the display files written as
// without it, then the run ends with 39, reported and logged; the next run with a good
// directory ends 0.
TEST_F(WebPagesTest, AnUnwritableWebDirectoryEndsWith39AfterTheRestIsDone) {
  bbs_.Standard({}, 5, 3);
  Installation reference;
  reference.Standard({}, 5, 3);
  ASSERT_EQ(reference.Run({"-U"}).exit_code, 0);

  struct Case {
    const char* what;
    std::string web;
  };
  tools::WriteHostFile(bbs_.root() + "/plain-file", "not a directory");
  fs::create_directories(web_ + "/KRVDAY3.HTM");  // a page's name taken by a directory
  for (const Case& c :
       {Case{"missing", bbs_.root() + "/no-such-dir"}, Case{"a file", bbs_.root() + "/plain-file"},
        Case{"a name taken", web_}, Case{"unmapped drive", "Q:\\WWW"}}) {
    SCOPED_TRACE(c.what);
    fs::remove(bbs_.Path("KORVELIN.DAT"));
    fs::remove(bbs_.Path("KORVELIN.IDX"));
    fs::remove(bbs_.Path("KORVELIN.ERR"));
    const RunResult run = RunWithWeb(bbs_, {"-U"}, c.web, {{"KORVELIN_DRIVE_Q", std::nullopt}});
    EXPECT_EQ(run.exit_code, 39) << run.output;
    EXPECT_TRUE(Contains(
        run.output, "Error #39: Error Writing the HTML Caller List Pages (Check KORVELIN_HTML)"))
        << run.output;
    EXPECT_TRUE(Contains(bbs_.Read("KORVELIN.ERR"), "Error #39: "));
    EXPECT_FALSE(bbs_.Exists("KORVELIN.NOW"));
    EXPECT_FALSE(bbs_.Exists("KORVELIN.DA2"));
    EXPECT_EQ(bbs_.Read("KORVELIN.DAT"), reference.Read("KORVELIN.DAT"));
    EXPECT_EQ(bbs_.Read("KORVELIN.IDX"), reference.Read("KORVELIN.IDX"));
    for (const char* name : {"KRVTODAY.ASC", "KRVDAY9.ASL", "KRVBEST.ASC", "KRVDWHAT.ASC"}) {
      EXPECT_EQ(tools::ReadHostFile(bbs_.DisplayFile(name)),
                tools::ReadHostFile(reference.DisplayFile(name)))
          << name;
    }
  }
  // The pages written before the one that failed are in place, the failed one never appeared.
  EXPECT_TRUE(HasPage("KRVDAY9.HTM"));
  EXPECT_FALSE(HasPage("KRVBEST.HTM"));
  EXPECT_TRUE(fs::is_directory(web_ + "/KRVDAY3.HTM"));

  fs::remove(web_ + "/KRVDAY3.HTM");
  EXPECT_EQ(RunWithWeb(bbs_, {"-S"}, web_).exit_code, 0);
  EXPECT_TRUE(HasPage("KRVDAY3.HTM"));
  EXPECT_TRUE(HasPage("INDEX.HTM"));
}

// Pages a run could not write are owed, and a web directory that lacks a page gets them all, by
// the next update even when it has no calls to add: KORVELIN_HTML set for a BBS that has run
// without it, a directory that was missing (then made, empty), and one that was the wrong
// directory (the right one then holding pages that are complete but behind).
TEST_F(WebPagesTest, TheNextUpdateWritesThePagesARunOwes) {
  bbs_.Standard({}, 5, 3);
  auto all_pages = [&]() {
    for (const std::string& name : kPages) {
      if (!HasPage(name)) return "no " + name;
    }
    return std::string("all");
  };
  RunOptions without;
  without.args = {"-U"};
  without.env["KORVELIN_HTML"] = std::nullopt;
  ASSERT_EQ(bbs_.Run(without).exit_code, 0);
  ASSERT_FALSE(HasPage("INDEX.HTM"));
  RunResult run = RunWithWeb(bbs_, {"-U"}, web_);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_TRUE(Contains(run.output, " Writing the HTML Caller List Pages.")) << run.output;
  EXPECT_TRUE(Contains(run.output, "No Callers Added")) << run.output;
  EXPECT_EQ(all_pages(), "all");
  run = RunWithWeb(bbs_, {"-U"}, web_);
  EXPECT_FALSE(Contains(run.output, "HTML")) << "nothing was owed: " << run.output;

  auto add_call = [&](const std::string& name, uint16_t log_on) {
    tools::AppendHostFile(bbs_.Path("TODAY.BBS"),
                          tools::RecordsBytes({MakeCaller(2, name, "X", "Xanten", 9600, log_on,
                                                          static_cast<uint16_t>(log_on + 5), 0)}));
    bbs_.SetDateRelative("TODAY.BBS", 0);
  };
  // The directory gone: the call is stored, the pages are owed; the directory made again,
  // empty, and an update with nothing to add writes all twelve.
  fs::remove_all(web_);
  add_call("Gone Away", 1200);
  ASSERT_EQ(RunWithWeb(bbs_, {"-U"}, web_).exit_code, 39);
  fs::create_directory(web_);
  run = RunWithWeb(bbs_, {"-U"}, web_);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(all_pages(), "all");
  EXPECT_TRUE(Contains(Page("KRVTODAY.HTM"), "Gone Away"));
  EXPECT_FALSE(bbs_.Exists("KORVELIN.OWE"));

  // The wrong directory for one run: every page is owed (the status report says so), and the
  // next run pays the debt in the right one although no page is missing there.
  add_call("Wrong Turn", 1300);
  ASSERT_EQ(RunWithWeb(bbs_, {"-U"}, bbs_.root() + "/no-such-dir").exit_code, 39);
  EXPECT_TRUE(Contains(bbs_.Read("KORVELIN.OWE"), "KRVTODAY.HTM\r\n"));
  EXPECT_TRUE(Contains(bbs_.Read("KORVELIN.OWE"), "INDEX.HTM\r\n"));
  const RunResult status = bbs_.Run({"--status"});
  EXPECT_TRUE(Contains(status.output, "Web pages owed")) << status.output;
  ASSERT_EQ(all_pages(), "all");
  ASSERT_FALSE(Contains(Page("KRVTODAY.HTM"), "Wrong Turn"));
  run = RunWithWeb(bbs_, {"-U"}, web_);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_TRUE(Contains(Page("KRVTODAY.HTM"), "Wrong Turn"));
  EXPECT_TRUE(Contains(Page("INDEX.HTM"), ">5</span>"));
  EXPECT_FALSE(bbs_.Exists("KORVELIN.OWE"));

  // Pages owed to a web site that a later run does not have: that run owes none.
  add_call("No Site", 1400);
  ASSERT_EQ(RunWithWeb(bbs_, {"-U"}, bbs_.root() + "/no-such-dir").exit_code, 39);
  ASSERT_TRUE(bbs_.Exists("KORVELIN.OWE"));
  EXPECT_EQ(bbs_.Run(without).exit_code, 0);
  EXPECT_FALSE(bbs_.Exists("KORVELIN.OWE"));
}

// The watcher's updates carry KORVELIN_HTML on: each writes the pages, and one whose pages fail
// is reported with 39 while the watcher goes on.
TEST_F(WebPagesTest, TheWatchersUpdatesWriteThePages) {
  tools::ConfigOptions options;
  options.in_use_timeout = 1;
  bbs_.Standard(options, 4, 2);
  RunOptions watch;
  watch.args = {"--watch"};
  watch.env["KORVELIN_HTML"] = web_;
  auto watcher = bbs_.Start(watch);
  auto next_line = [&]() {
    const size_t seen = watcher->lines().size();
    if (!watcher->WaitForLines(seen + 1, 20)) return "(none: " + watcher->errors() + ")";
    return watcher->lines()[seen];
  };
  EXPECT_TRUE(Contains(next_line(), "Database Created"));
  EXPECT_TRUE(HasPage("INDEX.HTM"));

  tools::AppendHostFile(
      bbs_.Path("TODAY.BBS"),
      tools::RecordsBytes({MakeCaller(2, "Watched Caller", "W", "Wales", 9600, 1000, 1010, 0)}));
  EXPECT_TRUE(Contains(next_line(), "1 Caller Added"));
  EXPECT_TRUE(Contains(Page("KRVTODAY.HTM"), "Watched Caller"));

  fs::remove_all(web_);
  tools::AppendHostFile(
      bbs_.Path("TODAY.BBS"),
      tools::RecordsBytes({MakeCaller(1, "Second Caller", "S", "Spain", 9600, 1100, 1110, 0)}));
  EXPECT_TRUE(Contains(next_line(), "Error #39: "));
  EXPECT_EQ(ListNames(bbs_, kTodaySlot).back(), "Second Caller");
  EXPECT_EQ(watcher->Stop(SIGTERM, 20), 0) << watcher->errors();
}

}  // namespace
}  // namespace korvelin::e2e
