#pragma once

#include <string>
#include <vector>

// `korvelin --status`: what a sysop needs to see at a glance -- the installation found, the
// caller lists, the in-use lock and the backups -- read without taking the lock, without
// writing a file and without creating the database.

namespace korvelin {

/// The exit code of --status when something needs the sysop (its lines say what).
inline constexpr int kStatusNeedsSysop = 1;

/// Writes the status of the installation; the parameters after --status may name a node
/// (-N<node>).  Returns 0 when all is well, kStatusNeedsSysop when something needs the sysop,
/// 2 for a parameter it does not know.
int ShowStatus(const std::vector<std::string>& parameters);

}  // namespace korvelin
