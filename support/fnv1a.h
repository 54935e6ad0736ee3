#pragma once

#include <cstdint>
#include <string_view>

// FNV-1a sums: the same value from every build on every machine, for names and checks that
// another run (of another build, on another host) must compute alike.

namespace korvelin {

constexpr uint32_t Fnv1a32(std::string_view bytes) {
  uint32_t sum = 2166136261u;
  for (const char c : bytes) sum = (sum ^ static_cast<unsigned char>(c)) * 16777619u;
  return sum;
}

constexpr uint64_t Fnv1a64(std::string_view bytes) {
  uint64_t sum = 0xcbf29ce484222325ull;
  for (const char c : bytes) sum = (sum ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
  return sum;
}

// The published test values of the two sums.
static_assert(Fnv1a32("") == 0x811c9dc5u && Fnv1a32("a") == 0xe40c292cu);
static_assert(Fnv1a64("") == 0xcbf29ce484222325ull && Fnv1a64("a") == 0xaf63dc4c8601ec8cull);

}  // namespace korvelin
