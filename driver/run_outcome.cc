/*
 * Turns the end of a run into an outcome, folds that outcome into the health record, and gives
 * both a short checksummed text that can be read back. MakeRunOutcome joins what the run gathered
 * with how it ended; RecordRunOutcome then decodes the old record, moves it on with
 * NextHealthRecord and encodes it again in one rewrite. The two text forms share their first eight
 * fields, the sum line and the line reader, but differ in heading, size rule and remaining fields.
 * The decoders test size and sum first, and return nothing when a field is bad.
 */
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
  // substr cuts at 240 bytes and takes a shorter text whole. Each byte kept gives one byte, so a
  // CR LF becomes two blanks and the line cannot grow past the limit.
  for (const char c : text.substr(0, kDetailKept)) {
    // The cast keeps bytes of 0x80 and above as they are: where char is signed they would be
    // negative, count as below 0x20 and turn into blanks.
    line.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? ' ' : c);
  }
  return line;
}

std::string Hex(uint32_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(8, '0');
  // Fills from the right, lowest four bits first, and leaves the zeros in front, so the width
  // stays at eight: 0x1A2B gives "00001a2b".
  for (int i = 7; i >= 0; --i, value >>= 4) text[static_cast<size_t>(i)] = kDigits[value & 0xF];
  return text;
}

template <typename Number>
bool ReadNumber(std::string_view text, Number* value, int base = 10) {
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, *value, base);
  // The number must be the whole text: "12x" fails, though *value is already 12 by then, so a
  // caller must drop the value on false. An empty text, a leading blank or a number too big for
  // the type fails too.
  return error == std::errc() && at == end;
}

// The lists changed as a number: a bit for each slot, and the one above them for KRVDWHAT.
uint32_t ListBits(const ChangedLists& changed) {
  // Lists 3 and 10 give 8 + 1024 = 1032, to which KRVDWHAT adds 1 << kListSlots. The shift needs
  // kListSlots below 32.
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
    case RunEnded::Kind::kNormal: return 'N';
    case RunEnded::Kind::kErrorCode: return 'E';
    case RunEnded::Kind::kRunTimeError: return 'R';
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
  // A failed run counts as no change even when it had added calls before it failed, so the
  // failures since the last change go on counting.
  if (Failed()) return false;
  switch (Mode) {
    case RunMode::Import:
    case RunMode::ResetDates:
    case RunMode::Reindex: return true;
    // The modes above count as a change without a look at the numbers. The others must show a call
    // added or a list changed, so an update with nothing to do is no change.
    default: return CallsAdded > 0 || Changed.Any();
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
  // With one part empty, plain joining gives the other part alone, without a stray colon; with
  // both empty the detail is empty.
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
    // The counts stop at the largest value; wrapping round to 0 would read as no failures at all.
    if (next.FailedInARow < UINT32_MAX) ++next.FailedInARow;
    if (next.FailedSinceChange < UINT32_MAX) ++next.FailedSinceChange;
    // A failed run returns before the times are touched, so LastGoodUpdate and LastChange keep
    // what earlier runs left.
    return next;
  }
  // Any run that ended well ends the row of failures, but FailedSinceChange waits for a change: an
  // export after two failures leaves 0 and 2.
  next.FailedInARow = 0;
  if (outcome.Mode == RunMode::Update) next.LastGoodUpdate = outcome.Time;
  if (outcome.ChangedDatabase()) {
    next.LastChange = outcome.Time;
    next.FailedSinceChange = 0;
  }
  return next;
}

namespace {

constexpr std::string_view kOutcomeHeading = "Korvelin run outcome 1";

using Fields = std::map<std::string, std::string, std::less<>>;

void AppendField(std::string& text, std::string_view key, const std::string& value) {
  // The key must hold no blank, as ReadFields splits at the first one, and the value no line end.
  // An empty value still leaves the blank after the key, so the line reads back as an empty value
  // and is not refused.
  text += std::string(key) + " " + value + "\r\n";
}

std::string Flag(bool value) { return value ? "1" : "0"; }

// The fields of an outcome that both its forms hold, in the health record's order.
void AppendOutcomeFields(std::string& text, const RunOutcome& last) {
  AppendField(text, "ended", std::to_string(last.Time));
  // The mode is stored as its number, so renumbering RunMode would change what records already
  // written mean.
  AppendField(text, "mode", std::to_string(static_cast<int>(last.Mode)));
  AppendField(text, "kind", std::string(1, KindLetter(last.Kind)));
  AppendField(text, "code", std::to_string(last.Code));
  AppendField(text, "exit", std::to_string(last.ExitCode));
  AppendField(text, "calls", std::to_string(last.CallsAdded));
  AppendField(text, "lists", std::to_string(ListBits(last.Changed)));
  AppendField(text, "backups", Flag(last.KeptBackups));
}

std::string SumLine(std::string_view body) { return "sum " + Hex(Fnv1a32(body)) + "\r\n"; }

bool SumMatches(std::string_view body, std::string_view sum_line) {
  uint32_t sum = 0;
  return sum_line.size() == kSumLineSize && sum_line.starts_with("sum ") &&
         sum_line.ends_with("\r\n") && ReadNumber(sum_line.substr(4, 8), &sum, 16) &&
         sum == Fnv1a32(body);
}

// The "key value" lines of `body` after its heading line; none when the heading is another or
// a line has no value.  What follows the last line end (the health record's blanks) is passed
// over.
std::optional<Fields> ReadFields(std::string_view body, std::string_view heading) {
  Fields values;
  std::string_view rest = body;
  bool heading_read = false;
  while (!rest.empty()) {
    const size_t end = rest.find("\r\n");
    if (end == std::string_view::npos) break;
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 2);
    if (!heading_read) {
      if (line != heading) return std::nullopt;
      heading_read = true;
      continue;
    }
    // Only the first blank splits the line, so a detail keeps the blanks inside it.
    const size_t space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    // When a key comes twice, emplace keeps the first value.
    values.emplace(std::string(line.substr(0, space)), std::string(line.substr(space + 1)));
  }
  if (!heading_read) return std::nullopt;
  return values;
}

// A field's value; "-", which no field reads as, when it is missing.
std::string_view Value(const Fields& values, std::string_view key) {
  const auto found = values.find(key);
  return found == values.end() ? std::string_view("-") : std::string_view(found->second);
}

bool ReadFlag(std::string_view text, bool* value) {
  if (text != "0" && text != "1") return false;
  *value = text == "1";
  return true;
}

// The fields of AppendOutcomeFields and the detail, into `last`; false when one is missing or
// out of range.
bool ReadOutcomeFields(const Fields& values, RunOutcome* last) {
  int mode = 0;
  uint32_t lists = 0;
  const std::optional<RunEnded::Kind> kind = KindOfLetter(Value(values, "kind"));
  // The detail is tested with contains because any text is accepted for it, even "-"; the other
  // fields refuse "-" when they are read. On false `last` may already hold some fields, and both
  // decoders then discard it. The limit takes Reindex as the highest RunMode: a mode numbered
  // above it would be refused.
  if (!kind || !ReadNumber(Value(values, "ended"), &last->Time) ||
      !ReadNumber(Value(values, "mode"), &mode) || mode < 0 ||
      mode > static_cast<int>(RunMode::Reindex) ||
      !ReadNumber(Value(values, "code"), &last->Code) ||
      !ReadNumber(Value(values, "exit"), &last->ExitCode) ||
      !ReadNumber(Value(values, "calls"), &last->CallsAdded) ||
      !ReadNumber(Value(values, "lists"), &lists) ||
      !ReadFlag(Value(values, "backups"), &last->KeptBackups) || !values.contains("detail")) {
    return false;
  }
  last->Mode = static_cast<RunMode>(mode);
  last->Kind = *kind;
  last->Changed = ListsOfBits(lists);
  last->Detail = std::string(Value(values, "detail"));
  return true;
}

}  // namespace

std::string EncodeRunOutcome(const RunOutcome& outcome) {
  std::string text = std::string(kOutcomeHeading) + "\r\n";
  AppendOutcomeFields(text, outcome);
  const RunEvents& events = outcome.Events;
  AppendField(text, "created", Flag(events.DatabaseCreated));
  AppendField(text, "repaired", Flag(events.IndexRepaired));
  AppendField(text, "newday", Flag(events.NewDay));
  AppendField(text, "skipped", std::to_string(events.FilesSkipped));
  AppendField(text, "takenover", Flag(events.DeadLockTakenOver));
  AppendField(text, "excluded", Flag(events.ExcludedCallersNoted));
  AppendField(text, "detail", OneLine(outcome.Detail));
  return text + SumLine(text);
}

std::optional<RunOutcome> DecodeRunOutcome(std::string_view text) {
  // For a text shorter than the sum line, the subtraction in the next line would wrap round.
  if (text.size() < kSumLineSize || text.size() > kOutcomeRecordLimit) return std::nullopt;
  const std::string_view body = text.substr(0, text.size() - kSumLineSize);
  // The body must end with a line end, because ReadFields would pass over an unfinished last line
  // without a word.
  if (!SumMatches(body, text.substr(body.size())) || !body.ends_with("\r\n")) {
    return std::nullopt;
  }
  const std::optional<Fields> values = ReadFields(body, kOutcomeHeading);
  RunOutcome outcome;
  if (!values || !ReadOutcomeFields(*values, &outcome)) return std::nullopt;
  RunEvents& events = outcome.Events;
  if (!ReadFlag(Value(*values, "created"), &events.DatabaseCreated) ||
      !ReadFlag(Value(*values, "repaired"), &events.IndexRepaired) ||
      !ReadFlag(Value(*values, "newday"), &events.NewDay) ||
      !ReadNumber(Value(*values, "skipped"), &events.FilesSkipped) ||
      !ReadFlag(Value(*values, "takenover"), &events.DeadLockTakenOver) ||
      !ReadFlag(Value(*values, "excluded"), &events.ExcludedCallersNoted)) {
    return std::nullopt;
  }
  return outcome;
}

std::string EncodeHealthRecord(const HealthRecord& record) {
  std::string text = std::string(kHeading) + "\r\n";
  AppendOutcomeFields(text, record.Last);
  AppendField(text, "good", std::to_string(record.LastGoodUpdate));
  AppendField(text, "changed", std::to_string(record.LastChange));
  AppendField(text, "failed", std::to_string(record.FailedInARow));
  AppendField(text, "unchanged", std::to_string(record.FailedSinceChange));
  // The widest numbers, a one-digit mode and 240 bytes of detail make 497 bytes, and there are 498
  // before the sum line. So the resize below only adds blanks; one more field or a longer detail
  // could make it cut this last line, and decoding would then find no detail and refuse the
  // record.
  AppendField(text, "detail", OneLine(record.Last.Detail));
  // Blanks to the fixed size, then the sum of all before it.
  text.resize(kHealthRecordSize - kSumLineSize, ' ');
  return text + SumLine(text);
}

std::optional<HealthRecord> DecodeHealthRecord(std::string_view text) {
  if (text.size() != kHealthRecordSize) return std::nullopt;
  const std::string_view body = text.substr(0, kHealthRecordSize - kSumLineSize);
  if (!SumMatches(body, text.substr(body.size()))) return std::nullopt;
  const std::optional<Fields> values = ReadFields(body, kHeading);
  HealthRecord record;
  if (!values || !ReadOutcomeFields(*values, &record.Last) ||
      !ReadNumber(Value(*values, "good"), &record.LastGoodUpdate) ||
      !ReadNumber(Value(*values, "changed"), &record.LastChange) ||
      !ReadNumber(Value(*values, "failed"), &record.FailedInARow) ||
      !ReadNumber(Value(*values, "unchanged"), &record.FailedSinceChange)) {
    return std::nullopt;
  }
  return record;
}

void RecordRunOutcome(const RunProgress& progress, const RunOutcome& outcome) {
  if (!progress.Maintaining || progress.RecordPath.empty()) return;
  // A record that cannot be written is passed over: the run's own report says what failed.
  static_cast<void>(platform::RewriteSmallFile(
      progress.RecordPath, kHealthRecordSize, [&outcome](std::string_view previous) {
        // The old text goes through the decoder, so a damaged, foreign or empty one counts as no
        // previous record and the counts start again with this run.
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
  // The caller's record is written only for kPresent; in the other states it stays as it was.
  if (!decoded) return HealthRecordState::kDamaged;
  *record = *decoded;
  return HealthRecordState::kPresent;
}

std::string ModeWord(RunMode mode) {
  switch (mode) {
    case RunMode::Usage: return "-?";
    case RunMode::Update: return "-U";
    case RunMode::View: return "-L";
    case RunMode::Rebuild: return "-S";
    case RunMode::ResetDates: return "-D";
    case RunMode::Export: return "-E";
    case RunMode::Import: return "-I";
    case RunMode::Reindex: return "-R";
  }
  // Only a value outside the cases above gets here.
  return "-U";
}

}  // namespace korvelin
