#include "tools/bbs_files.h"

#include <cctype>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

#include "platform/console.h"

namespace korvelin::tools {

CallerRecord MakeCaller(uint8_t line, std::string_view name, std::string_view alias,
                        std::string_view location, int32_t baud, uint16_t log_on, uint16_t log_off,
                        uint8_t did_what) {
  CallerRecord r;
  r.Line = line;
  r.Name.Set(name);
  r.Alias.Set(alias);
  r.Location.Set(location);
  r.Baud = baud;
  r.LogOn = log_on;
  r.LogOff = log_off;
  r.DidWhat = did_what;
  return r;
}

std::string RecordBytes(const CallerRecord& record, RecordForm form) {
  std::string bytes(RecordSize(form), '\0');
  EncodeCallerRecord(record, reinterpret_cast<uint8_t*>(bytes.data()), form);
  return bytes;
}

std::string RecordsBytes(const std::vector<CallerRecord>& records, RecordForm form) {
  std::string bytes;
  bytes.reserve(records.size() * RecordSize(form));
  for (const CallerRecord& r : records) bytes += RecordBytes(r, form);
  return bytes;
}

std::vector<CallerRecord> ParseRecords(const std::string& bytes, RecordForm form) {
  std::vector<CallerRecord> records;
  const size_t size = RecordSize(form);
  for (size_t at = 0; at + size <= bytes.size(); at += size) {
    records.push_back(
        DecodeCallerRecord(reinterpret_cast<const uint8_t*>(bytes.data() + at), form));
  }
  return records;
}

std::string ConfigEzyBytes(std::string_view display_path, std::string_view version,
                           std::string_view default_language) {
  if (display_path.size() > 255) throw std::invalid_argument("display path over 255 characters");
  std::string bytes(6144, '\0');
  // The version as the BBS writes it; a test may give any text (a length byte beyond 8
  // included, as a file of some other program would have).
  bytes[0] = static_cast<char>(version.size());
  bytes.replace(1, std::min<size_t>(version.size(), 8), version.substr(0, 8));
  bytes[9] = static_cast<char>(std::min<size_t>(default_language.size(), 8));
  bytes.replace(10, std::min<size_t>(default_language.size(), 8), default_language.substr(0, 8));
  bytes[147] = static_cast<char>(display_path.size());
  bytes.replace(148, display_path.size(), display_path);
  return bytes;
}

std::string_view VersionOfForm(RecordForm form) {
  return form == RecordForm::Ezycom110 ? "1.48g0" : "1.02";
}

bool TakeBbsVersion(const std::string& value, RecordForm* form) {
  // Only the two installations the builders make: any other version would be written as one
  // of them, under a version text the sysop did not ask for.
  for (const RecordForm candidate : {RecordForm::Ezycom102, RecordForm::Ezycom110}) {
    const std::string_view text = VersionOfForm(candidate);
    if (value == text || value == text.substr(0, 4)) {
      *form = candidate;
      return true;
    }
  }
  return false;
}

std::string LanguageEzyBytes(const std::vector<Language>& languages) {
  std::string bytes;
  for (const Language& language : languages) {
    std::string record(1024, '\0');
    // A NUL-terminated text in a field of `size` bytes.
    auto put = [&record](size_t at, size_t size, std::string_view text) {
      record.replace(at, std::min(text.size(), size - 1), text.substr(0, size - 1));
    };
    put(0, 9, language.name);
    put(9, 61, language.name + " text and menus");
    for (const size_t at : std::initializer_list<size_t>{70, 131, 192}) {
      put(at, 61, language.other_paths);
    }
    put(253, 61, language.asc_path);
    put(314, 61, language.asl_path);
    for (size_t at = 375; at <= 680; at += 61) put(at, 61, language.other_paths);
    record[751] = language.is_default ? 1 : 0;
    bytes += record;
  }
  return bytes;
}

std::string ConstantEzyBytes() {
  std::string bytes(512, '\0');
  bytes.replace(0, 16, "EZYCOM CONSTANT ");
  return bytes;
}

std::string ProgramConfigText(const ConfigOptions& o) {
  std::string text;
  auto line = [&text](std::string_view l) {
    text += l;
    text += "\r\n";
  };
  line(o.bbs_name + "   BBS name (a comment may follow three spaces)");
  line(std::string(1, o.best_day_key) + "   key of the best-day list");
  line(o.page_pause ? "Yes   pause every screenful in the viewer" : "No   pause every screenful");
  line(o.local_colour ? "Yes   colours on the local screen" : "No   colours on the local screen");
  line(o.append_menu_line ? "Yes   menu line in the display files" : "No   menu line");
  std::string timeout = std::to_string(o.in_use_timeout);
  timeout.resize(4, ' ');
  line(timeout + "seconds to wait for files in use");
  for (const std::string& c : o.colour_lines) line(c);
  return text;
}

void WriteHostFile(const std::string& host_path, std::string_view bytes) {
  std::ofstream out(host_path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + host_path);
}

void AppendHostFile(const std::string& host_path, std::string_view bytes) {
  std::ofstream out(host_path, std::ios::binary | std::ios::app);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot append to " + host_path);
}

std::string ReadHostFile(const std::string& host_path) {
  std::ifstream in(host_path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + host_path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void SetFileTime(const std::string& host_path, int year, int month, int day, int hour, int minute) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  const auto system_time = std::chrono::system_clock::from_time_t(t);
  const auto file_time = std::chrono::file_clock::from_sys(system_time);
  std::filesystem::last_write_time(host_path, file_time);
}

namespace {

// The display directory as CONFIG.EZY and LANGUAGE.EZY name it.
std::string SampleDisplayPath(const std::string& dir, char drive) {
  if (drive != 0) return std::string(1, drive) + ":\\DISPLAY";
  return (std::filesystem::absolute(dir) / "DISPLAY").string();
}

}  // namespace

std::string SampleInstallationFault(const std::string& dir, RecordForm form, char drive) {
  const std::string display = SampleDisplayPath(dir, drive);
  const size_t room = form == RecordForm::Ezycom110 ? 60 : 255;
  if (display.size() <= room) return "";
  return "the display directory " + display + " is " + std::to_string(display.size()) +
         " characters long, more than the " + std::to_string(room) + " that " +
         (form == RecordForm::Ezycom110 ? "LANGUAGE.EZY" : "CONFIG.EZY") +
         " holds; choose a shorter DIR, or --drive C to name it C:\\DISPLAY as a DOS "
         "emulator would";
}

bool TakeDriveLetter(const std::string& value, char* drive) {
  if (value.size() != 1 || !std::isalpha(static_cast<unsigned char>(value[0]))) return false;
  *drive = static_cast<char>(std::toupper(static_cast<unsigned char>(value[0])));
  return true;
}

std::vector<std::string> SampleEnvironment(const std::string& dir, char drive) {
  const std::string root = std::filesystem::absolute(dir).string();
  if (drive == 0) return {"EZY=" + root};
  return {"EZY=" + std::string(1, drive) + ":\\",
          "KORVELIN_DRIVE_" + std::string(1, drive) + "=" + root};
}

void MakeSampleInstallation(const std::string& dir_text, int year, int month, int day,
                            int yesterday, int today, RecordForm form, char drive) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::absolute(dir_text);
  const fs::path display = dir / "DISPLAY";
  fs::create_directories(display);
  for (const char* stale : {"KORVELIN.DAT", "KORVELIN.IDX", "KORVELIN.DA2", "KORVELIN.ID2",
                            "KORVELIN.NOW", "KORVELIN.ERR"}) {
    fs::remove(dir / stale);
  }
  for (const auto& entry : fs::directory_iterator(display)) fs::remove(entry.path());

  const std::string named = SampleDisplayPath(dir_text, drive);
  WriteHostFile((dir / "CONFIG.EZY").string(),
                ConfigEzyBytes(named, VersionOfForm(form), "ENGLISH"));
  if (form == RecordForm::Ezycom110) {
    WriteHostFile((dir / "LANGUAGE.EZY").string(),
                  LanguageEzyBytes({{"ENGLISH", named, named, true}}));
  } else {
    fs::remove(dir / "LANGUAGE.EZY");
  }
  WriteHostFile((dir / "CONSTANT.EZY").string(), ConstantEzyBytes());
  ConfigOptions options;
  options.bbs_name = "The Sample Board";
  options.colour_lines = {"; colours of the display files and the local screen (1..15)",
                          "TIT=14",
                          "TUN=12",
                          "COP=11",
                          "HEA=15",
                          "HUN=4",
                          "NAM=11",
                          "LOC=14"};
  WriteHostFile((dir / "KORVELIN.CFG").string(), ProgramConfigText(options));
  WriteHostFile((dir / "YESTER.BBS").string(),
                RecordsBytes(SampleCallers(yesterday, 1994, form), form));
  WriteHostFile((dir / "TODAY.BBS").string(), RecordsBytes(SampleCallers(today, 2026, form), form));
  // The BBS closes YESTER.BBS when the day changes and writes TODAY.BBS after every call, so
  // both carry the date of the day that runs.
  SetFileTime((dir / "YESTER.BBS").string(), year, month, day, 0, 1);
  SetFileTime((dir / "TODAY.BBS").string(), year, month, day, 9, 30);
}

std::string RenderDisplayFile(const std::string& bytes, bool colour) {
  static const char* const kAnsi[16] = {"30", "34", "32", "36", "31", "35", "33", "37",
                                        "90", "94", "92", "96", "91", "95", "93", "97"};
  auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t at = 0; at < bytes.size(); ++at) {
    const auto c = static_cast<unsigned char>(bytes[at]);
    if (c == 0x0B && at + 3 < bytes.size() && bytes[at + 1] == 'b' && hex(bytes[at + 3]) >= 0) {
      if (colour) out += std::string("\x1b[") + kAnsi[hex(bytes[at + 3])] + "m";
      at += 3;
    } else if (c == '\r' || c == 0x0C) {
      // The line end is the LF that follows; the form feed clears the caller's screen.
    } else if (c == '\n') {
      out += '\n';
    } else {
      out += platform::Cp437ToUtf8(c);
    }
  }
  if (colour) out += "\x1b[0m";
  return out;
}

std::vector<CallerRecord> SampleCallers(int count, uint32_t seed, RecordForm form) {
  static const char* const kFirst[] = {"Alan",   "Brenda", "Colin",  "Dianne",  "Eric",    "Fiona",
                                       "Gavin",  "Helen",  "Ian",    "Judith",  "Kevin",   "Linda",
                                       "Martin", "Nadia",  "Oscar",  "Pauline", "Quentin", "Rosa",
                                       "Stuart", "Tanya",  "Victor", "Wendy",   "Yusuf",   "Zoe"};
  static const char* const kLast[] = {
      "Armstrong",  "Baker",    "Cheng",     "Donnelly",     "Evans",     "Fitzgerald",
      "Grant",      "Hughes",   "Ivanov",    "Jensen",       "Kowalski",  "Lindqvist",
      "McAllister", "Nakamura", "O'Brien",   "Papadopoulos", "Quinn",     "Richardson",
      "Schmidt",    "Tremblay", "Underwood", "Van der Berg", "Whitfield", "Young"};
  static const char* const kAlias[] = {"Nightowl",    "Byte Rider",   "Modem Mike",  "Zmodem Queen",
                                       "Ansi Artist", "Door Gamer",   "Netmail Ned", "FidoFan",
                                       "Sysop's Pal", "Warez Hunter", "Echo Reader", "Packet Pete"};
  static const char* const kPlace[] = {
      "Melbourne, VIC",   "Sydney, NSW",         "Brisbane, QLD",    "Perth, WA",
      "Adelaide, SA",     "Hobart, TAS",         "Auckland, NZ",     "Wellington, NZ",
      "London, England",  "Manchester, England", "Toronto, Ontario", "Vancouver, BC",
      "Portland, Oregon", "Austin, Texas",       "Berlin, Germany",  "Helsinki, Finland"};
  static const uint16_t kBaud[] = {0, 2400, 9600, 14400, 16800, 19200, 28800, 33600};
  std::mt19937 random(seed);
  auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
  std::vector<CallerRecord> callers;
  int minute_of_day = pick(60);
  for (int i = 0; i < count; ++i) {
    const std::string name = std::string(kFirst[pick(24)]) + " " + kLast[pick(24)];
    const std::string alias = pick(3) == 0 ? name : kAlias[pick(12)];
    minute_of_day = (minute_of_day + 1 + pick(20)) % (24 * 60);
    const int length = 3 + pick(55);
    const int off = (minute_of_day + length) % (24 * 60);
    const auto on_value = static_cast<uint16_t>((minute_of_day / 60) * 100 + minute_of_day % 60);
    const auto off_value = static_cast<uint16_t>((off / 60) * 100 + off % 60);
    uint8_t did = 0;
    for (int bit = 0; bit < 8; ++bit) {
      if (pick(bit == 0 ? 10 : 3) == 0) did = static_cast<uint8_t>(did | (1u << bit));
    }
    const auto line = static_cast<uint8_t>(1 + pick(4));
    const char* place = kPlace[pick(16)];
    const int speed = pick(8);
    int32_t baud = kBaud[speed];
    // The telnet nodes of a later BBS report speeds that only its 32-bit Baud holds.
    if (form == RecordForm::Ezycom110 && speed >= 6) baud = speed == 6 ? 57600 : 115200;
    callers.push_back(MakeCaller(line, name, alias, place, baud, on_value, off_value, did));
  }
  return callers;
}

}  // namespace korvelin::tools
