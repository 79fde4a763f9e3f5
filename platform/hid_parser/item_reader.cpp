/*
 * Decodes a descriptor one item at a time: the caller keeps the offset and calls ReadItem until
 * the result is no longer ITEM_READ. In a short item's prefix byte the low two bits select the
 * data size, the next two are the type and the top four the tag. At the end or on truncation
 * neither the offset nor the item changes.
 */
#include "platform/hid_parser/item_reader.h"

namespace hidparser {

namespace {
const uint8_t LONG_ITEM_PREFIX = 0xFE;
const uint8_t DATA_SIZES[4] = {0, 1, 2, 4};
} // namespace

ItemStatus ReadItem(const uint8_t *bytes, size_t length, size_t *offset,
                    DescriptorItem *item) {
  if (*offset >= length)
    return ITEM_END;
  size_t remaining = length - *offset;
  const uint8_t *at = bytes + *offset;
  uint8_t prefix = at[0];

  if (prefix == LONG_ITEM_PREFIX) {
    // bDataSize, bLongItemTag, then the data.
    if (remaining < 3 || remaining - 3 < at[1])
      return ITEM_TRUNCATED;
    item->type = ITEM_LONG;
    item->tag = at[2];
    item->size = 0;
    item->value = 0;
    item->signedValue = 0;
    *offset += 3 + static_cast<size_t>(at[1]);
    return ITEM_READ;
  }

  uint8_t size = DATA_SIZES[prefix & 0x03];
  if (remaining - 1 < size)
    return ITEM_TRUNCATED;
  uint32_t value = 0;
  for (uint8_t i = 0; i < size; ++i)
    value |= static_cast<uint32_t>(at[1 + i]) << (8 * i);
  int32_t signedValue = 0;
  // The cast narrows to the item's own width first: one data byte 0xFF gives value 255 but
  // signedValue -1.
  if (size == 1)
    signedValue = static_cast<int8_t>(value);
  else if (size == 2)
    signedValue = static_cast<int16_t>(value);
  else if (size == 4)
    signedValue = static_cast<int32_t>(value);

  item->type = static_cast<ItemType>((prefix >> 2) & 0x03);
  item->tag = static_cast<uint8_t>(prefix >> 4);
  item->size = size;
  item->value = value;
  item->signedValue = signedValue;
  *offset += 1 + static_cast<size_t>(size);
  return ITEM_READ;
}

} // namespace hidparser
