/*
 * Checks the judging of health facts and the two monitoring outputs. The cases start from Healthy,
 * an installation without problems, and change just the facts they are about, so a verdict can be
 * traced to its cause. One table compares checks and severities, a second looks for phrases in the
 * causes and remedies, and the later tests compare the plugin line and pick lines out of the
 * Prometheus text. Nothing is read from disk or clock: the times are constants.
 */
#include "driver/health.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "support/text.h"

namespace korvelin {
namespace {

// The fixed present of the tests. Healthy's record lies 60 seconds before it, which gives the
// "60s" and the 1767487202 expected further down.
constexpr int64_t kNow = 1767487262;

// A healthy installation: the last update ended well and added a call a minute ago.
HealthFacts Healthy() {
  // What is not set here keeps the default of HealthFacts: no error entry, nothing owed, no list
  // ahead, no backups, the lock free. Cases build on that, so a changed default or value here can
  // alter verdicts all over the tables. Both directories have far more room than they need, 100
  // MiB against 1 MiB and 64 KiB.
  HealthFacts facts;
  facts.Now = kNow;
  facts.Today = {4, 1, 2027};
  facts.RecordState = HealthRecordState::kPresent;
  facts.Record.Last.Mode = RunMode::Update;
  facts.Record.Last.CallsAdded = 1;
  facts.Record.Last.Time = kNow - 60;
  facts.Record.LastGoodUpdate = kNow - 60;
  facts.Record.LastChange = kNow - 60;
  facts.LastRunStamp = facts.LastChangeStamp = {{4, 1, 2027}, {0, 40, 2}};
  facts.TodayFileAge = 61;
  facts.Spaces = {{"System directory", "/bbs", true, 100 << 20, 1 << 20},
                  {"Display directory", "/bbs/txt", true, 100 << 20, 64 << 10}};
  return facts;
}

// Turns the last run into a failed one with an error code. The mode stays Update unless the case
// changes it, and FailedSinceChange stays 0; a case that wants another kind of end must set it
// after this call.
void Failed(HealthFacts& facts, int code, uint32_t in_a_row) {
  facts.Record.Last.Kind = RunEnded::Kind::kErrorCode;
  facts.Record.Last.Code = code;
  facts.Record.Last.CallsAdded = 0;
  facts.Record.FailedInARow = in_a_row;
}

using Judged = std::vector<std::pair<HealthCheck, Severity>>;

// The whole list is compared, so a missing verdict, an extra one or a wrong order fails the case.
TEST(HealthTest, VerdictsOfTheFacts) {
  constexpr auto kWarning = Severity::kWarning;
  constexpr auto kCritical = Severity::kCritical;
  struct Case {
    const char* what;
    std::function<void(HealthFacts&)> facts;
    Judged verdicts;
  };
  const std::vector<Case> cases = {
      {"healthy", [](HealthFacts&) {}, {}},
      {"no record yet (an installation before its first run)",
       [](HealthFacts& f) { f.RecordState = HealthRecordState::kAbsent; },
       {}},
      {"a damaged record",
       [](HealthFacts& f) { f.RecordState = HealthRecordState::kDamaged; },
       {{HealthCheck::kHealthRecordDamaged, kWarning}}},
      {"the last run failed once",
       [](HealthFacts& f) { Failed(f, 30, 1); },
       {{HealthCheck::kLastRunFailed, kWarning}}},
      {"the last runs failed in a row",
       [](HealthFacts& f) { Failed(f, 31, 2); },
       {{HealthCheck::kLastRunFailed, kCritical}}},
      {"a failure the record cannot show (no record)",
       [](HealthFacts& f) {
         // The record's fields tell of five failures, but its state is absent: JudgeHealth must
         // not look at them.
         Failed(f, 30, 5);
         f.RecordState = HealthRecordState::kAbsent;
       },
       {}},
      {"an error logged after the last change",
       [](HealthFacts& f) {
         // One second after the change at 00:40:02, the smallest step by which an error counts as
         // later.
         f.LastErrorStamp = LocalStamp{{4, 1, 2027}, {0, 40, 3}};
         f.LastErrorLine = "Error #21: Error Reading KORVELIN.DAT";
       },
       {{HealthCheck::kErrorAfterLastChange, kWarning}}},
      {"an error logged the same second as the last change",
       [](HealthFacts& f) {
         // Equal stamps compare as 0, and only a later error counts.
         f.LastErrorStamp = LocalStamp{{4, 1, 2027}, {0, 40, 2}};
       },
       {}},
      {"an error logged the day before",
       [](HealthFacts& f) {
         // The time of day is later than 00:40:02 but the day is earlier, so the day has to
         // decide.
         f.LastErrorStamp = LocalStamp{{3, 1, 2027}, {23, 59, 59}};
       },
       {}},
      {"an error logged after a record that never saw a change",
       [](HealthFacts& f) {
         // LastChangeStamp still holds 00:40:02, and the error is a second later. With LastChange
         // at 0 that stamp stands for no change and must not be compared.
         f.Record.LastChange = 0;
         f.LastErrorStamp = LocalStamp{{4, 1, 2027}, {0, 40, 3}};
       },
       {}},
      {"a failed run since the last change, the same second as it",
       [](HealthFacts& f) {
         // The stamps are equal and prove nothing, so the verdict comes from the count of failed
         // runs alone.
         f.Record.FailedSinceChange = 1;
         f.LastErrorStamp = LocalStamp{{4, 1, 2027}, {0, 40, 2}};
       },
       {{HealthCheck::kErrorAfterLastChange, kWarning}}},
      {"a failed run since the record began, its log entry lost",
       [](HealthFacts& f) {
         // No error stamp is set, which takes JudgeHealth through both substitute phrases: the
         // error the log could not take, and "the record began".
         f.Record.FailedSinceChange = 2;
         f.Record.LastChange = 0;
       },
       {{HealthCheck::kErrorAfterLastChange, kWarning}}},
      {"the failed run's error is the failure's verdict alone",
       [](HealthFacts& f) {
         // The error is later than the last change and would give kErrorAfterLastChange, were the
         // last run not a failed one that reports it already.
         Failed(f, 27, 1);
         f.LastErrorStamp = LocalStamp{{4, 1, 2027}, {0, 40, 3}};
       },
       {{HealthCheck::kLastRunFailed, kWarning}}},
      {"calls not in the lists",
       [](HealthFacts& f) {
         f.CallsNotInLists = 3;
         // Exactly at the limit, where the calls count as waiting too long; the next case stays
         // one second below it.
         f.TodayFileAge = kCallsWaitSeconds;
       },
       {{HealthCheck::kCallsNotInLists, kCritical}}},
      {"calls that have just come",
       [](HealthFacts& f) {
         f.CallsNotInLists = 3;
         f.TodayFileAge = kCallsWaitSeconds - 1;
       },
       {}},
      {"calls that a run at work is adding",
       [](HealthFacts& f) {
         f.CallsNotInLists = 3;
         // Ten times the limit, so that only RunAtWork can be what keeps the verdict away.
         f.TodayFileAge = kCallsWaitSeconds * 10;
         f.RunAtWork = true;
       },
       {}},
      {"display files and pages owed",
       [](HealthFacts& f) {
         // The last run was an update and the lock is free, so nothing excuses either debt.
         f.DisplayFilesOwed = 2;
         f.PagesOwed = 1;
       },
       {{HealthCheck::kDisplayFilesOwed, kWarning}, {HealthCheck::kPagesOwed, kWarning}}},
      {"display files an import leaves to the next run",
       [](HealthFacts& f) {
         // An import that ended well excuses files and pages alike.
         f.Record.Last.Mode = RunMode::Import;
         f.DisplayFilesOwed = 1;
         f.PagesOwed = 1;
       },
       {}},
      {"display files of a run cut off, its lock left over",
       [](HealthFacts& f) {
         // The lock alone is set here and RunAtWork alone in the next case, as either must be
         // enough to excuse the debt.
         f.DisplayFilesOwed = 1;
         f.LockFree = false;
       },
       {}},
      {"display files of a run cut off, its append unfinished",
       [](HealthFacts& f) {
         f.DisplayFilesOwed = 1;
         f.RunAtWork = true;
       },
       {}},
      {"display files a failed import leaves",
       [](HealthFacts& f) {
         // The mode is Import as above, but the run failed, so the excuse for imports does not
         // hold and both verdicts appear.
         Failed(f, 35, 1);
         f.Record.Last.Mode = RunMode::Import;
         f.DisplayFilesOwed = 1;
       },
       {{HealthCheck::kLastRunFailed, kWarning}, {HealthCheck::kDisplayFilesOwed, kWarning}}},
      {"a list dated after today",
       [](HealthFacts& f) {
         // List 0 is chosen because a test for "greater than 0" would miss it.
         f.FutureListNumber = 0;
         f.FutureListDate = {6, 1, 2027};
       },
       {{HealthCheck::kListAfterToday, kCritical}}},
      {"little room in the display directory",
       [](HealthFacts& f) { f.Spaces[1].Free = f.Spaces[1].Needed - 1; },
       {{HealthCheck::kLowSpace, kCritical}}},
      {"just the room needed", [](HealthFacts& f) { f.Spaces[0].Free = f.Spaces[0].Needed; }, {}},
      {"free space the host cannot tell",
       [](HealthFacts& f) {
         // Free is 0 and would be too little if Known were not asked first.
         f.Spaces[0].Known = false;
         f.Spaces[0].Free = 0;
       },
       {}},
      {"backups left by a failed run",
       [](HealthFacts& f) {
         // KeptBackups is unset and the lock free, so the backups count as left behind, next to
         // the verdict on the failure itself.
         Failed(f, 27, 1);
         f.BackupsPresent = true;
       },
       {{HealthCheck::kLastRunFailed, kWarning}, {HealthCheck::kBackupsLeft, kWarning}}},
      {"backups kept by -B",
       [](HealthFacts& f) {
         f.BackupsPresent = true;
         f.Record.Last.KeptBackups = true;
       },
       {}},
      {"backups of the run at work (or of a dead run that the next takes over)",
       [](HealthFacts& f) {
         // The lock alone keeps the verdict away: while it is not free, the backups may belong to
         // its holder.
         f.BackupsPresent = true;
         f.LockFree = false;
       },
       {}},
      {"everything at once, in the order of the checks",
       [](HealthFacts& f) {
         // Three failures pass the critical limit of 2, and 3600 seconds the wait of 300. Both
         // directories are short, so kLowSpace is expected twice.
         Failed(f, 24, 3);
         f.CallsNotInLists = 1;
         f.TodayFileAge = 3600;
         f.DisplayFilesOwed = 1;
         f.FutureListNumber = 3;
         f.Spaces[0].Free = 0;
         f.Spaces[1].Free = 0;
       },
       {{HealthCheck::kLastRunFailed, kCritical},
        {HealthCheck::kCallsNotInLists, kCritical},
        {HealthCheck::kDisplayFilesOwed, kWarning},
        {HealthCheck::kListAfterToday, kCritical},
        {HealthCheck::kLowSpace, kCritical},
        {HealthCheck::kLowSpace, kCritical}}},
  };
  for (const Case& c : cases) {
    // Made anew for each case, so the changes of one do not reach the next.
    HealthFacts facts = Healthy();
    c.facts(facts);
    Judged judged;
    for (const Verdict& verdict : JudgeHealth(facts)) {
      judged.emplace_back(verdict.Check, verdict.Level);
      // Here the wording need only be present; the next test looks at what it says.
      EXPECT_FALSE(verdict.Text.empty()) << c.what;
      EXPECT_FALSE(verdict.ToDo.empty()) << c.what;
      EXPECT_FALSE(verdict.What.empty()) << c.what;
    }
    EXPECT_EQ(judged, c.verdicts) << c.what;
  }
}

// Each verdict names the cause and what to do, with the facts' own numbers and names.
TEST(HealthTest, VerdictsNameTheCauseAndWhatToDo) {
  struct Case {
    const char* what;
    std::function<void(HealthFacts&)> facts;
    std::vector<std::string> says;
  };
  const std::vector<Case> cases = {
      {"failed runs",
       [](HealthFacts& f) {
         // Expects the plural, the count of runs and the detail in brackets in one sentence. The
         // "-U" comes from the Update mode that Healthy sets.
         Failed(f, 30, 3);
         f.Record.Last.Detail = "YESTER.BBS: No such file or directory";
       },
       {"korvelin -U failed on 04/01/27 At 00:40:02, Error #30: Error Reading YESTER.BBS "
        "(YESTER.BBS: No such file or directory), the last 3 runs in a row\n",
        "copy TODAY.BBS to YESTER.BBS"}},
      {"a run-time error",
       [](HealthFacts& f) {
         // Failed sets the kind to an error code, so the kind is changed after it. The phrase
         // looked for runs across the line feed from cause to remedy and so proves that the
         // general advice follows, not that of an error code.
         Failed(f, 101, 1);
         f.Record.Last.Kind = RunEnded::Kind::kRunTimeError;
       },
       {"Run-Time Error (101) Occurred\nsee KORVELIN.ERR"}},
      {"a read-only system directory",
       [](HealthFacts& f) { Failed(f, 31, 1); },
       {"Error #31: ", "not read-only"}},
      {"calls",
       [](HealthFacts& f) {
         // One call checks the singular, and 3600 seconds have to come out as 60 minutes.
         f.CallsNotInLists = 1;
         f.TodayFileAge = 3600;
       },
       {"TODAY.BBS holds 1 call that the lists lack, written 60 min ago", "korvelin --watch"}},
      {"a list ahead",
       [](HealthFacts& f) {
         f.FutureListNumber = 1;
         f.FutureListDate = {6, 1, 2027};
       },
       {"list 1 is dated 06/01/27, after today (04/01/27)", "korvelin -D"}},
      {"space",
       [](HealthFacts& f) { f.Spaces[1].Free = 1000; },
       {"1 KiB free in /bbs/txt, less than the 64 KiB the next roll-over writes there"}},
      {"an error logged",
       [](HealthFacts& f) {
         // The single digits of 9:05:07 show that the stamp pads hours, minutes and seconds to two
         // places.
         f.LastErrorStamp = LocalStamp{{4, 1, 2027}, {9, 5, 7}};
         f.LastErrorLine = "Error #21: Error Reading KORVELIN.DAT";
       },
       {"Error #21: Error Reading KORVELIN.DAT logged on 04/01/27 At 09:05:07, after the last "
        "run that changed the database (04/01/27 At 00:40:02)"}},
      {"failed runs since a change",
       [](HealthFacts& f) {
         // The same stamp as in the case before, but with a count the sentence must end in "2 runs
         // failed since" in place of "after".
         f.Record.FailedSinceChange = 2;
         f.LastErrorStamp = LocalStamp{{4, 1, 2027}, {9, 5, 7}};
         f.LastErrorLine = "Error #34: Invalid Caller List";
       },
       {"Error #34: Invalid Caller List logged on 04/01/27 At 09:05:07, 2 runs failed since the "
        "last run that changed the database (04/01/27 At 00:40:02)"}},
  };
  for (const Case& c : cases) {
    HealthFacts facts = Healthy();
    c.facts(facts);
    std::string texts;
    for (const Verdict& verdict : JudgeHealth(facts)) {
      // Cause and remedy each end in a line feed, which lets a phrase be anchored to the end of
      // one and the start of the other.
      texts += verdict.Text + "\n" + verdict.ToDo + "\n";
    }
    for (const std::string& said : c.says) {
      EXPECT_NE(texts.find(said), std::string::npos) << c.what << ": " << said << "\n" << texts;
    }
  }
}

// The two stamps lie one second apart across a year's end, where comparing day, month or time
// before the year would give the wrong order.
TEST(HealthTest, StampsCompareByDayThenTime) {
  const LocalStamp midnight{{1, 1, 2027}, {0, 0, 0}};
  const LocalStamp before{{31, 12, 2026}, {23, 59, 59}};
  EXPECT_EQ(CompareStamps(before, midnight), -1);
  EXPECT_EQ(CompareStamps(midnight, before), 1);
  EXPECT_EQ(CompareStamps(midnight, midnight), 0);
  EXPECT_EQ(StampText(before), "31/12/26 At 23:59:59");
}

}  // namespace
}  // namespace korvelin

namespace korvelin {
namespace {

// The level is set by hand and need not agree with the facts, since the output functions print it
// as given. The quotes in the directory are there to be escaped in the Prometheus label.
HealthSummary Summary(Severity level) {
  HealthSummary summary;
  summary.Level = level;
  summary.SystemDirectory = "/srv/bbs \"one\"";
  summary.Facts = Healthy();
  summary.Facts.CallsToday = 7;
  return summary;
}

TEST(MonitoringTest, PluginLineAndExitCode) {
  struct Case {
    Severity level;
    std::vector<std::string> needs;
    std::string first;
    std::string line;
    int exit_code;
  };
  // Shared by the three cases, because they differ only in level, needs and first problem, none of
  // which reaches the perfdata.
  const std::string perfdata =
      " | calls_today=7 calls_not_in_lists=0 display_files_owed=0 web_pages_owed=0 failed_runs=0 "
      "seconds_since_good_update=60s";
  const Case cases[] = {
      {Severity::kOk, {}, "", "KORVELIN OK - all is well, 7 calls today" + perfdata, 0},
      {Severity::kWarning,
       {"the display files"},
       "Display files: 1 file | 2\nmore",
       "KORVELIN WARNING - needs the sysop: the display files; Display files: 1 file / 2 more" +
           perfdata,
       1},
      {Severity::kCritical,
       {"the failing runs", "disk space"},
       "Last run: x",
       "KORVELIN CRITICAL - needs the sysop: the failing runs, disk space; Last run: x" + perfdata,
       2},
  };
  // The warning case has a "|" and a line feed in its problem text; they must come out as "/" and
  // a blank, or the perfdata would begin too early and the line break in two.
  for (const Case& c : cases) {
    HealthSummary summary = Summary(c.level);
    summary.Needs = c.needs;
    summary.FirstProblem = c.first;
    EXPECT_EQ(PluginLine(summary), c.line);
    EXPECT_EQ(PluginExitCode(c.level), c.exit_code);
  }
  EXPECT_EQ(PluginExitCode(Severity::kUnknown), 3);
  // No good update recorded: the seconds are unknown.
  HealthSummary summary = Summary(Severity::kOk);
  // LastGoodUpdate keeps its value, so the "U" shows that the record's state is asked before its
  // fields.
  summary.Facts.RecordState = HealthRecordState::kAbsent;
  EXPECT_NE(PluginLine(summary).find(" seconds_since_good_update=U"), std::string::npos);
}

TEST(MonitoringTest, PrometheusTextHasEveryMetricWithHelpAndType) {
  HealthSummary summary = Summary(Severity::kCritical);
  summary.Facts.CallsNotInLists = 3;
  // The verdicts are judged from facts of their own with an old TODAY.BBS, as Healthy's age of 61
  // seconds would give none. PrometheusText takes the problem samples from this list and does not
  // judge summary.Facts itself.
  summary.Verdicts = JudgeHealth([] {
    HealthFacts facts = Healthy();
    facts.CallsNotInLists = 3;
    facts.TodayFileAge = 3600;
    return facts;
  }());
  const std::string text = PrometheusText(summary);
  // The values follow from the facts: critical is 2, 1767487262 less 60 is 1767487202, 100 MiB is
  // 104857600 bytes and 1 MiB is 1048576. A check that found nothing is expected with a 0, not
  // left out.
  for (const std::string& line :
       {std::string("# HELP korvelin_health "), std::string("# TYPE korvelin_health gauge\n"),
        std::string("korvelin_health{system_directory=\"/srv/bbs \\\"one\\\"\"} 2\n"),
        std::string("korvelin_problem{check=\"calls_not_in_lists\"} 1\n"),
        std::string("korvelin_problem{check=\"last_run_failed\"} 0\n"),
        std::string("korvelin_calls_today 7\n"), std::string("korvelin_calls_not_in_lists 3\n"),
        std::string("korvelin_last_good_update_timestamp_seconds 1767487202\n"),
        std::string("korvelin_free_bytes{directory=\"/bbs/txt\"} 104857600\n"),
        std::string("korvelin_needed_bytes{directory=\"/bbs\"} 1048576\n")}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
  // Every sample's metric has its HELP and TYPE before it, once.
  std::string current;
  size_t at = 0;
  // Relies on the text ending in a line feed. Without one, find would return npos, `at` would wrap
  // round to 0 and the loop would start over without end.
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.starts_with("# TYPE ")) {
      // The name begins after the 7 characters of "# TYPE " and ends at the next blank; it holds
      // for the samples up to the next TYPE line.
      current = line.substr(7, line.find(' ', 7) - 7);
      continue;
    }
    if (line.starts_with("#")) continue;
    // A sample's name ends at "{" when it has labels and at the blank before the value when it has
    // none.
    const std::string name = line.substr(0, line.find_first_of("{ "));
    EXPECT_EQ(name, current) << line;
  }
}

}  // namespace
}  // namespace korvelin
