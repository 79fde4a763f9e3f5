// Device information sets over a sysfs hidraw class directory.
#pragma once

#include "vocabulary/hid_platform.h"

// The HID device setup class, reported in SP_DEVINFO_DATA.ClassGuid.
extern const GUID HID_SETUP_CLASS;

bool IsSameGuid(const GUID &a, const GUID &b);

// SetupDiGetClassDevsW over the hidraw nodes listed in classDir, with device
// paths under devDir. The published function passes "/sys/class/hidraw" and
// "/dev". The set snapshots the member list: enumerating it reads nothing.
HDEVINFO BuildDeviceInfoSet(const char *classDir, const char *devDir,
                            const GUID *ClassGuid, PCWSTR Enumerator,
                            DWORD Flags);
