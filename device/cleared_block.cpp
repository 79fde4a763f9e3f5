/*
 * Turns a record count and a record size into one zeroed block, refusing a product that would wrap
 * around size_t.
 */
#include "device/cleared_block.h"

#include "vocabulary/hid_platform.h"
#include "vocabulary/runtime_seam.h"

#include <cstdint>
#include <cstring>

void *AllocateClearedArray(size_t count, size_t recordSize) {
  if (recordSize != 0 && count > SIZE_MAX / recordSize)
    return nullptr;
  void *block = AllocateBlock(count * recordSize);
  if (block != nullptr)
    std::memset(block, 0, count * recordSize);
  return block;
}
