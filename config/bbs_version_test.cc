#include "config/bbs_version.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace korvelin {
namespace {

TEST(BbsVersionTest, VersionTextsAndTheirRecordForms) {
  const struct {
    std::string text;
    std::optional<RecordForm> form;  // nothing: not a version
  } cases[] = {
      {"1.02", RecordForm::Ezycom102},
      {"1.00", RecordForm::Ezycom102},
      {"1.09", RecordForm::Ezycom102},
      {"1.10", RecordForm::Ezycom110},
      {"1.48g0", RecordForm::Ezycom110},
      {"1.50", RecordForm::Ezycom110},
      {"2.00", RecordForm::Ezycom110},
      {" 1.15 ", RecordForm::Ezycom110},
      {"0.99", RecordForm::Ezycom102},
      // Numbers, not decimals: 1.2 is minor 2, before 10.
      {"1.2", RecordForm::Ezycom102},
      {"", std::nullopt},
      {"EZYCOM", std::nullopt},
      {"1", std::nullopt},
      {"1.", std::nullopt},
      {".10", std::nullopt},
      {"v1.48", std::nullopt},
      {"1,10", std::nullopt},
      {"1234.5", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<BbsVersion> version = ParseBbsVersion(c.text);
    EXPECT_EQ(version.has_value(), c.form.has_value()) << '"' << c.text << '"';
    if (version && c.form) {
      EXPECT_EQ(FormOfVersion(*version), *c.form) << c.text;
    }
  }
}

TEST(BbsVersionTest, VersionFieldIsALengthByteAndAtMostEightCharacters) {
  const uint8_t good[] = {6, '1', '.', '4', '8', 'g', '0', 0, 0};
  EXPECT_EQ(VersionTextOf(good, sizeof good), "1.48g0");
  const uint8_t wild[] = {9, '1', '.', '4', '8', 'g', '0', 0, 0, 0};
  EXPECT_EQ(VersionTextOf(wild, sizeof wild), std::nullopt);
  const uint8_t cut[] = {4, '1', '.'};
  EXPECT_EQ(VersionTextOf(cut, sizeof cut), std::nullopt);
  EXPECT_EQ(VersionTextOf(good, 0), std::nullopt);
}

TEST(BbsVersionTest, SizeShowsAFormOnlyWhenOneFitsAndTheOtherDoesNot) {
  EXPECT_EQ(FormShownBySize(3 * 106), RecordForm::Ezycom102);
  EXPECT_EQ(FormShownBySize(3 * 128), RecordForm::Ezycom110);
  EXPECT_EQ(FormShownBySize(0), std::nullopt);
  EXPECT_EQ(FormShownBySize(6784), std::nullopt);  // 64 records of 106, 53 of 128
  EXPECT_EQ(FormShownBySize(300), std::nullopt);
}

}  // namespace
}  // namespace korvelin
