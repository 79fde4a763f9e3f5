/*
 * Builds report descriptors as byte vectors, from single items up to whole descriptors. The
 * builders open a collection, or copy the outlet's descriptor without its last byte, append
 * reports and then close it, with or without filler. An opened collection stays open until
 * CloseDescriptor or CloseAndPadDescriptor adds the End Collection, so one of them has to come
 * last.
 */
#include "tools/hostile_model/hostile_descriptors.h"

#include "tools/outlet_model/outlet_model.h"

namespace hostile {

void AppendItem(std::vector<uint8_t> *descriptor, uint8_t prefix,
                uint32_t value) {
  // A short item holds 0, 1, 2 or 4 data bytes, and size code 3 means four. So 300 under
  // ITEM_REPORT_COUNT becomes 96 2C 01, while 0x10000 already takes four bytes. Zero still gets
  // one data byte.
  size_t bytes = value <= 0xFF ? 1 : value <= 0xFFFF ? 2 : 4;
  descriptor->push_back(
      static_cast<uint8_t>(prefix | (bytes == 4 ? 3 : bytes)));
  for (size_t i = 0; i < bytes; ++i)
    descriptor->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Twelve bytes that set no Report Size, so each report added afterwards has to bring its own.
std::vector<uint8_t> OpenVendorCollection() {
  return {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1,
          0x01, 0x15, 0x00, 0x26, 0xFF, 0x00};
}

// Report ID, size and count are global items that stay in force, so each call sets all three
// afresh. The Feature item comes last because it is what turns the items before it into a field.
void AppendFeatureValue(std::vector<uint8_t> *descriptor, uint8_t reportId,
                        unsigned bits, unsigned count, uint16_t usage) {
  AppendItem(descriptor, ITEM_REPORT_ID, reportId);
  AppendItem(descriptor, ITEM_REPORT_SIZE, bits);
  AppendItem(descriptor, ITEM_REPORT_COUNT, count);
  AppendItem(descriptor, ITEM_USAGE, usage);
  AppendItem(descriptor, ITEM_FEATURE, 0x02);
}

void AppendFeatureRange(std::vector<uint8_t> *descriptor, uint8_t reportId,
                        unsigned bits, uint16_t usageMin, uint16_t usageMax) {
  AppendItem(descriptor, ITEM_REPORT_ID, reportId);
  AppendItem(descriptor, ITEM_REPORT_SIZE, bits);
  // Both ends count: usages 3 to 6 make four fields.
  AppendItem(descriptor, ITEM_REPORT_COUNT, usageMax - usageMin + 1u);
  AppendItem(descriptor, ITEM_USAGE_MINIMUM, usageMin);
  AppendItem(descriptor, ITEM_USAGE_MAXIMUM, usageMax);
  AppendItem(descriptor, ITEM_FEATURE, 0x02);
}

void CloseDescriptor(std::vector<uint8_t> *descriptor) {
  descriptor->push_back(0xC0);
}

void CloseAndPadDescriptor(std::vector<uint8_t> *descriptor, size_t length,
                           Padding padding) {
  // One byte is kept for the End Collection: 126 bytes padded to 4096 leave room for 3969. A
  // descriptor that already has `length` bytes or more gets no filler, only its End Collection.
  size_t room =
      length > descriptor->size() ? length - 1 - descriptor->size() : 0;
  if (padding == Padding::DatalessUsages) {
    // With its size bits clear the prefix is a complete one-byte item, so any room is filled
    // exactly.
    descriptor->insert(descriptor->end(), room, ITEM_USAGE);
    CloseDescriptor(descriptor);
    return;
  }
  // Long items (0xFE, data size, tag, up to 255 data bytes) of 3 to 258
  // bytes each; never leave 1 or 2 bytes that no long item fits.
  while (room >= 3) {
    size_t item = room < 258 ? room : 258;
    // With 259 bytes of room, a 258-byte item would leave 1; taking 256 leaves 3, which is a long
    // item without data.
    if (room - item == 1 || room - item == 2)
      item = room - 3;
    descriptor->push_back(0xFE);
    descriptor->push_back(static_cast<uint8_t>(item - 3));
    descriptor->push_back(0xF0);
    descriptor->insert(descriptor->end(), item - 3, 0xA5);
    room -= item;
  }
  // Usage without data: a local that the End Collection clears again.
  descriptor->insert(descriptor->end(), room, 0x08);
  CloseDescriptor(descriptor);
}

std::vector<uint8_t> OutletLikeDescriptor(unsigned bits, unsigned fields) {
  std::vector<uint8_t> descriptor = OpenVendorCollection();
  for (int id = 1; id <= outlet_model::REPORT_COUNT; ++id) {
    const uint8_t r = static_cast<uint8_t>(id);
    // With 14 reports and 4 sockets, IDs 3, 6, 9 and 12 get the varied fields; the others keep the
    // outlet's payload length as a byte array.
    if (id % 3 != 0 || id / 3 > outlet_model::SOCKET_COUNT)
      AppendFeatureValue(
          &descriptor, r, 8,
          static_cast<unsigned>(outlet_model::ReportPayloadLength(id)), r);
    else if (fields == 1)
      AppendFeatureValue(&descriptor, r, bits, 1, r);
    else
      AppendFeatureRange(&descriptor, r, bits, r,
                         static_cast<uint16_t>(r + fields - 1));
  }
  CloseDescriptor(&descriptor);
  return descriptor;
}

std::vector<uint8_t> OutletOfKernelLimitDescriptor(Padding padding) {
  size_t length = 0;
  const uint8_t *outlet = outlet_model::ReportDescriptor(&length);
  // Without its End Collection the outlet's collection is still open, so the filler lands inside
  // it.
  std::vector<uint8_t> descriptor(outlet, outlet + length - 1); // no End
  CloseAndPadDescriptor(&descriptor, KERNEL_DESCRIPTOR_LIMIT, padding);
  return descriptor;
}

std::vector<uint8_t> EveryReportIdDescriptor(bool padded, Padding padding) {
  std::vector<uint8_t> descriptor = OpenVendorCollection();
  // Each report takes five two-byte items, so the descriptor has 2563 bytes when closed, and
  // padding adds 1533.
  for (unsigned id = 1; id <= 255; ++id)
    AppendFeatureValue(&descriptor, static_cast<uint8_t>(id), 8, 1,
                       static_cast<uint16_t>(id));
  if (padded)
    CloseAndPadDescriptor(&descriptor, KERNEL_DESCRIPTOR_LIMIT, padding);
  else
    CloseDescriptor(&descriptor);
  return descriptor;
}

std::vector<uint8_t> BareReportsDescriptor() {
  std::vector<uint8_t> descriptor = OpenVendorCollection();
  for (unsigned id = 1; id <= outlet_model::REPORT_COUNT; ++id)
    AppendFeatureValue(&descriptor, static_cast<uint8_t>(id), 0, 1,
                       static_cast<uint16_t>(id));
  CloseDescriptor(&descriptor);
  return descriptor;
}

std::vector<uint8_t> ManyUsagesOverOneArrayDescriptor() {
  size_t length = 0;
  const uint8_t *outlet = outlet_model::ReportDescriptor(&length);
  std::vector<uint8_t> descriptor(outlet, outlet + length - 1); // no End
  AppendItem(&descriptor, ITEM_REPORT_ID, MANY_USAGES_REPORT_ID);
  AppendItem(&descriptor, ITEM_REPORT_SIZE, 1);
  // The largest count that fits two data bytes.
  AppendItem(&descriptor, ITEM_REPORT_COUNT, 0xFFFF);
  // Usage items of two bytes up to the Feature item and the End Collection.
  for (unsigned usage = 1; descriptor.size() + 2 + 3 <= KERNEL_DESCRIPTOR_LIMIT;
       ++usage)
    AppendItem(&descriptor, ITEM_USAGE, 1 + usage % 0xFF);
  // The usage values cycle through 1 to 255, so each item took two bytes, as the loop's bound
  // assumes. The three bytes it held back are these two and the End Collection: 133 bytes, 1980
  // usages and these three make exactly 4096.
  descriptor.push_back(ITEM_FEATURE | 1);
  descriptor.push_back(0x00); // Data, Array, Absolute
  CloseDescriptor(&descriptor);
  return descriptor;
}

// Three bytes per collection, so 1365 of them fit the kernel's limit; a count of 0 gives an empty
// descriptor.
std::vector<uint8_t> ManyCollectionsDescriptor(unsigned count) {
  std::vector<uint8_t> descriptor;
  for (unsigned i = 0; i < count; ++i) {
    descriptor.push_back(0xA1); // Collection (Application)
    descriptor.push_back(0x01);
    CloseDescriptor(&descriptor);
  }
  return descriptor;
}

} // namespace hostile
