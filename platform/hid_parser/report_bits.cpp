/*
 * Moves bit fields one bit at a time, so a field may start at any bit and cross byte borders: bit
 * 10 is mask 0x04 of byte 1. A count of 0 reads as 0 and writes nothing.
 */
#include "platform/hid_parser/report_bits.h"

namespace hidparser {

uint64_t ReadBits(const unsigned char *report, uint32_t start, uint32_t count) {
  uint64_t value = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t bit = start + i;
    if (report[bit / 8] & (1u << (bit % 8)))
      value |= uint64_t(1) << i;
  }
  return value;
}

void WriteBits(unsigned char *report, uint32_t start, uint32_t count,
               uint64_t value) {
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t bit = start + i;
    unsigned char mask = static_cast<unsigned char>(1u << (bit % 8));
    if ((value >> i) & 1)
      report[bit / 8] |= mask;
    else
      report[bit / 8] &= static_cast<unsigned char>(~mask);
  }
}

} // namespace hidparser
