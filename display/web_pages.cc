#include "display/web_pages.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "config/program_config.h"
#include "display/display_files.h"
#include "display/list_lines.h"
#include "display/list_records.h"
#include "platform/console.h"
#include "platform/dos_errors.h"
#include "platform/host_path.h"
#include "platform/process.h"
#include "support/dates.h"
#include "support/file_access.h"
#include "support/in_use_check.h"
#include "support/program_file_names.h"
#include "support/run_state.h"
#include "support/termination.h"
#include "support/text.h"

// A page is one <pre> block, line for line the .ASC file without its form feed: the rules are
// the box characters of the .ASC (as UTF-8), every line and every field of a caller line is an
// element in its colour of the colour table, and the 16 PC colours are classes of one inline
// style sheet on black.  The block scrolls sideways on a narrow screen instead of breaking
// lines, so the columns stay as the BBS shows them.  No script, nothing fetched.

namespace korvelin {

namespace {

// The lines are those of the display files: centred in the screen width.
constexpr char kAscRule = '\xC4';

// Pages are written to their file in pieces of about this size, so a list of thousands of
// calls is never built whole in memory.
constexpr size_t kPieceSize = 64 * 1024;

// The 16 PC text colours, on black.
constexpr const char* kStyleSheet =
    "html{background:#000}"
    "body{margin:0;padding:8px;background:#000;color:#aaa}"
    "pre{margin:0;font:15px/1.25 \"DejaVu Sans Mono\",Menlo,Consolas,\"Liberation Mono\","
    "monospace;overflow-x:auto}"
    "a{color:inherit}"
    "svg{display:block;max-width:640px;margin:12px 0;fill:currentColor;font:14px \"DejaVu Sans "
    "Mono\",Menlo,Consolas,\"Liberation Mono\",monospace;text-anchor:middle}"
    ".c0{color:#000}.c1{color:#00a}.c2{color:#0a0}.c3{color:#0aa}"
    ".c4{color:#a00}.c5{color:#a0a}.c6{color:#a50}.c7{color:#aaa}"
    ".c8{color:#555}.c9{color:#55f}.c10{color:#5f5}.c11{color:#5ff}"
    ".c12{color:#f55}.c13{color:#f5f}.c14{color:#ff5}.c15{color:#fff}";

// The bytes that are the same in CP437 and in HTML text: printable ASCII but markup.
constexpr std::array<bool, 256> kGoesOutAsItIs = [] {
  std::array<bool, 256> plain{};
  for (size_t byte = 0x20; byte < 0x7F; ++byte) plain[byte] = true;
  for (const char markup : {'<', '>', '&', '"', '\''}) {
    plain[static_cast<unsigned char>(markup)] = false;
  }
  return plain;
}();

// The opening of an element in each of the 16 colours.
constexpr std::array<std::string_view, 16> kColourSpans = {
    "<span class=\"c0\">",  "<span class=\"c1\">",  "<span class=\"c2\">",  "<span class=\"c3\">",
    "<span class=\"c4\">",  "<span class=\"c5\">",  "<span class=\"c6\">",  "<span class=\"c7\">",
    "<span class=\"c8\">",  "<span class=\"c9\">",  "<span class=\"c10\">", "<span class=\"c11\">",
    "<span class=\"c12\">", "<span class=\"c13\">", "<span class=\"c14\">", "<span class=\"c15\">"};

void OpenSpan(std::string& html, ColourKey key) {
  html += kColourSpans[Settings().ColourTable[key] & 0x0F];
}

// One line of the page in one colour.
void AppendColouredLine(std::string& html, ColourKey key, std::string_view cp437) {
  OpenSpan(html, key);
  AppendHtmlText(html, cp437);
  html += "</span>\n";
}

// A link whose text is CP437 text; the target is one of our own page names.
void AppendLink(std::string& html, std::string_view target, std::string_view cp437) {
  html += "<a href=\"";
  html += target;
  html += "\">";
  AppendHtmlText(html, cp437);
  html += "</a>";
}

// From the doctype to the opening of the block.
std::string PageHead(std::string_view title) {
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<meta name=\"generator\" content=\"";
  AppendHtmlText(html, ProgramTitle());
  html += "\">\n<title>";
  AppendHtmlText(html, title);
  html += "</title>\n<style>";
  html += kStyleSheet;
  html += "</style>\n</head>\n<body>\n<pre>\n";
  return html;
}

constexpr std::string_view kPageTail = "</pre>\n</body>\n</html>\n";

// The title, its rule, the program's title and a blank line: lines 2 to 5 of a display file.
void AppendTitleLines(std::string& html, std::string_view title) {
  AppendColouredLine(html, TIT, CentreText(title, kScreenWidth));
  const auto rule_width = static_cast<uint8_t>(std::min<size_t>(title.size(), kMaxText));
  AppendColouredLine(html, TUN, CentreText(RepeatChar(rule_width, kAscRule), kScreenWidth));
  AppendColouredLine(html, COP, CentreText(CopyrightLine(), kScreenWidth));
  html += " \n";
}

// The page of a list number (0 today, 1..9 days ago, 10 the best day), for the index.
std::string PageOfListNumber(int number) { return WebPageName(ListSlot(number)); }

// The title of the index page.
std::string IndexTitle() { return "Recent Callers to " + Settings().BbsName; }

// The class of a key's colour of the colour table, for the chart's shapes and labels, which
// take it as their fill (currentColor).
std::string ColourClass(ColourKey key) {
  return "c" + NumberToText(Settings().ColourTable[key] & 0x0F);
}

// The chart of the index: the calls of the nine days back and today, oldest first, then the
// best day apart on the right, one bar each on a common baseline, the tallest list's bar
// kChartBarArea high and the others in proportion (a list with no calls has a bar of height 0).
// Above each bar its count, below it the day and month of its date, and "today" or "best"
// under the two that need it; each bar and its labels link to the list's page.  A viewBox at
// the page's full width keeps the labels readable on a 360-pixel phone.  Only numbers, dates
// and our own page names go in.
constexpr std::string_view kChartTitle = "Calls of the last ten days and the best day";
constexpr int kChartSlotWidth = 40;
constexpr int kChartBarWidth = 28;
constexpr int kChartBestGap = 16;
constexpr int kChartTop = 22;
constexpr int kChartBarArea = 120;
constexpr int kChartBaseline = kChartTop + kChartBarArea;
constexpr int kChartWidth = kListSlots * kChartSlotWidth + kChartBestGap;
constexpr int kChartHeight = kChartBaseline + 54;

// A length of the chart, to two decimals: "12", "40.5", "33.33".
std::string ChartLength(double value) {
  const auto hundredths = static_cast<int32_t>(value * 100 + 0.5);
  std::string text = NumberToText(hundredths / 100);
  if (const int32_t rest = hundredths % 100; rest != 0) {
    text += '.';
    text += static_cast<char>('0' + rest / 10);
    if (rest % 10 != 0) text += static_cast<char>('0' + rest % 10);
  }
  return text;
}

void AppendChartText(std::string& html, double x, int y, ColourKey key, std::string_view text) {
  html += "<text x=\"" + ChartLength(x) + "\" y=\"" + NumberToText(y) + "\" class=\"" +
          ColourClass(key) + "\">";
  AppendHtmlText(html, text);
  html += "</text>";
}

void AppendChart(std::string& html, const ListIndex& index,
                 const std::array<int32_t, kListSlots>& counts) {
  const int32_t most = *std::max_element(counts.begin(), counts.end());
  html += "<svg viewBox=\"0 0 " + NumberToText(kChartWidth) + " " + NumberToText(kChartHeight) +
          "\" width=\"100%\" role=\"img\" aria-label=\"";
  AppendHtmlText(html, kChartTitle);
  html += "\">\n<title>";
  AppendHtmlText(html, kChartTitle);
  html += "</title>\n<rect x=\"0\" y=\"" + NumberToText(kChartBaseline) + "\" width=\"" +
          NumberToText(kChartWidth) + "\" height=\"1\" class=\"" + ColourClass(HUN) + "\"/>\n";
  // Left to right: 9 days ago .. 1 day ago, today, then the best day.
  for (int position = 0; position < kListSlots; ++position) {
    const int number = position < kListSlots - 1 ? kListSlots - 2 - position : kListSlots - 1;
    const int slot = ListSlot(number);
    const int32_t count = counts[static_cast<size_t>(number)];
    const double height = most == 0 ? 0.0 : static_cast<double>(count) * kChartBarArea / most;
    const int left = position * kChartSlotWidth + (number == kListSlots - 1 ? kChartBestGap : 0);
    const double middle = left + kChartSlotWidth / 2.0;
    const Date date = EntryDate(index[slot]);
    html += "<a href=\"" + WebPageName(slot) + "\"><title>";
    AppendHtmlText(html,
                   LongDate(date) + ": " + NumberToText(count) + (count == 1 ? " call" : " calls"));
    html += "</title><rect x=\"" + ChartLength(middle - kChartBarWidth / 2.0) + "\" y=\"" +
            ChartLength(kChartBaseline - height) + "\" width=\"" + NumberToText(kChartBarWidth) +
            "\" height=\"" + ChartLength(height) + "\" class=\"" + ColourClass(LIN) + "\"/>";
    AppendChartText(html, middle, static_cast<int>(kChartBaseline - height) - 6, LIN,
                    NumberToText(count));
    AppendChartText(html, middle, kChartBaseline + 17, ONT, NumberToText(date.day));
    AppendChartText(html, middle, kChartBaseline + 33, ONT, MonthName(date.month, false));
    if (slot == kTodaySlot) AppendChartText(html, middle, kChartBaseline + 49, NAM, "today");
    if (slot == kBestSlot) AppendChartText(html, middle, kChartBaseline + 49, NAM, "best");
    html += "</a>\n";
  }
  html += "</svg>\n";
}

}  // namespace

std::string WebPageName(int slot) { return ListBaseName(slot) + kWebPageExtension; }

void AppendHtmlText(std::string& html, std::string_view cp437) {
  // Runs of printable ASCII go out as they are, in one piece: caller lines are mostly that.
  size_t plain = 0;
  for (size_t at = 0; at < cp437.size(); ++at) {
    const char c = cp437[at];
    const auto byte = static_cast<unsigned char>(c);
    if (kGoesOutAsItIs[byte]) continue;
    html.append(cp437.data() + plain, at - plain);
    plain = at + 1;
    switch (c) {
      case '<': html += "&lt;"; break;
      case '>': html += "&gt;"; break;
      case '&': html += "&amp;"; break;
      case '"': html += "&quot;"; break;
      case '\'': html += "&#39;"; break;
      case '\0': html += ' '; break;  // the PC shows NUL as a blank
      default: html += platform::Cp437ToUtf8(byte);
    }
  }
  html.append(cp437.data() + plain, cp437.size() - plain);
}

std::string ListPageStart(int slot, const ListIndexEntry& entry) {
  const std::string title = ListTitle(slot, entry, ShowsCalls(entry));
  std::string html = PageHead(title);
  AppendTitleLines(html, title);
  AppendColouredLine(html, HEA, ColumnHeader());
  AppendColouredLine(html, HUN, RepeatChar(kScreenWidth, kAscRule));
  return html;
}

void AppendCallerRow(std::string& html, uint32_t number, const uint8_t* record, bool use_aliases) {
  char fields[kCallerLineWidth];
  FormatCallerFields(fields, number, record, DatabaseForm(), use_aliases);
  size_t at = 0;
  for (size_t field = 0; field < kCallerFieldWidths.size(); ++field) {
    OpenSpan(html, kCallerFieldColours[field]);
    AppendHtmlText(html, std::string_view(fields + at, kCallerFieldWidths[field]));
    html += "</span>";
    at += kCallerFieldWidths[field];
  }
  html += '\n';
}

std::string ListPageEnd() {
  // The menu line of the display files, centred as there, each of its choices a link.  The web
  // has no BBS menu around the page, so the line is there whether or not the display files
  // carry it.
  const char key = Settings().BestDayKey;
  const std::string menu = MenuLine(key);
  const std::string best = std::string("[") + key + "] Best Day";
  const std::array<std::pair<std::string_view, std::string>, 4> choices = {{
      {"[0] Today's Callers", WebPageName(kTodaySlot)},
      {"[1-9] Previous Days", std::string(kWebIndexName)},
      {best, WebPageName(kBestSlot)},
      {"[E]xplain DidWhat?", std::string(kWebIndexName) + "#didwhat"},
  }};
  std::string html = " \n";
  OpenSpan(html, CMD);
  const std::string centred = CentreText(menu, kScreenWidth);
  AppendHtmlText(html, std::string_view(centred).substr(0, centred.size() - menu.size()));
  size_t at = 0;
  for (const auto& [text, target] : choices) {
    const size_t found = menu.find(text, at);
    if (found == std::string::npos) continue;
    AppendHtmlText(html, std::string_view(menu).substr(at, found - at));
    AppendLink(html, target, text);
    at = found + text.size();
  }
  AppendHtmlText(html, std::string_view(menu).substr(at));
  html += "</span>\n";
  html += kPageTail;
  return html;
}

std::string IndexPage(const ListIndex& index) {
  const std::string title = IndexTitle();
  std::string html = PageHead(title);
  AppendTitleLines(html, title);
  AppendColouredLine(html, HEA, PadRight("List", 34) + PadRight("Date", 24) + "Callers");
  AppendColouredLine(html, HUN, RepeatChar(kScreenWidth, kAscRule));
  // The calls shown of each list (those of kept-out callers not counted), by list number: the
  // table and the chart show the same counts.
  std::array<int32_t, kListSlots> counts{};
  for (int number = 0; number < kListSlots; ++number) {
    counts[static_cast<size_t>(number)] = static_cast<int32_t>(ShownCount(index[ListSlot(number)]));
  }
  for (int number = 0; number < kListSlots; ++number) {
    const int slot = ListSlot(number);
    const ListIndexEntry& entry = index[slot];
    std::string key, name;
    if (slot == kTodaySlot) {
      key = "[0]";
      name = "Today's Callers";
    } else if (slot == kBestSlot) {
      key = std::string("[") + Settings().BestDayKey + "]";
      name = "Best Day";
    } else {
      key = "[" + NumberToText(number) + "]";
      name = DaysAgoText(number);
    }
    OpenSpan(html, CAL);
    AppendHtmlText(html, PadRight(key, 4));
    html += "</span>";
    OpenSpan(html, NAM);
    AppendLink(html, PageOfListNumber(number), name);
    AppendHtmlText(html, PadRight("", static_cast<uint8_t>(30 - name.size())));
    html += "</span>";
    OpenSpan(html, ONT);
    AppendHtmlText(html, PadRight(LongDate(EntryDate(entry)), 24));
    html += "</span>";
    OpenSpan(html, LIN);
    AppendHtmlText(html, NumberToText(counts[static_cast<size_t>(number)]));
    html += "</span>\n";
  }
  // The chart between the table and the explanation, outside the text blocks.
  html += "</pre>\n";
  AppendChart(html, index, counts);
  html += "<pre>\n";
  OpenSpan(html, DWH);
  html += "<span id=\"didwhat\">";
  AppendHtmlText(html, kDidWhatFileLines[0]);
  html += "</span>\n";
  for (size_t line = 1; line < kDidWhatFileLines.size(); ++line) {
    AppendHtmlText(html, kDidWhatFileLines[line]);
    html += '\n';
  }
  html += "</span>";
  html += kPageTail;
  return html;
}

std::string WebDirectoryFromEnvironment(const std::string& system_path) {
  std::string directory = platform::GetEnvironment(kWebDirectoryVariable);
  if (directory.empty()) return directory;
  const bool rooted =
      directory[0] == '/' || directory[0] == '\\' || (directory.size() >= 2 && directory[1] == ':');
  const char last = directory.back();
  if (last != '/' && last != '\\')
    directory += directory.find('/') != std::string::npos ? '/' : '\\';
  if (!rooted) directory = system_path + directory;
  NameDirectory(directory, kWebDirectoryVariable);
  return directory;
}

int WebPages::HoldDirectory() const {
  if (directory_.empty()) return platform::kErrPathNotFound;
  platform::HeldDirectory held;
  return platform::HoldDirectory(directory_, platform::DirectoryLink::kFollowed, &held);
}

void WebPages::Fail(int error) {
  failed_ = true;
  failure_ = DetailOfLastFailure();
  if (error == platform::kErrPathNotFound || error == platform::kErrBadDrive) {
    failure_.Hint = "the web directory does not exist";
  }
}

bool WebPages::AnyPageMissing() const {
  if (directory_.empty()) return false;
  if (HoldDirectory() != platform::kOk) return true;
  if (!FileExists(directory_ + std::string(kWebIndexName))) return true;
  for (int slot = 0; slot < kListSlots; ++slot) {
    if (!FileExists(directory_ + WebPageName(slot))) return true;
  }
  return false;
}

// Writes a page whose pieces `produce` hands to its `put`, into the web directory, aside and
// renamed into place.  A failure is remembered for the end of the run and the page's old file
// stays as it was.  False when the page was not written.
template <typename Produce>
bool WebPages::WritePage(const std::string& name, Produce produce) {
  if (failed_) return false;
  // Never through the path when the directory cannot be held: a run that keeps root's rights
  // would follow whatever was put there since.
  if (const int held = HoldDirectory(); held != platform::kOk) {
    Fail(held);
    return false;
  }
  TextFile page(directory_ + name);
  int error = OpenTextFile(page, OpenAction::CreateEmpty);
  auto put = [&](std::string& piece, bool last) {
    if (error == 0 && (last || piece.size() >= kPieceSize)) {
      error = page.Write(piece);
      piece.clear();
    }
  };
  if (error == 0) produce(put);
  // Closing commits the page: flushed, then renamed over the old one, while the run's lock is
  // still its own.
  if (error == 0) {
    CheckInUseLockInDisplayDirectory();
    error = page.Close();
  }
  if (error != 0) Fail(error);
  return error == 0;
}

void WebPages::WriteListPage(int slot, const ListIndexEntry& entry) {
  if (directory_.empty()) return;
  const bool written = WritePage(WebPageName(slot), [&](auto&& put) {
    std::string html = ListPageStart(slot, entry);
    if (entry.Count != 0) {
      const bool use_aliases = Run().UseAliases;
      ForEachListRecord(entry, [&](uint32_t number, const uint8_t* record) {
        AppendCallerRow(html, number, record, use_aliases);
        put(html, false);
      });
    }
    html += ListPageEnd();
    put(html, true);
  });
  const auto bit = static_cast<size_t>(slot);
  written_.Lists.set(bit, written);
  not_written_.Lists.set(bit, !written);
}

void WebPages::WriteIndexPage(const ListIndex& index) {
  if (directory_.empty()) return;
  const bool written = WritePage(std::string(kWebIndexName), [&](auto&& put) {
    std::string html = IndexPage(index);
    put(html, true);
  });
  written_.Index = written;
  not_written_.Index = !written;
}

}  // namespace korvelin
