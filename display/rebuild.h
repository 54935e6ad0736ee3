#pragma once

// KRVDWHAT.ASC, the explanation of the DidWhat letters, and the rebuild of every display file.

namespace korvelin {

/// Writes KRVDWHAT.ASC in the current directory (the display directory).
void WriteDidWhatFile();

/// Rewrites KRVDWHAT.ASC and the display files of all eleven lists from the database.
void RebuildDisplayFiles();

}  // namespace korvelin
