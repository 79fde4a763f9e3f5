// Device information sets: the HID interfaces present, in one list.
#pragma once

#include "platform/linux/interface_path.h"
#include "vocabulary/hid_platform.h"

// The HID device setup class, reported in SP_DEVINFO_DATA.ClassGuid.
extern const GUID HID_SETUP_CLASS;

bool IsSameGuid(const GUID &a, const GUID &b);

// SetupDiGetClassDevsW over the system directories `paths`; the published
// function passes SYSTEM_PATHS. The set snapshots the member list:
// enumerating it reads nothing.
HDEVINFO BuildDeviceInfoSet(const SystemPaths &paths, const GUID *ClassGuid,
                            PCWSTR Enumerator, DWORD Flags);
