#pragma once

// A run with root's rights works with the BBS's rights.  The system directory, and every
// directory the BBS names, may be written by the BBS's own user and by every door program the
// BBS runs; a run that went on as root there would create root's files in them and follow
// whatever they planted.  So a run started as root (a sysop's `sudo korvelin`, a watcher
// without a user of its own) first becomes the user who owns the system directory, and only
// then opens anything of the installation.

namespace korvelin {

/// For a run with root's rights, before it opens any file of the installation: opens the
/// system directory of the run (SystemPathOfRun) once, no link followed in its last component
/// (a link ends the run with 40), and decides on what it opened; every later path of the run
/// in it goes to that directory (platform::HoldDirectory).  The run takes the rights of the
/// user who owns it, with that user's own group only, and every file after that is opened and
/// made as that user.  A system directory of root's own keeps root's rights when nothing the
/// run may read is another user's and nobody else can move it: the directory, every entry in
/// it, every directory on the way to it from the root (a sticky one of root's passes), and a
/// KORVELIN.CFG or CONFIG.EZY (any case) in the directory the run was started in must be root's
/// and not writable by group or others; otherwise the run ends with 40, before anything is
/// opened, naming what is not and what to do.  Such a run then holds each display and web
/// directory under the same rule (no link, root's, the way to it root's) and opens only root's
/// files.  When the system directory is not there, the directory the run was started in counts
/// in its place (the run then ends with 5 there, as always).  A change that fails ends the run
/// with 43, so that it never goes on as root by mistake.  A run without root's rights changes
/// nothing.
void TakeSystemDirectoryOwnersRights();

/// False while the run has root's rights that it was not given leave to keep (before the
/// decision above, or after a change that failed): the exit handler then writes no entry of
/// KORVELIN.ERR, which would be root's file in a directory others may write.
bool MayWriteInInstallation();

}  // namespace korvelin
