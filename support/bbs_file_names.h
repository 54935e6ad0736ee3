#pragma once

// The names of the BBS's files that the program reads, each named here once: the
// installation's in the system directory, the day's calls the BBS keeps there.

namespace korvelin {

// The BBS's configuration: CONFIG.<node> for a node of its own, else CONFIG.EZY.
inline constexpr const char* kBbsConfigBaseName = "CONFIG";
inline constexpr const char* kBbsFileExtension = ".EZY";
inline constexpr const char* kBbsConstantFileName = "CONSTANT.EZY";
inline constexpr const char* kBbsLanguageFileName = "LANGUAGE.EZY";

// The calls of today and of yesterday.
inline constexpr const char* kTodayFileName = "TODAY.BBS";
inline constexpr const char* kYesterdayFileName = "YESTER.BBS";

}  // namespace korvelin
