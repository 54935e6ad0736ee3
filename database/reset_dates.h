#pragma once

// Fresh dates for every list, counted back from the system date; the best day's from -D.

namespace korvelin {

void ResetListDates(bool from_command_line);

}  // namespace korvelin
