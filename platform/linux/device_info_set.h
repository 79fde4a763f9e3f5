// Device information sets: the HID interfaces present, in one list.
#pragma once

#include "platform/linux/interface_path.h"
#include "vocabulary/hid_platform.h"

// SetupDiGetClassDevsW over the system directories `paths`; the published
// function passes SYSTEM_PATHS. The set snapshots the member list:
// enumerating it reads nothing.
HDEVINFO BuildDeviceInfoSet(const SystemPaths &paths, const GUID *ClassGuid,
                            PCWSTR Enumerator, DWORD Flags);

// Every live set lists nothing after the member it handed out last. Called
// when that member's device stayed busy for the whole wait, so that a run
// never takes the next device in its place.
void EndLiveSetsEnumeration();
