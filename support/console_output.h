#pragma once

#include <string_view>

// The console conventions of all status output: every colour change goes through
// SetTextColour (white when the local screen has no colours), and a status line is the progress
// marker followed by white text that begins with a space.

namespace korvelin {

/// Whether the local screen shows colours (KORVELIN.CFG's LocalColour); set once the settings
/// are loaded, off until then.
void SetLocalColour(bool on);

void SetTextColour(int colour);
/// Light red character 254, then white.
void WriteProgressMarker();
/// Text without a line end / with one.
void WriteText(std::string_view text);
void WriteLine(std::string_view text = {});
/// The progress marker and `text`, without a line end (the line stays open).
void WriteStatus(std::string_view text);
/// The progress marker and `text`, with a line end.
void WriteStatusLine(std::string_view text);
/// Waits 5 whole seconds of the clock, sleeping between looks.
void PauseBeforeExit();

}  // namespace korvelin
