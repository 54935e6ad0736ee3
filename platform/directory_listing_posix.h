#pragma once

#include <sys/types.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// The listings of directories that the case-variant check of the last component of a path
// reads (platform/host_path_posix.cc): a directory is listed once and its names used for every
// lookup in it for as long as its stamp shows that nothing has changed since, and the run's own
// creations, renames and removals keep a listing true instead of throwing it away.
//
// When a listing may be used again:
// - a listing taken one clock tick or more after the directory's last change: while the
//   directory's stamp (device, inode, times of the last change of its entries and of the
//   directory itself, size) is the one it had then.  Any later change, by anyone, stamps the
//   directory with a later time, so the stamp tells every one;
// - a listing taken within a tick of the last change: never (used for the lookup it was taken
//   for alone).  Another change in that same tick would leave the stamp as it was;
// - a listing that the run's own changes kept true: while the stamp is the one after the run's
//   last change, and for no longer than one tick after the first such change, when it is taken
//   again.  A change by someone else in the tick of one of the run's own changes (or while the
//   run made it) is the one a stamp cannot tell; the listing taken again then shows it;
// - a listing taken within a tick of the run's own last change (the stamp is still the one that
//   change left): for one tick after it was taken, kept true by the run's changes as above.
// A directory whose times are whole seconds (a file system that keeps no finer) has every
// lookup list it again within two seconds of a change, and the run's own changes drop its
// listing.

namespace korvelin::platform {

/// What tells whether a directory has changed.
struct DirectoryStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t modified_ns = 0;  // st_mtim: the last change of its entries
  int64_t changed_ns = 0;   // st_ctim: the last change of the directory itself
  int64_t size = 0;

  bool operator==(const DirectoryStamp&) const = default;
  bool SameDirectory(const DirectoryStamp& other) const {
    return device == other.device && inode == other.inode;
  }
  int64_t LastChange() const { return modified_ns > changed_ns ? modified_ns : changed_ns; }
  /// Both times on a whole second: a file system that keeps no finer times.
  bool WholeSeconds() const;
};

/// The listings kept, by directory (the rules above; no host calls, so that they can be tested
/// with any stamps and times).  `tick_ns` is the step of the clock that stamps the changes.
class DirectoryListings {
 public:
  explicit DirectoryListings(int64_t tick_ns) : tick_ns_(tick_ns) {}

  /// The names of the directory with `stamp` when a listing of it may be used at `now_ns`,
  /// else nullptr (then list it and Keep the names).
  const std::vector<std::string>* Usable(const DirectoryStamp& stamp, int64_t now_ns) const;

  /// Keeps the names listed of a directory: `stamp` taken from the open directory before its
  /// names were read, `listed_ns` the time read before it was opened.
  const std::vector<std::string>& Keep(const DirectoryStamp& stamp, int64_t listed_ns,
                                       std::vector<std::string> names);

  /// One entry of the run's own change: the name, and whether it is there after the change.
  struct Entry {
    std::string name;
    bool present = false;
  };
  /// The run's own change of entries of a directory: `before` its stamp right before the
  /// change, `after` right after it, `after_ns` the time read after that.  A listing that was
  /// usable before gets the entries and stays usable (see above); any other is dropped.
  void OwnChange(const DirectoryStamp& before, int64_t before_ns, const DirectoryStamp& after,
                 int64_t after_ns, const std::vector<Entry>& entries);

  bool Holds(const DirectoryStamp& stamp) const { return Find(stamp) != nullptr; }
  bool empty() const { return listings_.empty(); }

 private:
  struct Listing {
    DirectoryStamp stamp;
    std::vector<std::string> names;
    bool settled = false;       // taken a tick or more after the last change
    int64_t own_until_ns = -1;  // kept true by the run's own changes until this time
  };
  bool IsOwnStamp(const DirectoryStamp& stamp) const;
  const Listing* Find(const DirectoryStamp& stamp) const;
  Listing* Find(const DirectoryStamp& stamp);
  void Drop(const DirectoryStamp& stamp);

  int64_t tick_ns_;
  std::vector<Listing> listings_;
  // The stamps that the run's own last change of a directory left, where the stamp before it
  // was the one the run knew: a directory still so stamped was last changed by the run.
  std::vector<DirectoryStamp> own_stamps_;
};

/// The names in `directory` (a host path; empty is the current directory), "." and ".."
/// aside, from the run's listing of it when that may be used, else from a new one (read
/// through the descriptor of the directory that the run's first listing of it opened, kept
/// open for the run: how often a directory is listed, which depends on the clock, changes no
/// file the run opens).  Returns 0 with `*names` valid until the next call, or the host's
/// errno when it cannot be listed.
[[nodiscard]] int ListedNames(const std::string& directory, const std::vector<std::string>** names);

/// The run's own creation, rename or removal of entries of one directory, made while this
/// object lives: `entry_host_paths` are the entries it may create or remove (all in one
/// directory), looked at again when it ends, so that the listing of the directory stays true.
/// Costs nothing when no listing of the directory is kept.
class OwnDirectoryChange {
 public:
  explicit OwnDirectoryChange(std::initializer_list<std::string_view> entry_host_paths);
  ~OwnDirectoryChange();
  OwnDirectoryChange(const OwnDirectoryChange&) = delete;
  OwnDirectoryChange& operator=(const OwnDirectoryChange&) = delete;

 private:
  std::string directory_;
  std::vector<std::string> names_;
  DirectoryStamp before_;
  int64_t before_ns_ = 0;
  bool watching_ = false;
};

}  // namespace korvelin::platform
