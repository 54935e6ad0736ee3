#include "platform/directory_listing_posix.h"

#include <dirent.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>

#include "platform/held_directory_posix.h"

namespace korvelin::platform {
namespace {

constexpr int64_t kNanosecondsPerSecond = 1000000000;
// The step of a file system that keeps times to the second or two (FAT keeps two).
constexpr int64_t kWholeSecondsTick = 2 * kNanosecondsPerSecond;
// More directories than a run looks into (the system directory, the display directories).
constexpr size_t kMostListings = 16;

int64_t Nanoseconds(const struct timespec& time) {
  return static_cast<int64_t>(time.tv_sec) * kNanosecondsPerSecond + time.tv_nsec;
}

int64_t Now() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  return Nanoseconds(now);
}

// The step of the clock that the kernel stamps changes with (the coarse clock, one timer tick),
// at least a millisecond.
int64_t StampTick() {
  struct timespec resolution {
    0, 10000000
  };
#ifdef CLOCK_REALTIME_COARSE
  clock_getres(CLOCK_REALTIME_COARSE, &resolution);
#endif
  return std::max<int64_t>(Nanoseconds(resolution), 1000000);
}

DirectoryListings& RunListings() {
  static DirectoryListings listings(StampTick());
  return listings;
}

DirectoryStamp StampOf(const struct stat& status) {
  DirectoryStamp stamp;
  stamp.device = static_cast<uint64_t>(status.st_dev);
  stamp.inode = static_cast<uint64_t>(status.st_ino);
  stamp.modified_ns = Nanoseconds(status.st_mtim);
  stamp.changed_ns = Nanoseconds(status.st_ctim);
  stamp.size = static_cast<int64_t>(status.st_size);
  return stamp;
}

const char* ListingPath(const std::string& directory) {
  return directory.empty() ? "." : directory.c_str();
}

struct DirectoryCloser {
  void operator()(DIR* directory) const { closedir(directory); }
};

}  // namespace

bool DirectoryStamp::WholeSeconds() const {
  return modified_ns % kNanosecondsPerSecond == 0 && changed_ns % kNanosecondsPerSecond == 0;
}

const DirectoryListings::Listing* DirectoryListings::Find(const DirectoryStamp& stamp) const {
  for (const Listing& listing : listings_) {
    if (listing.stamp.SameDirectory(stamp)) return &listing;
  }
  return nullptr;
}

DirectoryListings::Listing* DirectoryListings::Find(const DirectoryStamp& stamp) {
  return const_cast<Listing*>(std::as_const(*this).Find(stamp));
}

void DirectoryListings::Drop(const DirectoryStamp& stamp) {
  std::erase_if(listings_,
                [&](const Listing& listing) { return listing.stamp.SameDirectory(stamp); });
}

const std::vector<std::string>* DirectoryListings::Usable(const DirectoryStamp& stamp,
                                                          int64_t now_ns) const {
  const Listing* listing = Find(stamp);
  if (listing == nullptr || !(listing->stamp == stamp)) return nullptr;
  if (listing->settled) return &listing->names;
  if (listing->own_until_ns >= 0 && now_ns <= listing->own_until_ns) return &listing->names;
  return nullptr;
}

const std::vector<std::string>& DirectoryListings::Keep(const DirectoryStamp& stamp,
                                                        int64_t listed_ns,
                                                        std::vector<std::string> names) {
  Drop(stamp);
  if (listings_.size() >= kMostListings) listings_.clear();
  Listing listing;
  listing.stamp = stamp;
  listing.names = std::move(names);
  const int64_t tick = stamp.WholeSeconds() ? kWholeSecondsTick : tick_ns_;
  // Listed a whole tick after the last change: any later change stamps a later time.
  listing.settled = listed_ns - stamp.LastChange() >= tick;
  // Listed after a change that was the run's own, as far as the stamp shows: good for a tick.
  if (!listing.settled && IsOwnStamp(stamp)) listing.own_until_ns = listed_ns + tick_ns_;
  listings_.push_back(std::move(listing));
  return listings_.back().names;
}

bool DirectoryListings::IsOwnStamp(const DirectoryStamp& stamp) const {
  return std::find(own_stamps_.begin(), own_stamps_.end(), stamp) != own_stamps_.end();
}

void DirectoryListings::OwnChange(const DirectoryStamp& before, int64_t before_ns,
                                  const DirectoryStamp& after, int64_t after_ns,
                                  const std::vector<Entry>& entries) {
  Listing* listing = Find(before);
  // The directory as the run left it (its listing, or its own last change) before this one.
  const bool as_left = IsOwnStamp(before) || (listing != nullptr && listing->stamp == before);
  std::erase_if(own_stamps_, [&](const DirectoryStamp& own) { return own.SameDirectory(before); });
  if (!before.SameDirectory(after) || after.WholeSeconds()) {
    Drop(before);
    return;
  }
  if (as_left) {
    if (own_stamps_.size() >= kMostListings) own_stamps_.clear();
    own_stamps_.push_back(after);
  }
  if (listing == nullptr) return;
  if (Usable(before, before_ns) == nullptr) {
    Drop(before);
    return;
  }
  for (const Entry& entry : entries) {
    const auto at = std::find(listing->names.begin(), listing->names.end(), entry.name);
    if (entry.present && at == listing->names.end()) listing->names.push_back(entry.name);
    if (!entry.present && at != listing->names.end()) listing->names.erase(at);
  }
  listing->stamp = after;
  if (listing->settled) {
    listing->settled = false;
    listing->own_until_ns = after_ns + tick_ns_;
  }
}

namespace {

// The directories listed, kept open for the run: a directory is listed again through the same
// descriptor, so that how often the run lists one does not change which files it opens.
class OpenDirectories {
 public:
  // The open directory that `stamp` (from `path`) belongs to, rewound; else a new one (nullptr
  // and errno when it cannot be opened).
  DIR* Rewound(const char* path, DirectoryStamp* stamp) {
    for (Open& open : open_) {
      if (open.stamp.SameDirectory(*stamp)) {
        rewinddir(open.directory.get());
        return open.directory.get();
      }
    }
    std::unique_ptr<DIR, DirectoryCloser> directory(OpenDirectoryHeld(path));
    if (!directory) return nullptr;
    struct stat status;
    if (fstat(dirfd(directory.get()), &status) != 0) return nullptr;
    // Another directory under the name since the look at it: its own stamp.
    if (!StampOf(status).SameDirectory(*stamp)) *stamp = StampOf(status);
    if (open_.size() >= kMostListings) open_.clear();
    open_.push_back({*stamp, std::move(directory)});
    return open_.back().directory.get();
  }

 private:
  struct Open {
    DirectoryStamp stamp;
    std::unique_ptr<DIR, DirectoryCloser> directory;
  };
  std::vector<Open> open_;
};

OpenDirectories& RunDirectories() {
  static OpenDirectories directories;
  return directories;
}

}  // namespace

int ListedNames(const std::string& directory, const std::vector<std::string>** names) {
  DirectoryListings& listings = RunListings();
  const char* path = ListingPath(directory);
  const int64_t listed_ns = Now();
  struct stat status;
  if (StatHeld(path, &status) != 0) return errno;
  DirectoryStamp stamp = StampOf(status);
  if (const auto* usable = listings.Usable(stamp, listed_ns)) {
    *names = usable;
    return 0;
  }
  // The stamp taken before the names are read: a change while they are read shows later.
  DIR* listing = RunDirectories().Rewound(path, &stamp);
  if (listing == nullptr) return errno;
  std::vector<std::string> found;
  errno = 0;
  while (const dirent* entry = readdir(listing)) {
    const std::string_view name(entry->d_name);
    if (name != "." && name != "..") found.emplace_back(name);
  }
  if (errno != 0) return errno;
  *names = &listings.Keep(stamp, listed_ns, std::move(found));
  return 0;
}

OwnDirectoryChange::OwnDirectoryChange(std::initializer_list<std::string_view> entry_host_paths) {
  if (RunListings().empty() || entry_host_paths.size() == 0) return;
  for (std::string_view path : entry_host_paths) {
    const size_t slash = path.rfind('/');
    if (names_.empty()) {
      directory_ =
          slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
    }
    names_.emplace_back(slash == std::string_view::npos ? path : path.substr(slash + 1));
  }
  before_ns_ = Now();
  struct stat status;
  if (StatHeld(ListingPath(directory_), &status) != 0) return;
  before_ = StampOf(status);
  watching_ = RunListings().Holds(before_);
}

OwnDirectoryChange::~OwnDirectoryChange() {
  if (!watching_) return;
  const int change_errno = errno;  // what the change itself ended with, for its caller
  struct stat status;
  DirectoryStamp after;
  if (StatHeld(ListingPath(directory_), &status) == 0) after = StampOf(status);
  std::vector<DirectoryListings::Entry> entries;
  for (const std::string& name : names_) {
    struct stat entry;
    entries.push_back({name, LstatHeld(directory_ + name, &entry) == 0});
  }
  RunListings().OwnChange(before_, before_ns_, after, Now(), entries);
  errno = change_errno;
}

}  // namespace korvelin::platform
