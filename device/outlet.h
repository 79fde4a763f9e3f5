// The outlet strip's identity and the three device operations of a run.
#pragma once

#include "vocabulary/hid_platform.h"

const USHORT OUTLET_VENDOR_ID = 0x04B4;
const USHORT OUTLET_PRODUCT_ID = 0xFD11;
const USHORT OUTLET_FEATURE_VALUE_CAPS = 14;

// Switch commands and socket states.
const USHORT SWITCH_COMMAND_READ = 0;
const USHORT SWITCH_COMMAND_ON = 1;
const USHORT SWITCH_COMMAND_OFF = 2;
const USHORT SOCKET_STATE_ERROR = 0;
const USHORT SOCKET_STATE_ON = 1;
const USHORT SOCKET_STATE_OFF = 2;

// The first present interface that is the outlet, opened; or
// INVALID_HANDLE_VALUE. Ownership of the handle passes to the caller.
HANDLE FindDevice();

// Reads and, for switch commands 1 and 2, switches one socket. Returns the
// socket state, or 0 after printing why it failed. Borrows the handle.
USHORT SwitchSocket(USHORT socketNumber, HANDLE device, USHORT switchCommand);

// Prints the collection's capabilities and every feature value capability
// with the data items of its feature report. Borrows the handle.
void PrintDeviceCapabilities(HANDLE device);
