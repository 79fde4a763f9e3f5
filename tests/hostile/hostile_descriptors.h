// Report descriptors that push a parser to its limits, written item by
// item: the hostile-device tests, the fault sweep and the fuzzers build on
// them.
#pragma once

#include "device/hid_platform.h"

#include <cstdint>
#include <vector>

namespace hostile {

// The kernel refuses longer report descriptors (HID_MAX_DESCRIPTOR_SIZE).
const size_t KERNEL_DESCRIPTOR_LIMIT = 4096;

// Short item prefixes with the size bits clear.
enum ItemPrefix : UCHAR {
  ITEM_USAGE_PAGE = 0x04,
  ITEM_LOGICAL_MAXIMUM = 0x24,
  ITEM_REPORT_SIZE = 0x74,
  ITEM_REPORT_ID = 0x84,
  ITEM_REPORT_COUNT = 0x94,
  ITEM_USAGE = 0x08,
  ITEM_USAGE_MINIMUM = 0x18,
  ITEM_USAGE_MAXIMUM = 0x28,
  ITEM_FEATURE = 0xB0,
};

// A short item with the fewest data bytes that hold `value` unsigned.
void AppendItem(std::vector<UCHAR> *descriptor, UCHAR prefix, uint32_t value);

// Usage Page (vendor), Usage (1), Collection (Application), Logical
// Minimum (0), Logical Maximum (255): the outlet's opening.
std::vector<UCHAR> OpenVendorCollection();

// Report ID, Report Size, Report Count, Usage, Feature (Data, Var, Abs):
// one value capability, a value array when `count` is above 1.
void AppendFeatureValue(std::vector<UCHAR> *descriptor, UCHAR reportId,
                        unsigned bits, unsigned count, USAGE usage);

// The same over Usage Minimum..Maximum, one field per usage: one value
// capability that yields one data item per usage.
void AppendFeatureRange(std::vector<UCHAR> *descriptor, UCHAR reportId,
                        unsigned bits, USAGE usageMin, USAGE usageMax);

// Long items carry nothing the parser keeps: filler that makes the
// descriptor `length` bytes, End Collection last.
void CloseAndPadDescriptor(std::vector<UCHAR> *descriptor, size_t length);
void CloseDescriptor(std::vector<UCHAR> *descriptor);

// The outlet's 14 reports with each socket report made of `fields` fields
// of `bits` bits (over a usage range when more than one, so that it stays
// one value capability); the other reports as the outlet model has them.
std::vector<UCHAR> OutletLikeDescriptor(unsigned bits, unsigned fields);

} // namespace hostile
