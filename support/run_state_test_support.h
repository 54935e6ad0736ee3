#pragma once

#include "support/run_state.h"

// Tests change the run flags the way a command line would have set them: a copy of the
// installed flags, changed, put in place again.

namespace korvelin {

template <typename Change>
void ChangeRunState(Change change) {
  RunState state = Run();
  change(state);
  InstallRunState(state);
}

}  // namespace korvelin
