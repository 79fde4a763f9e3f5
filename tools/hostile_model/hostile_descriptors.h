// Report descriptors that push a parser to its limits, written item by
// item: the hostile-device tests, the fault sweep, the fuzzers and the
// virtual strip build on them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hostile {

// The kernel refuses longer report descriptors (HID_MAX_DESCRIPTOR_SIZE).
const size_t KERNEL_DESCRIPTOR_LIMIT = 4096;

// Short item prefixes with the size bits clear.
enum ItemPrefix : uint8_t {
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
void AppendItem(std::vector<uint8_t> *descriptor, uint8_t prefix,
                uint32_t value);

// Usage Page (vendor), Usage (1), Collection (Application), Logical
// Minimum (0), Logical Maximum (255): the outlet's opening.
std::vector<uint8_t> OpenVendorCollection();

// Report ID, Report Size, Report Count, Usage, Feature (Data, Var, Abs):
// one value capability, a value array when `count` is above 1.
void AppendFeatureValue(std::vector<uint8_t> *descriptor, uint8_t reportId,
                        unsigned bits, unsigned count, uint16_t usage);

// The same over Usage Minimum..Maximum, one field per usage: one value
// capability that yields one data item per usage.
void AppendFeatureRange(std::vector<uint8_t> *descriptor, uint8_t reportId,
                        unsigned bits, uint16_t usageMin, uint16_t usageMax);

// Filler that carries nothing a parser keeps and makes the descriptor
// `length` bytes, End Collection last. Long items skip the most bytes per
// item, but the kernel refuses any long item; usages without data, which
// the End Collection discards, it accepts.
enum class Padding { LongItems, DatalessUsages };
void CloseAndPadDescriptor(std::vector<uint8_t> *descriptor, size_t length,
                           Padding padding = Padding::LongItems);
void CloseDescriptor(std::vector<uint8_t> *descriptor);

// The outlet's 14 reports with each socket report made of `fields` fields
// of `bits` bits (over a usage range when more than one, so that it stays
// one value capability); the other reports as the outlet model has them.
std::vector<uint8_t> OutletLikeDescriptor(unsigned bits, unsigned fields);

// The outlet's own descriptor filled up to the kernel's limit.
std::vector<uint8_t> OutletOfKernelLimitDescriptor(Padding padding);

// Feature reports 1 to 255, one byte each; filled up to the kernel's limit
// when `padded`.
std::vector<uint8_t> EveryReportIdDescriptor(bool padded, Padding padding);

// Fourteen feature reports whose one value has no bits: each report is its
// ID byte alone, FeatureReportByteLength 1.
std::vector<uint8_t> BareReportsDescriptor();

// The outlet's own descriptor and, in feature report 200, one array of
// 1-bit fields (65535 of them) under as many single usages as fill the
// kernel's limit: Windows' count of data items gives every usage every
// field, about 130 million, for a report that holds 65535 bits.
const uint8_t MANY_USAGES_REPORT_ID = 200;
std::vector<uint8_t> ManyUsagesOverOneArrayDescriptor();

// `count` empty top-level collections, each the next one's neighbour.
std::vector<uint8_t> ManyCollectionsDescriptor(unsigned count);

} // namespace hostile
