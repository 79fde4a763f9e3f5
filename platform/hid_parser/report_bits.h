// Little-endian, LSB-first bit fields inside a report buffer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hidparser {

// Reads `count` (at most 64) bits starting at bit `start`; the caller has
// checked that they lie inside the buffer.
uint64_t ReadBits(const unsigned char *report, uint32_t start, uint32_t count);

// Writes the low `count` (at most 64) bits of `value`; other bits keep
// their contents.
void WriteBits(unsigned char *report, uint32_t start, uint32_t count,
               uint64_t value);

} // namespace hidparser
