#include "driver/run_outcome.h"

#include <charconv>
#include <map>
#include <vector>

#include "platform/host_path.h"
#include "platform/small_file.h"
#include "support/failure_detail.h"
#include "support/fnv1a.h"
#include "support/text.h"

namespace korvelin {

namespace {

constexpr std::string_view kHeading = "Korvelin run record 1";
// The closing line: "sum " and eight hexadecimal digits of the FNV-1a of everything before it.
constexpr size_t kSumLineSize = 4 + 8 + 2;
// What of a failure's detail the record keeps.
constexpr size_t kDetailKept = 240;

// A detail on one line of its own: no line end or control character of a caller's text.
std::string OneLine(std::string_view text) {
  std::string line;
  for (const char c : text.substr(0, kDetailKept)) {
    line.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? ' ' : c);
  }
  return line;
}

std::string Hex(uint32_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(8, '0');
  for (int i = 7; i >= 0; --i, value >>= 4) text[static_cast<size_t>(i)] = kDigits[value & 0xF];
  return text;
}

template <typename Number>
bool ReadNumber(std::string_view text, Number* value, int base = 10) {
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, *value, base);
  return error == std::errc() && at == end;
}

// The lists changed as a number: a bit for each slot, and the one above them for KRVDWHAT.
uint32_t ListBits(const ChangedLists& changed) {
  return static_cast<uint32_t>(changed.Lists.to_ulong()) | (changed.DidWhat ? 1u << kListSlots : 0);
}

ChangedLists ListsOfBits(uint32_t bits) {
  ChangedLists changed;
  changed.Lists = std::bitset<kListSlots>(bits & ((1u << kListSlots) - 1));
  changed.DidWhat = (bits >> kListSlots & 1) != 0;
  return changed;
}

char KindLetter(RunEnded::Kind kind) {
  switch (kind) {
    case RunEnded::Kind::kNormal:
      return 'N';
    case RunEnded::Kind::kErrorCode:
      return 'E';
    case RunEnded::Kind::kRunTimeError:
      return 'R';
  }
  return 'N';
}

std::optional<RunEnded::Kind> KindOfLetter(std::string_view letter) {
  if (letter == "N") return RunEnded::Kind::kNormal;
  if (letter == "E") return RunEnded::Kind::kErrorCode;
  if (letter == "R") return RunEnded::Kind::kRunTimeError;
  return std::nullopt;
}

}  // namespace

bool RunOutcome::ChangedDatabase() const {
  if (Failed()) return false;
  switch (Mode) {
    case RunMode::Import:
    case RunMode::ResetDates:
    case RunMode::Reindex:
      return true;
    default:
      return CallsAdded > 0 || Changed.Any();
  }
}

std::string RunOutcome::ErrorLine() const { return FailureLine(Kind, Code); }

RunOutcome MakeRunOutcome(const RunProgress& progress, const RunEnded& ended, int exit_code,
                          int64_t time) {
  RunOutcome outcome;
  outcome.Mode = progress.Mode;
  outcome.Kind = ended.kind;
  outcome.Code = ended.code;
  outcome.ExitCode = exit_code;
  // Where and why, as the report's detail line names them.
  const FailureDetail& detail = ended.detail;
  outcome.Detail = detail.HostPath.empty() || detail.Reason.empty()
                       ? detail.HostPath + detail.Reason
                       : detail.HostPath + ": " + detail.Reason;
  if (!detail.Hint.empty()) {
    outcome.Detail += (outcome.Detail.empty() ? "" : "; ") + detail.Hint;
  }
  outcome.CallsAdded = progress.CallsAdded;
  outcome.Changed = progress.Changed;
  outcome.KeptBackups = progress.KeepBackups;
  outcome.Events = progress.Events;
  outcome.Time = time;
  return outcome;
}

HealthRecord NextHealthRecord(const std::optional<HealthRecord>& previous,
                              const RunOutcome& outcome) {
  HealthRecord next = previous.value_or(HealthRecord{});
  next.Last = outcome;
  if (outcome.Failed()) {
    if (next.FailedInARow < UINT32_MAX) ++next.FailedInARow;
    if (next.FailedSinceChange < UINT32_MAX) ++next.FailedSinceChange;
    return next;
  }
  next.FailedInARow = 0;
  if (outcome.Mode == RunMode::Update) next.LastGoodUpdate = outcome.Time;
  if (outcome.ChangedDatabase()) {
    next.LastChange = outcome.Time;
    next.FailedSinceChange = 0;
  }
  return next;
}

std::string EncodeHealthRecord(const HealthRecord& record) {
  const RunOutcome& last = record.Last;
  std::string text = std::string(kHeading) + "\r\n";
  const auto line = [&text](std::string_view key, const std::string& value) {
    text += std::string(key) + " " + value + "\r\n";
  };
  line("ended", std::to_string(last.Time));
  line("mode", std::to_string(static_cast<int>(last.Mode)));
  line("kind", std::string(1, KindLetter(last.Kind)));
  line("code", std::to_string(last.Code));
  line("exit", std::to_string(last.ExitCode));
  line("calls", std::to_string(last.CallsAdded));
  line("lists", std::to_string(ListBits(last.Changed)));
  line("backups", last.KeptBackups ? "1" : "0");
  line("good", std::to_string(record.LastGoodUpdate));
  line("changed", std::to_string(record.LastChange));
  line("failed", std::to_string(record.FailedInARow));
  line("unchanged", std::to_string(record.FailedSinceChange));
  line("detail", OneLine(last.Detail));
  // Blanks to the fixed size, then the sum of all before it.
  text.resize(kHealthRecordSize - kSumLineSize, ' ');
  return text + "sum " + Hex(Fnv1a32(text)) + "\r\n";
}

std::optional<HealthRecord> DecodeHealthRecord(std::string_view text) {
  if (text.size() != kHealthRecordSize) return std::nullopt;
  const std::string_view body = text.substr(0, kHealthRecordSize - kSumLineSize);
  const std::string_view sum_line = text.substr(body.size());
  uint32_t sum = 0;
  if (!sum_line.starts_with("sum ") || !sum_line.ends_with("\r\n") ||
      !ReadNumber(sum_line.substr(4, 8), &sum, 16) || sum != Fnv1a32(body)) {
    return std::nullopt;
  }
  std::map<std::string, std::string, std::less<>> values;
  std::string_view rest = body;
  bool heading = true;
  while (!rest.empty()) {
    const size_t end = rest.find("\r\n");
    if (end == std::string_view::npos) break;  // the blanks after the last line
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 2);
    if (heading) {
      if (line != kHeading) return std::nullopt;
      heading = false;
      continue;
    }
    const size_t space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    values.emplace(std::string(line.substr(0, space)), std::string(line.substr(space + 1)));
  }
  if (heading) return std::nullopt;
  const auto value = [&values](std::string_view key) -> std::string_view {
    const auto found = values.find(key);
    return found == values.end() ? std::string_view("-") : std::string_view(found->second);
  };
  HealthRecord record;
  RunOutcome& last = record.Last;
  int mode = 0;
  uint32_t lists = 0, backups = 0;
  const std::optional<RunEnded::Kind> kind = KindOfLetter(value("kind"));
  if (!kind || !ReadNumber(value("ended"), &last.Time) || !ReadNumber(value("mode"), &mode) ||
      mode < 0 || mode > static_cast<int>(RunMode::Reindex) ||
      !ReadNumber(value("code"), &last.Code) || !ReadNumber(value("exit"), &last.ExitCode) ||
      !ReadNumber(value("calls"), &last.CallsAdded) || !ReadNumber(value("lists"), &lists) ||
      !ReadNumber(value("backups"), &backups) || backups > 1 ||
      !ReadNumber(value("good"), &record.LastGoodUpdate) ||
      !ReadNumber(value("changed"), &record.LastChange) ||
      !ReadNumber(value("failed"), &record.FailedInARow) ||
      !ReadNumber(value("unchanged"), &record.FailedSinceChange) || !values.contains("detail")) {
    return std::nullopt;
  }
  last.Mode = static_cast<RunMode>(mode);
  last.Kind = *kind;
  last.Changed = ListsOfBits(lists);
  last.KeptBackups = backups == 1;
  last.Detail = std::string(value("detail"));
  return record;
}

void RecordRunOutcome(const RunProgress& progress, const RunOutcome& outcome) {
  if (!progress.Maintaining || progress.RecordPath.empty()) return;
  // A record that cannot be written is passed over: the run's own report says what failed.
  static_cast<void>(platform::RewriteSmallFile(
      progress.RecordPath, kHealthRecordSize, [&outcome](std::string_view previous) {
        return EncodeHealthRecord(NextHealthRecord(DecodeHealthRecord(previous), outcome));
      }));
}

HealthRecordState ReadHealthRecord(HealthRecord* record) {
  std::string host_path;
  if (platform::MapPath(kHealthRecordName, &host_path) != 0) return HealthRecordState::kAbsent;
  std::string text;
  // One byte more than a record: a longer file is not one.
  const int error = platform::ReadSmallFile(host_path, kHealthRecordSize + 1, &text);
  if (error == 2 || error == 3) return HealthRecordState::kAbsent;
  if (error != 0) return HealthRecordState::kDamaged;
  const std::optional<HealthRecord> decoded = DecodeHealthRecord(text);
  if (!decoded) return HealthRecordState::kDamaged;
  *record = *decoded;
  return HealthRecordState::kPresent;
}

std::string ModeWord(RunMode mode) {
  switch (mode) {
    case RunMode::Usage:
      return "-?";
    case RunMode::Update:
      return "-U";
    case RunMode::View:
      return "-L";
    case RunMode::Rebuild:
      return "-S";
    case RunMode::ResetDates:
      return "-D";
    case RunMode::Export:
      return "-E";
    case RunMode::Import:
      return "-I";
    case RunMode::Reindex:
      return "-R";
  }
  return "-U";
}

}  // namespace korvelin
