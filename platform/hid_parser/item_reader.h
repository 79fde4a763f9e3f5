// Splits a report descriptor into items without reading past its end.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hidparser {

enum ItemType : uint8_t {
  ITEM_MAIN = 0,
  ITEM_GLOBAL = 1,
  ITEM_LOCAL = 2,
  ITEM_RESERVED = 3,
  ITEM_LONG = 4 // a long item: skipped, carries no state
};

struct DescriptorItem {
  ItemType type;
  uint8_t tag;
  uint8_t size;        // data bytes of a short item: 0, 1, 2 or 4
  uint32_t value;      // data zero-extended
  int32_t signedValue; // data sign-extended from its own size
};

enum ItemStatus { ITEM_READ, ITEM_END, ITEM_TRUNCATED };

// Reads the item at *offset and advances *offset past it.
ItemStatus ReadItem(const uint8_t *bytes, size_t length, size_t *offset,
                    DescriptorItem *item);

} // namespace hidparser
