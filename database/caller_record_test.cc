#include "database/caller_record.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/bbs_files.h"

namespace korvelin {
namespace {

CallerBytes Pattern(uint8_t seed) {
  CallerBytes bytes{};
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(seed + i * 37);
  return bytes;
}

TEST(CallerRecordTest, RoundTripKeepsEveryByteInEitherForm) {
  for (RecordForm form : {RecordForm::Ezycom102, RecordForm::Ezycom110}) {
    for (const uint8_t seed : std::initializer_list<uint8_t>{0, 1, 77, 200}) {
      CallerBytes in = Pattern(seed);
      CallerBytes out{};
      EncodeCallerRecord(DecodeCallerRecord(in.data(), form), out.data(), form);
      EXPECT_TRUE(std::equal(in.begin(), in.begin() + RecordSize(form), out.begin()))
          << "seed " << int(seed) << " size " << RecordSize(form);
      // Nothing is written beyond the form's record.
      EXPECT_TRUE(
          std::all_of(out.begin() + RecordSize(form), out.end(), [](uint8_t b) { return b == 0; }));
    }
  }
}

CallerRecord SampleRecord() {
  CallerRecord r;
  r.Line = 7;
  r.Name.Set("Ann");
  r.Alias.Set("Bo");
  r.Location.Set("X");
  r.Baud = 0x1234;
  r.LogOn = 1305;
  r.LogOff = 0xABCD;
  r.DidWhat = 0x81;
  return r;
}

TEST(CallerRecordTest, FieldsSitAtTheirOffsetsLittleEndian) {
  // The 1.02 form: Baud 16-bit at 99, LogOn 101, LogOff 103, DidWhat 105;
  // the 1.10 form: Baud 32-bit at 99, LogOn 103, LogOff 105, DidWhat 107, free space 108..127.
  const struct {
    RecordForm form;
    size_t log_on, log_off, did_what;
  } forms[] = {{RecordForm::Ezycom102, 101, 103, 105}, {RecordForm::Ezycom110, 103, 105, 107}};
  for (const auto& f : forms) {
    CallerRecord r = SampleRecord();
    if (f.form == RecordForm::Ezycom110) {
      r.Baud = 115200;  // 0x0001C200
      r.FreeSpace.fill(0x5A);
    }
    CallerBytes b{};
    EncodeCallerRecord(r, b.data(), f.form);
    EXPECT_EQ(b[0], 7);
    EXPECT_EQ(b[1], 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[2]), 3), "Ann");
    EXPECT_EQ(b[37], 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[38]), 2), "Bo");
    EXPECT_EQ(b[73], 1);
    EXPECT_EQ(b[74], 'X');
    EXPECT_EQ(b[f.log_on] | (b[f.log_on + 1] << 8), 1305);
    EXPECT_EQ(b[f.log_off], 0xCD);
    EXPECT_EQ(b[f.log_off + 1], 0xAB);
    EXPECT_EQ(b[f.did_what], 0x81);
    if (f.form == RecordForm::Ezycom102) {
      EXPECT_EQ(b[99], 0x34);
      EXPECT_EQ(b[100], 0x12);
    } else {
      EXPECT_EQ((std::vector<uint8_t>(b.begin() + 99, b.begin() + 103)),
                (std::vector<uint8_t>{0x00, 0xC2, 0x01, 0x00}));
      EXPECT_TRUE(
          std::all_of(b.begin() + 108, b.begin() + 128, [](uint8_t x) { return x == 0x5A; }));
    }
  }
}

TEST(CallerRecordTest, BaudIsSignedInTheLongFormAndUnsignedInTheShort) {
  CallerBytes b{};
  b[99] = 0xFF;
  b[100] = 0xFF;
  EXPECT_EQ(DecodeCallerRecord(b.data(), RecordForm::Ezycom102).Baud, 65535);
  b[101] = 0xFF;
  b[102] = 0xFF;
  EXPECT_EQ(DecodeCallerRecord(b.data(), RecordForm::Ezycom110).Baud, -1);
}

// Moving a database between the forms keeps every call: the Baud widened one way, capped the
// other (a negative one, which no BBS writes, becomes 0), the free space zero when new.
TEST(CallerRecordTest, ConversionKeepsEveryFieldTable) {
  const struct {
    int32_t baud;
    int32_t in_short_form;
  } cases[] = {{0, 0}, {2400, 2400}, {65535, 65535}, {65536, 65535}, {115200, 65535}, {-1, 0}};
  for (const auto& c : cases) {
    CallerRecord r = SampleRecord();
    r.Baud = c.baud;
    r.FreeSpace.fill(9);
    CallerBytes long_form{}, short_form{}, back{};
    EncodeCallerRecord(r, long_form.data(), RecordForm::Ezycom110);
    ConvertCallerRecord(long_form.data(), RecordForm::Ezycom110, short_form.data(),
                        RecordForm::Ezycom102);
    const CallerRecord shortened = DecodeCallerRecord(short_form.data(), RecordForm::Ezycom102);
    EXPECT_EQ(shortened.Baud, c.in_short_form) << c.baud;
    EXPECT_TRUE(SameCall(shortened, r)) << c.baud;
    EXPECT_EQ(shortened.Alias.Text(), "Bo");
    EXPECT_EQ(shortened.Location.Text(), "X");
    ConvertCallerRecord(short_form.data(), RecordForm::Ezycom102, back.data(),
                        RecordForm::Ezycom110);
    const CallerRecord widened = DecodeCallerRecord(back.data(), RecordForm::Ezycom110);
    EXPECT_EQ(widened.Baud, c.in_short_form);
    EXPECT_TRUE(SameCall(widened, r));
    EXPECT_EQ(widened.FreeSpace, (std::array<uint8_t, 20>{})) << c.baud;
  }
}

// A length byte beyond the field is kept on disk as it is, but the text never reaches past the
// field.
TEST(CallerRecordTest, WildLengthByteIsKeptAndTextStaysInsideTheField) {
  CallerBytes in{};
  in.fill('z');
  in[1] = 255;   // Name
  in[37] = 36;   // Alias: one more than its field
  in[73] = 255;  // Location
  const CallerRecord r = DecodeCallerRecord(in.data(), RecordForm::Ezycom102);
  EXPECT_EQ(r.Name.length, 255);
  EXPECT_EQ(r.Name.Text(), std::string(35, 'z'));
  EXPECT_EQ(r.Alias.Text(), std::string(35, 'z'));
  EXPECT_EQ(r.Location.Text(), std::string(25, 'z'));
  CallerBytes out{};
  EncodeCallerRecord(r, out.data(), RecordForm::Ezycom102);
  EXPECT_TRUE(std::equal(in.begin(), in.begin() + kRecordSize102, out.begin()));
}

TEST(CallerRecordTest, SameCallTable) {
  CallerRecord base;
  base.Line = 2;
  base.Name.Set("John Smith");
  base.Alias.Set("JS");
  base.Location.Set("Here");
  base.Baud = 9600;
  base.LogOn = 1000;
  base.LogOff = 1010;
  base.DidWhat = 5;

  struct Case {
    const char* what;
    void (*change)(CallerRecord&);
    bool same;
  };
  const Case cases[] = {
      {"identical", [](CallerRecord&) {}, true},
      {"other alias", [](CallerRecord& r) { r.Alias.Set("Other"); }, true},
      {"other location", [](CallerRecord& r) { r.Location.Set("There"); }, true},
      {"other baud", [](CallerRecord& r) { r.Baud = 0; }, true},
      {"bytes after the name's text", [](CallerRecord& r) { r.Name.chars[30] = 'q'; }, true},
      {"other name", [](CallerRecord& r) { r.Name.Set("John Smyth"); }, false},
      {"longer name", [](CallerRecord& r) { r.Name.Set("John Smith Jr"); }, false},
      {"other log-on", [](CallerRecord& r) { r.LogOn = 1001; }, false},
      {"other log-off", [](CallerRecord& r) { r.LogOff = 1011; }, false},
      {"other DidWhat", [](CallerRecord& r) { r.DidWhat = 4; }, false},
      {"other line", [](CallerRecord& r) { r.Line = 3; }, false},
  };
  for (const Case& c : cases) {
    CallerRecord other = base;
    c.change(other);
    EXPECT_EQ(SameCall(base, other), c.same) << c.what;
    EXPECT_EQ(SameCall(other, base), c.same) << c.what;
  }
}

TEST(CallerRecordTest, SameCallComparesNamesAsAtMostTheirField) {
  CallerRecord a, b;
  a.Name.Set(std::string(35, 'n'));
  b = a;
  b.Name.length = 200;  // the same 35 characters, a wild length byte
  EXPECT_TRUE(SameCall(a, b));
  b.Name.length = 34;
  EXPECT_FALSE(SameCall(a, b));
}

TEST(CallerRecordTest, DidWhatLettersTable) {
  const struct {
    uint8_t flags;
    const char* letters;
  } cases[] = {
      {0, "--------"},   {255, "NUDRSOCP"},        {0b00000110, "-UD-----"}, {1, "N-------"},
      {128, "-------P"}, {0b01010101, "N-D-S-C-"}, {0b10101010, "-U-R-O-P"},
  };
  for (const auto& c : cases) EXPECT_EQ(DidWhatLetters(c.flags), c.letters) << int(c.flags);
}

TEST(CallerRecordTest, MarkerIsRecognisedByItsLocationExactly) {
  const struct {
    const char* location;
    bool marker;
  } cases[] = {
      {"List Beginning Marker", true},
      {"list beginning marker", false},
      {"List Beginning Marker ", false},
      {"List Beginning Marke", false},
      {"", false},
  };
  for (const auto& c : cases) {
    CallerRecord r;
    r.Location.Set(c.location);
    EXPECT_EQ(IsMarker(r), c.marker) << '"' << c.location << '"';
  }
  // Name and Alias do not matter.
  CallerRecord r;
  r.Name.Set("Anybody");
  r.Location.Set(kMarkerLocation);
  EXPECT_TRUE(IsMarker(r));
  // A wild length byte reads 25 characters, which is no marker.
  r.Location.length = 255;
  EXPECT_FALSE(IsMarker(r));
}

// A call's Location is the caller's own text: one that reads "List Beginning Marker" is a call
// all the same, on whatever node it came in.  Only a record of Line 0 is a marker.
TEST(CallerRecordTest, CallerWhoseLocationIsTheMarkerTextIsACall) {
  for (uint8_t line : {uint8_t{1}, uint8_t{2}, uint8_t{250}, uint8_t{255}}) {
    CallerRecord call = tools::MakeCaller(line, "Database Position #3", "Date: 01/01/94",
                                          kMarkerLocation, 0, 0, 0, 0);
    EXPECT_FALSE(IsMarker(call)) << int(line);
    call.Line = 0;
    EXPECT_TRUE(IsMarker(call));
  }
}

}  // namespace
}  // namespace korvelin
