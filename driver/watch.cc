#include "driver/watch.h"

#include <algorithm>
#include <memory>

#include "config/bbs_system.h"
#include "config/excluded_callers.h"
#include "platform/console.h"
#include "platform/host_path.h"
#include "platform/process.h"
#include "platform/watch.h"
#include "support/bbs_file_names.h"
#include "support/console_output.h"
#include "support/dates.h"
#include "support/termination.h"
#include "support/text.h"

namespace korvelin {

namespace {

/// How long a running update may finish after a stop request before it is asked to stop too
/// (an update normally takes milliseconds; one waiting for another node's lock may not).
constexpr int kStopGraceMilliseconds = 5000;
bool ReadInterval(std::string_view text, int* seconds) {
  if (text.empty() || text.size() > 4 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  *seconds = std::stoi(std::string(text));
  return *seconds >= 1 && *seconds <= kMaxPollSeconds;
}

// The progress marker that opens a status line, as the console writes it: character 254 on
// its own, or its glyph in UTF-8.
std::string_view WithoutMarker(std::string_view line) {
  for (std::string_view marker : {std::string_view("\xE2\x96\xA0"), std::string_view("\xFE")}) {
    if (line.starts_with(marker)) return line.substr(marker.size());
  }
  return {};
}

// "<n> Callers Added to the Caller List Database." and its form for one call.
std::optional<uint32_t> CallersAdded(std::string_view text) {
  if (text == " 1 Caller Added to the Caller List Database.") return 1;
  constexpr std::string_view kTail = " Callers Added to the Caller List Database.";
  if (!text.starts_with(' ') || !text.ends_with(kTail)) return std::nullopt;
  int64_t count = 0;
  if (!TextToNumber(text.substr(1, text.size() - 1 - kTail.size()), &count) || count < 0) {
    return std::nullopt;
  }
  return static_cast<uint32_t>(count);
}

std::string Counted(uint32_t count, std::string_view one, std::string_view many) {
  return NumberToText(static_cast<int32_t>(count)) + " " + std::string(count == 1 ? one : many);
}

std::string Stamp() { return TodayText(true, true, "/", 2) + " " + NowText(2); }

}  // namespace

std::optional<WatchOptions> ParseWatchOptions(const std::vector<std::string>& parameters,
                                              std::string* error) {
  WatchOptions options;
  for (size_t i = 0; i < parameters.size(); ++i) {
    const std::string& parameter = parameters[i];
    const std::string upper = UpperCaseText(parameter);
    if (upper == "-A" || upper == "/A" || upper == "-B" || upper == "/B" ||
        upper.starts_with("-N") || upper.starts_with("/N")) {
      options.UpdateOptions.push_back(parameter);
    } else if (parameter == "--interval" || parameter.starts_with("--interval=")) {
      std::string value;
      if (parameter == "--interval") {
        if (i + 1 < parameters.size()) value = parameters[++i];
      } else {
        value = parameter.substr(std::string_view("--interval=").size());
      }
      if (!ReadInterval(value, &options.PollSeconds)) {
        *error = "--interval takes a number of seconds from 1 to " + NumberToText(kMaxPollSeconds) +
                 ", not \"" + value + "\"";
        return std::nullopt;
      }
    } else {
      *error = "unknown option \"" + parameter +
               "\" (the watcher takes -A, -B, -N<node> and --interval=<seconds>)";
      return std::nullopt;
    }
  }
  return options;
}

std::string Cp437FromUtf8(std::string_view utf8) {
  std::string cp437;
  for (size_t at = 0; at < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[at]);
    const size_t length = lead < 0x80                   ? 1
                          : lead >= 0xC2 && lead < 0xE0 ? 2
                          : lead >= 0xE0 && lead < 0xF0 ? 3
                          : lead >= 0xF0 && lead < 0xF5 ? 4
                                                        : 0;
    char32_t character = length == 1 ? lead : lead & (0x7F >> length);
    bool whole = length > 0 && at + length <= utf8.size();
    for (size_t i = 1; whole && i < length; ++i) {
      const auto next = static_cast<unsigned char>(utf8[at + i]);
      whole = (next & 0xC0) == 0x80;
      character = (character << 6) | (next & 0x3F);
    }
    // Overlong forms and surrogates are no characters.
    whole = whole && !(length == 3 && character < 0x800) && !(length == 4 && character < 0x10000) &&
            !(character >= 0xD800 && character < 0xE000) && character < 0x110000;
    int byte = whole ? platform::Cp437FromUnicode(character) : -1;
    // The pictures of the control range and of 0x7F stand for their bytes too.
    for (int control = 1; byte < 0 && whole && character >= 0x80 && control <= 0x7F; ++control) {
      if (platform::Cp437Glyph(static_cast<unsigned char>(control)) == character) byte = control;
    }
    cp437 += byte >= 0 ? static_cast<char>(byte) : '?';
    at += whole ? length : 1;
  }
  return cp437;
}

void LineSplitter::Add(std::string_view piece) {
  for (char c : piece) {
    if (c == '\n') {
      line_(partial_);
      partial_.clear();
    } else if (c != '\r' && partial_.size() < kMaxLine) {
      partial_ += c;
    }
  }
}

void LineSplitter::Finish() {
  if (partial_.empty()) return;
  line_(partial_);
  partial_.clear();
}

void UpdateReport::AddOutput(std::string_view piece) { lines_.Add(piece); }

void UpdateReport::AddLine(std::string_view line) {
  // The error report of a failed run is written without the marker.
  if (line.starts_with("Error #")) {
    error_line_ = std::string(line);
    return;
  }
  if (line == "Run-time error occurred") {
    run_time_error_ = true;
    return;
  }
  // Status lines open with the marker; a caller's name only ever follows " Adding ", so no
  // caller can write a line that reads as one of these.
  const std::string_view text = WithoutMarker(line);
  const std::string title = " " + ProgramTitle();
  if (text == title + " Initialisation Complete.") {
    created_ = true;
  } else if (text == " Repairing the Caller List Database Index from its Markers.") {
    repaired_ = true;
  } else if (text == title + " Maintenance Completed.") {
    new_day_ = true;
  } else if (text == " The Caller List Database is Fully up to Date - No Callers Added.") {
    added_ = 0;
  } else if (text.starts_with(" Skipping Update of ")) {
    ++skipped_;
  } else if (text == " KORVELIN.NOW Was Left by a Run That Died - Taken Over.") {
    dead_lock_taken_over_ = true;
  } else if (text.starts_with(" " + std::string(kExcludedCallersFileName) + " ")) {
    // A KORVELIN.EXC disregarded or with a line passed over: the journal says where to look.
    excluded_callers_warned_ = true;
  } else if (const std::optional<uint32_t> added = CallersAdded(text)) {
    added_ = added;
  }
}

UpdateOutcome UpdateReport::Outcome(int exit_code, int signal) {
  lines_.Finish();
  constexpr JournalPriority kFailed = JournalPriority::kError;
  if (signal != 0) return {"Update Ended by Signal " + NumberToText(signal), kFailed};
  if (exit_code != 0) {
    if (error_line_) return {*error_line_, kFailed};
    if (run_time_error_) return {FailureLine(RunEnded::Kind::kRunTimeError, exit_code), kFailed};
    return {"Update Ended with Exit Code " + NumberToText(exit_code), kFailed};
  }
  std::vector<std::string> parts;
  if (created_) parts.emplace_back("Database Created");
  if (repaired_) parts.emplace_back("Index Repaired");
  if (new_day_) parts.emplace_back("New Day");
  if (!added_ || *added_ == 0) {
    parts.emplace_back("No Callers Added");
  } else {
    parts.push_back(Counted(*added_, "Caller Added", "Callers Added"));
  }
  if (skipped_ > 0) {
    parts.push_back(Counted(skipped_, "Display File Skipped", "Display Files Skipped") +
                    " (in use)");
  }
  if (dead_lock_taken_over_) parts.emplace_back("KORVELIN.NOW of a Run That Died Taken Over");
  if (excluded_callers_warned_) {
    parts.push_back(std::string(kExcludedCallersFileName) + " Needs a Look (KORVELIN.ERR)");
  }
  UpdateOutcome outcome;
  for (const std::string& part : parts) outcome.text += (outcome.text.empty() ? "" : ", ") + part;
  if (skipped_ > 0 || dead_lock_taken_over_ || excluded_callers_warned_) {
    outcome.priority = JournalPriority::kWarning;
  }
  return outcome;
}

void UpdateSchedule::Changed(int64_t now) {
  if (first_ < 0) first_ = now;
  last_ = now;
}

int64_t UpdateSchedule::WaitMilliseconds(int64_t now) const {
  if (first_ < 0) return -1;
  const int64_t due = std::min(last_ + kQuietMilliseconds, first_ + kLatestMilliseconds);
  return std::max<int64_t>(due - now, 0);
}

std::string LineFor(bool journal, JournalPriority priority, std::string_view line) {
  if (!journal) return std::string(line);
  return "<" + NumberToText(static_cast<int>(priority)) + ">" + std::string(line);
}

std::string WatchLine(const std::string& stamp, int node, const UpdateOutcome& outcome,
                      bool journal) {
  const std::string line = "Node " + NumberToText(node) + ": " + outcome.text;
  return journal ? LineFor(true, outcome.priority, line) : stamp + " " + line;
}

namespace {

// Whether each of the watcher's streams is the journal, which reads the priority of each line.
struct WatchStreams {
  bool output = platform::GoesToJournal(platform::StandardStream::kOutput);
  bool errors = platform::GoesToJournal(platform::StandardStream::kError);
};

// One update, exactly `korvelin -U` with the watcher's options, and its line.  The update's
// console text is read in UTF-8, so that every byte of a caller's text comes out as a glyph
// and no control byte can break a line in two.  It starts in the system directory, where the
// watcher stays, so it is given the system directory the watcher found as its full path: an EZY
// relative to where the watcher was started would name another directory from there.  What it
// writes on its standard error (the report of a failure) is passed on line by line to the
// watcher's, through the console, as an error; the update's text is UTF-8 and goes to the
// console as the CP437 it stands for.
void RunUpdate(const WatchOptions& options, const WatchStreams& streams) {
  std::vector<std::string> arguments = {"-U"};
  arguments.insert(arguments.end(), options.UpdateOptions.begin(), options.UpdateOptions.end());
  UpdateReport report;
  LineSplitter errors([&streams](std::string_view line) {
    platform::Console& console = platform::TheErrorConsole();
    console.Write(LineFor(streams.errors, JournalPriority::kError, Cp437FromUtf8(line)));
    console.NewLine();
    console.Flush();
  });
  const platform::ChildEnd end = platform::RunThisProgram(
      arguments, {"LC_ALL=C.UTF-8", "EZY=" + Bbs().SystemPath}, kStopGraceMilliseconds,
      [&report](std::string_view piece) { report.AddOutput(piece); },
      [&errors](std::string_view piece) { errors.Add(piece); });
  errors.Finish();
  UpdateOutcome outcome =
      end.started ? report.Outcome(end.exit_code, end.signal)
                  : UpdateOutcome{"Cannot Start: " + end.error, JournalPriority::kError};
  outcome.text = Cp437FromUtf8(outcome.text);
  WriteLine(WatchLine(Stamp(), Bbs().NodeNumber, outcome, streams.output));
  platform::TheConsole().Flush();
}

platform::FileSignature TodaySignature() {
  std::string host_path;
  if (platform::MapPath(kTodayFileName, &host_path) != 0) return {};
  return platform::ReadFileSignature(host_path);
}

}  // namespace

int RunWatcher(const std::vector<std::string>& parameters) {
  const WatchStreams streams;
  std::string error;
  const std::optional<WatchOptions> options = ParseWatchOptions(parameters, &error);
  if (!options) {
    platform::WriteNotice(
        LineFor(streams.errors, JournalPriority::kError, "korvelin --watch: " + error));
    return 2;
  }
  // Root's rights are given up by now (the program does that before the watcher starts); the
  // terminal it may have been started from can be root's.
  platform::StandApartFromTerminal();
  FindBbsSystem();
  // A system directory that is not there is the installation not found (5), whatever the
  // current directory holds: the service then ends as every run that cannot find it does.
  EnterExistingSystemDirectory();
  platform::InstallStopRequest();

  std::string reason;
  const std::unique_ptr<platform::ChangeWatch> watch =
      platform::ChangeWatch::Open(platform::CurrentDirectory(), kTodayFileName, &reason);
  const int64_t poll_milliseconds = int64_t{options->PollSeconds} * 1000;
  std::string notice = ProgramTitle() + " watching " +
                       platform::JoinHostPath(platform::CurrentDirectory(), kTodayFileName) +
                       " for node " + NumberToText(Bbs().NodeNumber) + ", polling every " +
                       NumberToText(options->PollSeconds) + " s";
  if (!watch) notice += " (no change notification here: " + reason + ")";
  platform::WriteNotice(
      LineFor(streams.errors, watch ? JournalPriority::kInfo : JournalPriority::kWarning, notice));

  platform::FileSignature seen = TodaySignature();
  RunUpdate(*options, streams);
  UpdateSchedule schedule;
  int64_t next_poll = platform::MonotonicMilliseconds() + poll_milliseconds;
  while (!platform::StopRequested()) {
    int64_t now = platform::MonotonicMilliseconds();
    int64_t wait = next_poll - now;
    if (schedule.Pending()) wait = std::min(wait, schedule.WaitMilliseconds(now));
    const int milliseconds = static_cast<int>(std::max<int64_t>(wait, 0));
    bool changed = false;
    if (watch) {
      const platform::ChangeWatch::Result result = watch->Wait(milliseconds);
      if (result == platform::ChangeWatch::Result::kStopRequested) break;
      changed = result == platform::ChangeWatch::Result::kChanged;
    } else if (!platform::SleepUnlessStopped(milliseconds)) {
      break;
    }
    now = platform::MonotonicMilliseconds();
    if (changed) schedule.Changed(now);
    if (now >= next_poll) {
      // The writers that notification cannot see: other machines on a network file system.
      if (!(TodaySignature() == seen)) schedule.Changed(now);
      next_poll = now + poll_milliseconds;
    }
    if (!schedule.Pending() || schedule.WaitMilliseconds(now) > 0) continue;
    schedule.Started();
    seen = TodaySignature();
    // TODAY.BBS renamed away at the BBS's day change: the new one's creation is the next change.
    if (!seen.exists) continue;
    RunUpdate(*options, streams);
  }
  platform::WriteNotice(
      LineFor(streams.errors, JournalPriority::kInfo, ProgramTitle() + " watcher stopped"));
  return 0;
}

}  // namespace korvelin
