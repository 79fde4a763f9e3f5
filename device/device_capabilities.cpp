/*
 * Fetches a collection's preparsed data and parses its capabilities, so that a true result leaves
 * the caller one resource to free.
 */
#include "device/device_capabilities.h"

#include "vocabulary/runtime_seam.h"

bool ObtainDeviceCapabilities(HANDLE device, PHIDP_PREPARSED_DATA *preparsed,
                              HIDP_CAPS *caps) {
  if (!HidD_GetPreparsedData(device, preparsed)) {
    // Read before WriteMessage runs, because calls made while printing could replace the thread's
    // last-error code.
    DWORD error = GetLastError();
    WriteMessage(L"Could not get information about the device's "
                 L"capabilities! Error code is %d.\n",
                 static_cast<int>(error));
    return false;
  }
  *caps = HIDP_CAPS();
  if (HidP_GetCaps(*preparsed, caps) != HIDP_STATUS_SUCCESS) {
    DWORD error = GetLastError();
    WriteMessage(
        L"Could not parse the device's capabilities! Error code is %d.\n",
        static_cast<int>(error));
    HidD_FreePreparsedData(*preparsed);
    return false;
  }
  return true;
}
