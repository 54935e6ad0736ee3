#pragma once

#include <string>
#include <vector>

// Headless Chromium for the tests of the web pages: pages loaded from disk, the rendered DOM read
// back through a probe page, screenshots.  No network, no profile but a fresh one of the test's.

namespace korvelin::e2e {

/// A bar of a page's chart as rendered: the link it sits in, its rendered height in pixels, its
/// computed fill, and the texts of its labels in order.
struct RenderedBar {
  std::string href;
  double height = -1;
  std::string fill;
  std::vector<std::string> labels;
};

/// What the browser rendered of one page: every line of its text blocks, every coloured element
/// (its computed colour, "rgb(r, g, b)", and its text), every link, the tags used and the
/// elements carrying event handlers, the widths of the first text block and of the page, and
/// the bars of its chart with the chart's rendered width and its smallest label's font size.
struct RenderedPage {
  std::string name;
  bool loaded = false;
  std::string title;
  std::vector<std::string> lines;
  std::vector<std::pair<std::string, std::string>> cells;  // colour, text
  std::vector<std::pair<std::string, std::string>> links;  // href, text
  std::string tags;                                        // sorted, comma-separated
  std::vector<std::string> handlers;                       // tags with an on... attribute
  int block_scroll_width = 0, block_client_width = 0;
  int page_scroll_width = 0, page_client_width = 0;
  std::vector<RenderedBar> bars;
  double chart_width = 0, chart_smallest_font = 0;
};

/// The path of Chromium, or empty when it is not installed.
std::string ChromiumPath();

/// Loads the pages `paths` (host paths) side by side, each in a frame `frame_width` pixels
/// wide, and reads what the browser rendered.  Throws when the browser fails.
std::vector<RenderedPage> RenderPages(const std::vector<std::string>& paths, int frame_width,
                                      const std::string& work_dir);

/// Takes a screenshot of the page at `path` into `png` (width x height pixels).  Returns the
/// browser's exit code.
int Screenshot(const std::string& path, const std::string& png, int width, int height,
               const std::string& work_dir);

}  // namespace korvelin::e2e
