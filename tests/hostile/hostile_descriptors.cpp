/*
 * Builds HID report descriptors byte by byte for parser tests. A descriptor starts with an opened
 * vendor collection, gains feature reports through the append functions, and ends with one of the
 * two closing functions. The append functions add to the caller's vector, so the order of calls is
 * the order of items.
 */
#include "tests/hostile/hostile_descriptors.h"

#include "tools/outlet_model/outlet_model.h"

namespace hostile {

void AppendItem(std::vector<UCHAR> *descriptor, UCHAR prefix, uint32_t value) {
  // Zero still takes one data byte. The prefix's low two bits give the size, with 3 standing for
  // four bytes: Report Count 0x1FF becomes 0x96, 0xFF, 0x01, low byte first.
  size_t bytes = value <= 0xFF ? 1 : value <= 0xFFFF ? 2 : 4;
  descriptor->push_back(static_cast<UCHAR>(prefix | (bytes == 4 ? 3 : bytes)));
  for (size_t i = 0; i < bytes; ++i)
    descriptor->push_back(static_cast<UCHAR>(value >> (8 * i)));
}

std::vector<UCHAR> OpenVendorCollection() {
  // Logical Maximum takes two bytes because a single 0xFF would be read as -1.
  return {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1,
          0x01, 0x15, 0x00, 0x26, 0xFF, 0x00};
}

void AppendFeatureValue(std::vector<UCHAR> *descriptor, UCHAR reportId,
                        unsigned bits, unsigned count, USAGE usage) {
  AppendItem(descriptor, ITEM_REPORT_ID, reportId);
  AppendItem(descriptor, ITEM_REPORT_SIZE, bits);
  AppendItem(descriptor, ITEM_REPORT_COUNT, count);
  AppendItem(descriptor, ITEM_USAGE, usage);
  AppendItem(descriptor, ITEM_FEATURE, 0x02);
}

void AppendFeatureRange(std::vector<UCHAR> *descriptor, UCHAR reportId,
                        unsigned bits, USAGE usageMin, USAGE usageMax) {
  AppendItem(descriptor, ITEM_REPORT_ID, reportId);
  AppendItem(descriptor, ITEM_REPORT_SIZE, bits);
  AppendItem(descriptor, ITEM_REPORT_COUNT, usageMax - usageMin + 1u);
  AppendItem(descriptor, ITEM_USAGE_MINIMUM, usageMin);
  AppendItem(descriptor, ITEM_USAGE_MAXIMUM, usageMax);
  AppendItem(descriptor, ITEM_FEATURE, 0x02);
}

void CloseDescriptor(std::vector<UCHAR> *descriptor) {
  descriptor->push_back(0xC0);
}

void CloseAndPadDescriptor(std::vector<UCHAR> *descriptor, size_t length) {
  // One byte is kept back for the End Collection. If the descriptor already fills the length, only
  // that byte is added.
  size_t room =
      length > descriptor->size() ? length - 1 - descriptor->size() : 0;
  // Long items (0xFE, data size, tag, up to 255 data bytes) of 3 to 258
  // bytes each; never leave 1 or 2 bytes that no long item fits.
  while (room >= 3) {
    size_t item = room < 258 ? room : 258;
    // With 260 bytes left, a full 258 would leave 2, so the item takes 257 and leaves 3 for
    // another.
    if (room - item == 1 || room - item == 2)
      item = room - 3;
    descriptor->push_back(0xFE);
    descriptor->push_back(static_cast<UCHAR>(item - 3));
    descriptor->push_back(0xF0);
    descriptor->insert(descriptor->end(), item - 3, 0xA5);
    room -= item;
  }
  // Usage without data: a local that the End Collection clears again.
  descriptor->insert(descriptor->end(), room, 0x08);
  CloseDescriptor(descriptor);
}

std::vector<UCHAR> OutletLikeDescriptor(unsigned bits, unsigned fields) {
  std::vector<UCHAR> descriptor = OpenVendorCollection();
  for (int id = 1; id <= outlet_model::REPORT_COUNT; ++id) {
    const UCHAR r = static_cast<UCHAR>(id);
    // Socket reports are the multiples of 3, up to three times the socket count: report 3 is
    // socket 1.
    if (id % 3 != 0 || id / 3 > outlet_model::SOCKET_COUNT)
      AppendFeatureValue(
          &descriptor, r, 8,
          static_cast<unsigned>(outlet_model::ReportPayloadLength(id)), r);
    else if (fields == 1)
      AppendFeatureValue(&descriptor, r, bits, 1, r);
    else
      AppendFeatureRange(&descriptor, r, bits, r,
                         static_cast<USAGE>(r + fields - 1));
  }
  CloseDescriptor(&descriptor);
  return descriptor;
}

} // namespace hostile
