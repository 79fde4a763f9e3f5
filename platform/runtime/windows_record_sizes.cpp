// The program fills cbSize and Size fields with sizeof and reads the HID
// records field by field; these are the sizes and offsets Windows itself
// uses, pinned here so that a header or packing change breaks the build
// rather than a call at run time. Compiled on Windows only.
#include "vocabulary/hid_platform.h"

#include <cstddef>

#if !defined(_WIN32)
#error "This file checks the Windows SDK's record layouts."
#endif

#if defined(_WIN64)
// setupapi.h packs to 8 bytes on 64-bit Windows.
static_assert(sizeof(SP_DEVICE_INTERFACE_DATA) == 32, "interface record");
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) == 8, "detail record");
static_assert(offsetof(SP_DEVICE_INTERFACE_DATA, Reserved) == 24, "Reserved");
#else
// ... and to 1 byte on 32-bit Windows.
static_assert(sizeof(SP_DEVICE_INTERFACE_DATA) == 28, "interface record");
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) == 6, "detail record");
static_assert(offsetof(SP_DEVICE_INTERFACE_DATA, Reserved) == 24, "Reserved");
#endif
static_assert(offsetof(SP_DEVICE_INTERFACE_DATA, InterfaceClassGuid) == 4,
              "InterfaceClassGuid");
static_assert(offsetof(SP_DEVICE_INTERFACE_DATA, Flags) == 20, "Flags");
static_assert(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) == 4,
              "DevicePath");
static_assert(sizeof(WCHAR) == 2 && sizeof(wchar_t) == 2, "UTF-16 text");

static_assert(sizeof(HIDD_ATTRIBUTES) == 12, "HIDD_ATTRIBUTES");
static_assert(offsetof(HIDD_ATTRIBUTES, VendorID) == 4, "VendorID");
static_assert(offsetof(HIDD_ATTRIBUTES, ProductID) == 6, "ProductID");
static_assert(offsetof(HIDD_ATTRIBUTES, VersionNumber) == 8, "VersionNumber");

static_assert(sizeof(HIDP_CAPS) == 64, "HIDP_CAPS");
static_assert(offsetof(HIDP_CAPS, FeatureReportByteLength) == 8,
              "FeatureReportByteLength");
static_assert(offsetof(HIDP_CAPS, NumberLinkCollectionNodes) == 44,
              "NumberLinkCollectionNodes");
static_assert(offsetof(HIDP_CAPS, NumberFeatureValueCaps) == 60,
              "NumberFeatureValueCaps");

static_assert(sizeof(HIDP_VALUE_CAPS) == 72, "HIDP_VALUE_CAPS");
static_assert(offsetof(HIDP_VALUE_CAPS, ReportID) == 2, "ReportID");
static_assert(offsetof(HIDP_VALUE_CAPS, BitSize) == 18, "BitSize");
static_assert(offsetof(HIDP_VALUE_CAPS, ReportCount) == 20, "ReportCount");
static_assert(offsetof(HIDP_VALUE_CAPS, LogicalMin) == 40, "LogicalMin");
static_assert(offsetof(HIDP_VALUE_CAPS, NotRange.Usage) == 56, "Usage");
static_assert(offsetof(HIDP_VALUE_CAPS, NotRange.DataIndex) == 68, "DataIndex");

static_assert(sizeof(HIDP_DATA) == 8, "HIDP_DATA");
static_assert(offsetof(HIDP_DATA, RawValue) == 4, "RawValue");
static_assert(offsetof(HIDP_DATA, On) == 4, "On");

static_assert(sizeof(NTSTATUS) == 4, "NTSTATUS");
static_assert(HIDP_STATUS_SUCCESS == 0x00110000, "HIDP_STATUS_SUCCESS");
