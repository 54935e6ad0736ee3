#pragma once

// The program's entry: start-up, the main sequence of a run and its end.

namespace korvelin {

/// Runs the program with its command line and returns the exit code.
int RunProgram(int argc, char** argv);

}  // namespace korvelin
