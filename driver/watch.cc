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

UpdateOutcome DescribeUpdate(std::string_view sent, int exit_code, int signal) {
  constexpr JournalPriority kFailed = JournalPriority::kError;
  if (signal != 0) return {"Update Ended by Signal " + NumberToText(signal), kFailed};
  const std::optional<RunOutcome> outcome = DecodeRunOutcome(sent);
  // An outcome of another ending is not this update's.
  if (!outcome || outcome->ExitCode != exit_code) {
    if (exit_code != 0) return {"Update Ended with Exit Code " + NumberToText(exit_code), kFailed};
    return {"Update Ended Without Its Outcome", kFailed};
  }
  if (outcome->Failed()) return {outcome->ErrorLine(), kFailed};
  const RunEvents& events = outcome->Events;
  std::vector<std::string> parts;
  if (events.DatabaseCreated) parts.emplace_back("Database Created");
  if (events.IndexRepaired) parts.emplace_back("Index Repaired");
  if (events.NewDay) parts.emplace_back("New Day");
  if (outcome->CallsAdded == 0) {
    parts.emplace_back("No Callers Added");
  } else {
    parts.push_back(Counted(outcome->CallsAdded, "Caller Added", "Callers Added"));
  }
  if (events.FilesSkipped > 0) {
    parts.push_back(Counted(events.FilesSkipped, "Display File Skipped", "Display Files Skipped") +
                    " (in use)");
  }
  if (events.DeadLockTakenOver) parts.emplace_back("KORVELIN.NOW of a Run That Died Taken Over");
  if (events.ExcludedCallersNoted) {
    parts.push_back(std::string(kExcludedCallersFileName) + " Needs a Look (KORVELIN.ERR)");
  }
  UpdateOutcome described;
  for (const std::string& part : parts) {
    described.text += (described.text.empty() ? "" : ", ") + part;
  }
  if (events.FilesSkipped > 0 || events.DeadLockTakenOver || events.ExcludedCallersNoted) {
    described.priority = JournalPriority::kWarning;
  }
  return described;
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

// One update, exactly `korvelin -U` with the watcher's options, and its line.  It starts in the
// system directory, where the watcher stays, so it is given the system directory the watcher
// found as its full path: an EZY relative to where the watcher was started would name another
// directory from there.  Its line is made from the outcome it hands over on a channel of its
// own; its screen text is the sysop's and is read only to be let go.  What it writes on its
// standard error (the report of a failure) is passed on line by line to the watcher's, through
// the console, as an error: it writes that text in UTF-8, so that every byte of a caller's text
// comes out as a glyph and no control byte can break a line in two, and it goes to the console
// as the CP437 it stands for.
void RunUpdate(const WatchOptions& options, const WatchStreams& streams) {
  std::vector<std::string> arguments = {"-U"};
  arguments.insert(arguments.end(), options.UpdateOptions.begin(), options.UpdateOptions.end());
  LineSplitter errors([&streams](std::string_view line) {
    platform::Console& console = platform::TheErrorConsole();
    console.Write(LineFor(streams.errors, JournalPriority::kError, Cp437FromUtf8(line)));
    console.NewLine();
    console.Flush();
  });
  // One byte past the limit is enough to tell an outcome too long to be one.
  std::string sent;
  const platform::ChildEnd end = platform::RunThisProgram(
      arguments, {"LC_ALL=C.UTF-8", "EZY=" + Bbs().SystemPath}, kStopGraceMilliseconds,
      [](std::string_view) {}, [&errors](std::string_view piece) { errors.Add(piece); },
      [&sent](std::string_view piece) {
        if (sent.size() <= kOutcomeRecordLimit) {
          sent.append(piece.substr(0, kOutcomeRecordLimit + 1 - sent.size()));
        }
      });
  errors.Finish();
  const UpdateOutcome outcome =
      end.started
          ? DescribeUpdate(sent, end.exit_code, end.signal)
          : UpdateOutcome{"Cannot Start: " + Cp437FromUtf8(end.error), JournalPriority::kError};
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
