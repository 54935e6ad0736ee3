/*
 * Renders finished pages in headless Chromium and returns what the browser made of them, as data
 * or as a picture. For data, the pages are put into the frames of one probe page, whose script
 * writes a line-by-line report into its own text; Chromium dumps that document, and the report is
 * cut out and parsed into one record per page. Both ways start the browser through the same
 * helper, with a new profile each time. The probe, the dump and the error log have fixed names in
 * the work directory, so a later run there overwrites them.
 */
#include "tests/e2e/browser.h"

#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "tests/e2e/harness.h"
#include "tools/bbs_files.h"

namespace korvelin::e2e {

namespace fs = std::filesystem;

namespace {

// Reads every page's DOM once the frames have loaded and writes it, percent-encoded, into the
// probe's own text, which --dump-dom then prints.  The pages themselves carry no script.
constexpr const char* kProbeScript = R"(
function enc(s) { return encodeURIComponent(s); }
window.addEventListener('load', function () {
  var out = [];
  document.querySelectorAll('iframe').forEach(function (f) {
    out.push('PAGE ' + enc(f.getAttribute('data-name')));
    var d = f.contentDocument, w = f.contentWindow;
    var pre = d && d.querySelector('pre');
    if (!pre) return;
    out.push('LOADED');
    out.push('TITLE ' + enc(d.title));
    d.querySelectorAll('pre').forEach(function (block) {
      block.textContent.replace(/\n$/, '').split('\n').forEach(function (l) {
        out.push('LINE ' + enc(l));
      });
    });
    d.querySelectorAll('span[class]').forEach(function (s) {
      out.push('CELL ' + enc(w.getComputedStyle(s).color) + ' ' + enc(s.textContent));
    });
    d.querySelectorAll('a').forEach(function (a) {
      out.push('LINK ' + enc(a.getAttribute('href')) + ' ' + enc(a.textContent));
    });
    var tags = {};
    d.querySelectorAll('*').forEach(function (e) {
      tags[e.tagName.toLowerCase()] = 1;
      for (var i = 0; i < e.attributes.length; i++) {
        if (/^on/i.test(e.attributes[i].name)) out.push('HANDLER ' + enc(e.tagName));
      }
    });
    out.push('TAGS ' + Object.keys(tags).sort().join(','));
    d.querySelectorAll('svg a').forEach(function (a) {
      var bar = a.querySelector('rect');
      var labels = [];
      a.querySelectorAll('text').forEach(function (t) { labels.push(enc(t.textContent)); });
      out.push('BAR ' + enc(a.getAttribute('href')) + ' ' +
               (bar ? bar.getBoundingClientRect().height : -1) + ' ' +
               enc(bar ? w.getComputedStyle(bar).fill : '') + ' ' + labels.join(','));
    });
    var chart = d.querySelector('svg');
    if (chart) {
      var smallest = 1e9;
      chart.querySelectorAll('text').forEach(function (t) {
        smallest = Math.min(smallest, t.getBoundingClientRect().height);
      });
      out.push('CHART ' + chart.getBoundingClientRect().width + ' ' + smallest);
    }
    out.push('WIDTHS ' + pre.scrollWidth + ' ' + pre.clientWidth + ' ' +
             d.documentElement.scrollWidth + ' ' + d.documentElement.clientWidth);
  });
  document.getElementById('out').textContent = 'BEGIN\n' + out.join('\n') + '\nEND';
});
)";

// Makes one shell word of any text. Within single quotes only the quote itself is special, so each
// one closes the word, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The path is made absolute because a file URL has no directory to start from. Bytes outside the
// plain set are percent-encoded one by one, so "a b" ends in "a%20b".
std::string FileUrl(const std::string& path) {
  std::string url = "file://";
  for (const char byte : fs::absolute(path).string()) {
    // isalnum is undefined for negative values, and a char above 0x7F may be negative.
    const auto c = static_cast<unsigned char>(byte);
    if (isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.') {
      url += static_cast<char>(c);
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 15];
    }
  }
  return url;
}

// Undoes the script's encodeURIComponent byte by byte, which gives UTF-8 text. A percent sign with
// fewer than two characters after it is kept as it is.
std::string PercentDecoded(const std::string& text) {
  std::string decoded;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      decoded += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

// Runs Chromium headless with a fresh profile, its standard output into `out_file`.
int RunChromium(const std::vector<std::string>& args, const std::string& work_dir,
                const std::string& out_file) {
  // The counter gives each run of this process its own profile directory, so no run begins with
  // the cache or settings of an earlier one.
  static int runs = 0;
  const std::string profile = work_dir + "/chromium-profile-" + std::to_string(++runs);
  // With exec the shell becomes Chromium instead of waiting for it as a parent.
  std::string command = "exec " + Quoted(ChromiumPath());
  // The sandbox cannot start as root (CI runs as root); users never run it so.
  std::vector<std::string> all = {"--headless",
                                  "--disable-gpu",
                                  "--disable-quic",
                                  "--no-first-run",
                                  "--disable-background-networking",
                                  "--disable-component-update",
                                  "--disable-sync",
                                  "--user-data-dir=" + profile};
  if (geteuid() == 0) all.push_back("--no-sandbox");
  all.insert(all.end(), args.begin(), args.end());
  for (const std::string& arg : all) command += " " + Quoted(arg);
  // The redirections are what the shell is needed for. The error log is started anew by each run,
  // so it tells of the last one only.
  command += " >" + Quoted(out_file) + " 2>" + Quoted(work_dir + "/chromium-errors.txt");
  RunOptions options;
  options.args = {"/bin/sh", "-c", command};
  options.cwd = work_dir;
  options.timeout_seconds = 120;
  const RunResult result = RunProgram(options.args, options);
  // The error_code overload does not throw when the profile cannot be fully deleted, so a failed
  // clean-up does not replace the browser's result.
  std::error_code ignored;
  fs::remove_all(profile, ignored);
  // A time-out becomes -1, so that callers treating any code but 0 as failure need no case for it.
  return result.timed_out ? -1 : result.exit_code;
}

}  // namespace

// Returns the first of the usual paths that this user may execute, or an empty text when there is
// none.
std::string ChromiumPath() {
  for (const char* candidate : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
    if (access(candidate, X_OK) == 0) return candidate;
  }
  return std::string();
}

// The records come in the order of `paths`: the script visits the frames in document order and
// writes a PAGE line for each, even for one without a pre block. Such a page gets no LOADED line
// and no further data. Throws when the browser fails or leaves no report.
std::vector<RenderedPage> RenderPages(const std::vector<std::string>& paths, int frame_width,
                                      const std::string& work_dir) {
  std::string probe =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>probe</title></head><body>"
      "<pre id=\"out\"></pre>\n";
  // All pages share one probe, so the browser starts once however many there are. The frame width
  // is the width each page is laid out in, and so what its overflow is measured against.
  for (const std::string& path : paths) {
    probe += "<iframe style=\"width:" + std::to_string(frame_width) +
             "px;height:900px;border:0\" data-name=\"" + fs::path(path).filename().string() +
             "\" src=\"" + FileUrl(path) + "\"></iframe>\n";
  }
  probe += "<script>" + std::string(kProbeScript) + "</script></body></html>\n";
  const std::string probe_path = work_dir + "/probe.html";
  tools::WriteHostFile(probe_path, probe);

  const std::string dom_path = work_dir + "/probe-dom.html";
  // Chromium treats file pages as foreign to one another; without the file access switch the
  // script could not read the documents in the frames.
  const int code = RunChromium(
      {"--allow-file-access-from-files", "--dump-dom", FileUrl(probe_path)}, work_dir, dom_path);
  const std::string dom = tools::ReadHostFile(dom_path);
  // The dump also holds the script's source, but there the marks are followed or preceded by a
  // backslash and an n, not by a real line break, so only the finished report matches.
  const size_t begin = dom.find("BEGIN\n"), end = dom.find("\nEND");
  // An exit code of 0 is not enough: a dump without both marks means that the script never
  // finished its report.
  if (code != 0 || begin == std::string::npos || end == std::string::npos || end < begin) {
    throw std::runtime_error("Chromium ended " + std::to_string(code) + " without the probe's " +
                             "report: " + tools::ReadHostFile(work_dir + "/chromium-errors.txt"));
  }

  std::vector<RenderedPage> pages;
  // Six is the length of "BEGIN\n", which is skipped at the start and taken off the length.
  std::istringstream report(dom.substr(begin + 6, end - begin - 6));
  for (std::string line; std::getline(report, line);) {
    // Texts are encoded, so a plain space can only separate fields. "LINK a.htm Day%203" splits
    // into the kind LINK, the first field "a.htm" and the second "Day 3"; decoding before
    // splitting would break the second apart.
    const std::string kind = line.substr(0, line.find(' '));
    const std::string rest = line.size() > kind.size() ? line.substr(kind.size() + 1) : "";
    const std::string first = PercentDecoded(rest.substr(0, rest.find(' ')));
    const std::string second =
        rest.find(' ') == std::string::npos ? "" : PercentDecoded(rest.substr(rest.find(' ') + 1));
    if (kind == "PAGE") {
      pages.emplace_back();
      pages.back().name = first;
      continue;
    }
    // What follows a PAGE line belongs to that page; a line before the first one has no owner and
    // is dropped.
    if (pages.empty()) continue;
    RenderedPage& page = pages.back();
    if (kind == "LOADED") page.loaded = true;
    if (kind == "TITLE") page.title = first;
    // A blank line of the page arrives as "LINE " with nothing after it and is kept as an empty
    // text, so line numbers still agree with the page.
    if (kind == "LINE") page.lines.push_back(first);
    if (kind == "CELL") page.cells.emplace_back(first, second);
    if (kind == "LINK") page.links.emplace_back(first, second);
    // The script joins the tag names with commas, sorted and not encoded, so they are taken over
    // undecoded.
    if (kind == "TAGS") page.tags = rest;
    if (kind == "HANDLER") page.handlers.push_back(first);
    if (kind == "BAR") {
      std::istringstream fields(rest);
      std::string href, height, fill, labels;
      fields >> href >> height >> fill >> labels;
      // A link in the chart without a rect is reported with height -1.
      RenderedBar bar{PercentDecoded(href), std::stod(height), PercentDecoded(fill), {}};
      // The labels are split at the commas before they are decoded, because a comma within a label
      // arrives as %2C.
      std::istringstream each(labels);
      for (std::string label; std::getline(each, label, ',');)
        bar.labels.push_back(PercentDecoded(label));
      page.bars.push_back(bar);
    }
    if (kind == "CHART") {
      std::istringstream fields(rest);
      // The second number is the least height of a text in the chart; it stays at the script's
      // start value of 1e9 when the chart has no text.
      fields >> page.chart_width >> page.chart_smallest_font;
    }
    if (kind == "WIDTHS") {
      std::istringstream widths(rest);
      // The order must be that of the script's WIDTHS line: the page's first pre block, then the
      // whole document. A scroll width above its client width means that the content is wider than
      // its space.
      widths >> page.block_scroll_width >> page.block_client_width >> page.page_scroll_width >>
          page.page_client_width;
    }
  }
  return pages;
}

// Opens the page directly instead of in a probe frame, so the window size sets its layout. Returns
// Chromium's exit code, or -1 after a time-out, and does not check that the picture was written.
int Screenshot(const std::string& path, const std::string& png, int width, int height,
               const std::string& work_dir) {
  return RunChromium(
      {"--hide-scrollbars", "--window-size=" + std::to_string(width) + "," + std::to_string(height),
       "--screenshot=" + png, FileUrl(path)},
      work_dir, work_dir + "/screenshot-output.txt");
}

}  // namespace korvelin::e2e
