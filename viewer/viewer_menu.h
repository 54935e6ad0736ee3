#pragma once

// The local viewer (-L): today's list first, then whichever list the operator picks by key,
// with a menu line and a prompt below each list and the explanation of the DidWhat letters on
// request.

namespace korvelin {

/// Runs the viewer until Enter, "-" or "=".  Keys: 0 today, 1..9 that many days ago, the
/// best-day key the best day ever (it is tested last, so a digit as best-day key shows the best
/// day), E the DidWhat explanation; every other key is ignored without a sign.
void RunViewer();

/// Writes the explanation of the DidWhat letters below the menu, and a prompt after it; the
/// viewer then takes the next key without drawing the list again.
void ExplainDidWhat();

}  // namespace korvelin
