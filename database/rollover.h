#pragma once

// The daily roll-over: every list moves on one place, the day just ended competes for best
// day, a new empty today list begins, and all display files are rewritten.

namespace korvelin {

void RolloverMaintenance();

}  // namespace korvelin
