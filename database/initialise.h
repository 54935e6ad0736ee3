#pragma once

// Creating the caller list database from nothing: YESTER.BBS gives yesterday's and the first
// best day's list, TODAY.BBS today's.

namespace korvelin {

void InitialiseDatabase();

}  // namespace korvelin
