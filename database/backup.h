#pragma once

// The backup copies a maintaining run makes before it changes anything: KORVELIN.DAT to
// KORVELIN.DA2 and KORVELIN.IDX to KORVELIN.ID2.

namespace korvelin {

void BackupDatabase();
void BackupIndex();

}  // namespace korvelin
