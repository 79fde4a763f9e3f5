// The start every device operation shares: the preparsed data of the
// device's collection and the capabilities read from it.
#pragma once

#include "vocabulary/hid_platform.h"

// Gets the preparsed data, then the capabilities from it. On a failure
// prints its one message, releases what it got and returns false; on
// success the caller holds *preparsed and releases it last of all.
bool ObtainDeviceCapabilities(HANDLE device, PHIDP_PREPARSED_DATA *preparsed,
                              HIDP_CAPS *caps);
