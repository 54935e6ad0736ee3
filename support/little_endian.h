#pragma once

#include <cstdint>

// The 16-bit little-endian words of the program's binary records, whatever the host.

namespace korvelin {

inline uint16_t GetWord(const uint8_t* at) {
  return static_cast<uint16_t>(at[0] | (static_cast<unsigned>(at[1]) << 8));
}

inline void PutWord(uint16_t value, uint8_t* at) {
  at[0] = static_cast<uint8_t>(value & 0xFF);
  at[1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace korvelin
