#include "database/caller_record.h"

#include <string>

#include <gtest/gtest.h>

namespace korvelin {
namespace {

CallerBytes Pattern(uint8_t seed) {
  CallerBytes bytes{};
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(seed + i * 37);
  return bytes;
}

TEST(CallerRecordTest, RoundTripKeepsEveryByte) {
  for (uint8_t seed : {0, 1, 77, 200}) {
    CallerBytes in = Pattern(seed);
    CallerBytes out{};
    EncodeCallerRecord(DecodeCallerRecord(in.data()), out.data());
    EXPECT_EQ(in, out) << "seed " << int(seed);
  }
}

TEST(CallerRecordTest, FieldsSitAtTheirOffsetsLittleEndian) {
  CallerRecord r;
  r.Line = 7;
  r.Name.Set("Ann");
  r.Alias.Set("Bo");
  r.Location.Set("X");
  r.Baud = 0x1234;
  r.LogOn = 1305;
  r.LogOff = 0xABCD;
  r.DidWhat = 0x81;
  CallerBytes b{};
  EncodeCallerRecord(r, b.data());
  EXPECT_EQ(b[0], 7);
  EXPECT_EQ(b[1], 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[2]), 3), "Ann");
  EXPECT_EQ(b[37], 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[38]), 2), "Bo");
  EXPECT_EQ(b[73], 1);
  EXPECT_EQ(b[74], 'X');
  EXPECT_EQ(b[99], 0x34);
  EXPECT_EQ(b[100], 0x12);
  EXPECT_EQ(b[101] | (b[102] << 8), 1305);
  EXPECT_EQ(b[103], 0xCD);
  EXPECT_EQ(b[104], 0xAB);
  EXPECT_EQ(b[105], 0x81);
}

// A length byte beyond the field is kept on disk as it is, but the text never reaches past the
// field.
TEST(CallerRecordTest, WildLengthByteIsKeptAndTextStaysInsideTheField) {
  CallerBytes in{};
  in.fill('z');
  in[1] = 255;   // Name
  in[37] = 36;   // Alias: one more than its field
  in[73] = 255;  // Location
  const CallerRecord r = DecodeCallerRecord(in.data());
  EXPECT_EQ(r.Name.length, 255);
  EXPECT_EQ(r.Name.Text(), std::string(35, 'z'));
  EXPECT_EQ(r.Alias.Text(), std::string(35, 'z'));
  EXPECT_EQ(r.Location.Text(), std::string(25, 'z'));
  CallerBytes out{};
  EncodeCallerRecord(r, out.data());
  EXPECT_EQ(in, out);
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
      {0, "--------"},   {255, "NUDRSOCP"}, {0b00000110, "-UD-----"}, {1, "N-------"},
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

}  // namespace
}  // namespace korvelin
