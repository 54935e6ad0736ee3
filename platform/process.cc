#include "platform/cleanup_files.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <string>

#include "platform/process.h"

namespace korvelin::platform {
namespace {

// The signal cleanup may only touch memory that needs no allocation and no lock, so the names
// of what it removes live in fixed slots; a slot is published by its flag after its name is
// complete (the Ctrl-C handler of Windows reads them from a thread of its own).
constexpr int kTemporarySlots = 32;
constexpr size_t kPathCapacity = 4096;

struct CleanupSlot {
  volatile std::sig_atomic_t used = 0;
  char path[kPathCapacity] = {};
};

CleanupSlot temporary_slots[kTemporarySlots];
CleanupSlot owned_lock;
char owned_lock_token[64] = {};

bool FillSlot(CleanupSlot& slot, const std::string& host_path) {
  if (host_path.empty() || host_path.size() >= kPathCapacity) return false;
  slot.used = 0;
  std::atomic_thread_fence(std::memory_order_seq_cst);
  std::memcpy(slot.path, host_path.c_str(), host_path.size() + 1);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  slot.used = 1;
  return true;
}

}  // namespace

void RemoveRegisteredFiles(void (*remove)(const char* host_path),
                           void (*remove_lock)(const char* host_path, const char* token)) {
  for (CleanupSlot& slot : temporary_slots) {
    if (slot.used) remove(slot.path);
  }
  if (owned_lock.used) remove_lock(owned_lock.path, owned_lock_token);
}

bool HoldsToken(const char* data, size_t n, const char* token) {
  const size_t length = std::strlen(token);
  if (length == 0 || length > n) return false;
  for (size_t at = 0; at + length <= n; ++at) {
    if (std::memcmp(data + at, token, length) == 0) return true;
  }
  return false;
}

void SetOwnedLockFile(const std::string& host_path, const std::string& token) {
  owned_lock.used = 0;
  std::atomic_thread_fence(std::memory_order_seq_cst);
  const size_t length = std::min(token.size(), sizeof owned_lock_token - 1);
  std::memcpy(owned_lock_token, token.data(), length);
  owned_lock_token[length] = '\0';
  if (!host_path.empty()) FillSlot(owned_lock, host_path);
}

int RegisterTemporaryFile(const std::string& host_path) {
  for (int slot = 0; slot < kTemporarySlots; ++slot) {
    if (!temporary_slots[slot].used) {
      return FillSlot(temporary_slots[slot], host_path) ? slot : -1;
    }
  }
  return -1;
}

void ReleaseTemporaryFile(int slot) {
  if (slot >= 0 && slot < kTemporarySlots) temporary_slots[slot].used = 0;
}

}  // namespace korvelin::platform
