#pragma once

#include <string>

#include "support/termination.h"

// The one exit handler that every end of the run passes through: the screen report, the entry
// in KORVELIN.ERR and the removal of this run's in-use lock.

namespace korvelin {

/// Takes the BBS directory for the handler (the EZY variable) at start-up.
void SetUpTermination();

/// Reports how the run ended and returns the process's exit code.  Never throws.
int ExitHandler(const RunEnded& ended);

}  // namespace korvelin
