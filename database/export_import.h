#pragma once

#include <string>

// Export of caller lists to .BBS files and import of such files in place of a list.

namespace korvelin {

void ExportLists();
void ImportLists();
void ImportList(const std::string& file_name, int list_number);

}  // namespace korvelin
