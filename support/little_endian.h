#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The 16- and 32-bit little-endian words of the program's binary records, whatever the host.

namespace korvelin {

inline uint16_t GetWord(const uint8_t* at) {
  return static_cast<uint16_t>(at[0] | (static_cast<unsigned>(at[1]) << 8));
}

inline void PutWord(uint16_t value, uint8_t* at) {
  at[0] = static_cast<uint8_t>(value & 0xFF);
  at[1] = static_cast<uint8_t>(value >> 8);
}

inline int32_t GetLong(const uint8_t* at) {
  const uint32_t value = at[0] | (static_cast<uint32_t>(at[1]) << 8) |
                         (static_cast<uint32_t>(at[2]) << 16) |
                         (static_cast<uint32_t>(at[3]) << 24);
  return static_cast<int32_t>(value);
}

inline void PutLong(int32_t value, uint8_t* at) {
  const auto bits = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(bits >> (8 * i));
}

/// Appends the low `bytes` bytes of `value` to `out`, lowest first.
inline void AppendLittleEndian(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

/// The `bytes`-byte little-endian number at `at` of `in` (which must hold it).
inline uint32_t ReadLittleEndian(std::string_view in, size_t at, int bytes) {
  uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) {
    value = (value << 8) | static_cast<uint8_t>(in[at + static_cast<size_t>(i)]);
  }
  return value;
}

}  // namespace korvelin
