#pragma once

#include "config/bbs_system.h"
#include "config/program_config.h"
#include "support/run_state_test_support.h"

// Tests change the start-up settings the way KORVELIN.CFG and the BBS's files would have set
// them (and the run flags, through support/run_state_test_support.h): a copy of the installed
// settings, changed, put in place again.

namespace korvelin {

template <typename Change>
void ChangeSettings(Change change) {
  ProgramSettings settings = Settings();
  change(settings);
  InstallSettings(settings);
}

template <typename Change>
void ChangeBbsSystem(Change change) {
  BbsSystem system = Bbs();
  change(system);
  InstallBbsSystem(system);
}

}  // namespace korvelin
