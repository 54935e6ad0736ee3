// A value of the command line or of KORVELIN.CFG that the program reads as something other than
// what was written: the run goes on as it always did with it, and says on the screen and in
// KORVELIN.ERR what it took.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/checks.h"
#include "tests/e2e/harness.h"
#include "tools/bbs_files.h"

namespace korvelin::e2e {
namespace {

// The third lines of the notes in KORVELIN.ERR.
std::vector<std::string> LoggedNotes(const Installation& bbs) {
  std::vector<std::string> notes;
  if (!bbs.Exists("KORVELIN.ERR")) return notes;
  const std::string log = bbs.Read("KORVELIN.ERR");
  for (size_t at = 0; (at = log.find(" Note on ", at)) != std::string::npos;) {
    for (int line = 0; line < 2; ++line) at = log.find("\r\n", at) + 2;
    notes.push_back(log.substr(at, log.find("\r\n", at) - at));
  }
  return notes;
}

TEST(ValuesTakenTest, EachValueReadAsAnotherIsNamed) {
  const struct {
    const char* label;
    std::vector<std::string> args;
    std::function<void(Installation&, RunOptions&)> prepare;
    std::string screen;  // the status line, after its marker
    std::string note;    // the log's note
    std::function<void(const Installation&, const RunResult&)> went_on;
  } cases[] = {
      {"a node that is no number",
       {"-U", "-Nabc"},
       nullptr,
       " Node -Nabc is No Number: Node 1 Taken.",
       "Note           : -Nabc is no number: node 1 taken",
       nullptr},
      {"a node above the last",
       {"-U", "-N999"},
       nullptr,
       " Node -N999 is Not Between 1 and 250: Node 250 Taken.",
       "Note           : -N999 is not between 1 and 250: node 250 taken",
       nullptr},
      {"TASK that is no number",
       {"-U"},
       [](Installation&, RunOptions& run) { run.env["TASK"] = "two"; },
       " Node TASK=two is No Number: Node 1 Taken.",
       "Note           : TASK=two is no number: node 1 taken",
       nullptr},
      {"a list that is no number",
       {"-Eabc"},
       nullptr,
       " Caller List 'abc' is No Number: Today's List (0) Taken.",
       "Note           : the caller list 'abc' is no list number: today's list (0) taken",
       [](const Installation& bbs, const RunResult&) {
         EXPECT_TRUE(bbs.Exists("KRVTODAY.BBS"));  // today's list exported, as it always was
       }},
      {"a date that is no date",
       {"-D31/02/26"},
       nullptr,
       "' is No Date: the Best Day Keeps ",
       "Note           : the date '31/02/26' is no date (ddmmyy or dd/mm/yy): the best day keeps ",
       [](const Installation&, const RunResult& r) {
         EXPECT_TRUE(Contains(r.output, "Caller List Dates Reset.")) << r.output;
       }},
      {"a time-out that is no number",
       {"-U"},
       [](Installation& bbs, RunOptions&) {
         std::string config = bbs.Read("KORVELIN.CFG");
         const size_t line6 = [&] {
           size_t at = 0;
           for (int line = 1; line < 6; ++line) at = config.find("\r\n", at) + 2;
           return at;
         }();
         config.replace(line6, config.find("\r\n", line6) - line6, "abc");
         tools::WriteHostFile(bbs.Path("KORVELIN.CFG"), config);
       },
       " KORVELIN.CFG Time-Out 'abc' Read as 1 Second.",
       "Note           : KORVELIN.CFG line 6, the in-use time-out 'abc', read as 1 second",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Installation bbs;
    bbs.Standard();
    ASSERT_EQ(bbs.Run({"-U"}).exit_code, 0);
    RunOptions run;
    run.args = c.args;
    if (c.prepare) c.prepare(bbs, run);
    const RunResult r = bbs.Run(run);
    // The run goes on as specified, and says what it took.
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(Contains(r.output, "Finished.")) << r.output;
    EXPECT_TRUE(Contains(r.output, c.screen)) << r.output;
    const std::vector<std::string> notes = LoggedNotes(bbs);
    ASSERT_EQ(notes.size(), 1u) << bbs.Read("KORVELIN.ERR");
    EXPECT_TRUE(notes[0].starts_with(c.note)) << notes[0];
    if (c.went_on) c.went_on(bbs, r);
  }
}

// Values that say what is taken get no note.
TEST(ValuesTakenTest, ValuesReadAsWrittenAreNotNoted) {
  Installation bbs;
  bbs.Standard();
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-U"}, {"-U", "-N3"}, {"-U", "/N250"}, {"-E4"}, {"-EALL"}, {"-D251293"}, {"-D"}}) {
    const RunResult r = bbs.Run(args);
    EXPECT_EQ(r.exit_code, 0) << args[0] << r.output;
  }
  EXPECT_EQ(LoggedNotes(bbs), std::vector<std::string>{});
}

}  // namespace
}  // namespace korvelin::e2e
