// Device information sets: the HID interfaces present, in one list.
#pragma once

#include "platform/linux/interface_path.h"
#include "vocabulary/hid_platform.h"

// The HID device setup class, reported in SP_DEVINFO_DATA.ClassGuid.
extern const GUID HID_SETUP_CLASS;

bool IsSameGuid(const GUID &a, const GUID &b);

// What ParseReportDescriptor(descriptor, length, collection, parsed,
// collections) answers, taken from a live set that read these same bytes
// from hidraw node `node` and parsed them when it was built: the set walks a
// node's descriptor once, not once per member. False when no live set has
// them; then nothing is set but *parsed, null.
bool TakeSetParse(unsigned node, const UCHAR *descriptor, size_t length,
                  ULONG collection, ULONG *collections,
                  PHIDP_PREPARSED_DATA *parsed, DWORD *result);

// SetupDiGetClassDevsW over the system directories `paths`; the published
// function passes SYSTEM_PATHS. The set snapshots the member list:
// enumerating it reads nothing.
HDEVINFO BuildDeviceInfoSet(const SystemPaths &paths, const GUID *ClassGuid,
                            PCWSTR Enumerator, DWORD Flags);
