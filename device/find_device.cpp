#include "device/cleared_block.h"
#include "device/device_capabilities.h"
#include "device/outlet.h"
#include "vocabulary/runtime_seam.h"

namespace {

// True when the open interface is the outlet. Other vendor or product IDs
// are passed over without a word; every other mismatch is reported.
bool IsOutlet(HANDLE device, DWORD memberIndex) {
  HIDD_ATTRIBUTES attributes = {};
  attributes.Size = sizeof(HIDD_ATTRIBUTES);
  if (!HidD_GetAttributes(device, &attributes)) {
    DWORD error = GetLastError();
    WriteMessage(L"Could not get attributes from device interface %d! Error "
                 L"code is %d.\n",
                 static_cast<int>(memberIndex), static_cast<int>(error));
    return false;
  }
  if (attributes.VendorID != OUTLET_VENDOR_ID ||
      attributes.ProductID != OUTLET_PRODUCT_ID)
    return false;

  PHIDP_PREPARSED_DATA preparsed;
  HIDP_CAPS caps;
  if (!ObtainDeviceCapabilities(device, &preparsed, &caps))
    return false;
  bool matched = caps.NumberFeatureValueCaps == OUTLET_FEATURE_VALUE_CAPS;
  if (!matched)
    WriteMessage(L"Found some device with right vendor and product ID but "
                 L"with unknown capabilities!\nThe device should support 14 "
                 L"feature values but it supports %d.\n",
                 static_cast<int>(caps.NumberFeatureValueCaps));
  HidD_FreePreparsedData(preparsed);
  return matched;
}

// Opens the interface that `detail` names; the handle if it is the outlet,
// else INVALID_HANDLE_VALUE with the interface closed again.
HANDLE OpenOutlet(const SP_DEVICE_INTERFACE_DETAIL_DATA_W *detail,
                  DWORD memberIndex) {
  HANDLE device =
      CreateFileW(detail->DevicePath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (device == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    WriteMessage(L"Could not open handle to device interface %d! Error code "
                 L"is %d.\n",
                 static_cast<int>(memberIndex), static_cast<int>(error));
    return INVALID_HANDLE_VALUE;
  }
  if (IsOutlet(device, memberIndex))
    return device;
  CloseHandle(device);
  return INVALID_HANDLE_VALUE;
}

// Handles one member of the set: the outlet's open handle, or
// INVALID_HANDLE_VALUE with everything the member held released.
HANDLE ExamineMember(HDEVINFO deviceInfoSet,
                     SP_DEVICE_INTERFACE_DATA *interfaceData,
                     DWORD memberIndex) {
  DWORD requiredSize = 0;
  SetupDiGetDeviceInterfaceDetailW(deviceInfoSet, interfaceData, nullptr, 0,
                                   &requiredSize, nullptr);
  DWORD error = GetLastError();
  if (error != ERROR_INSUFFICIENT_BUFFER) {
    WriteMessage(L"Could not retrieve detailed information sructure size for "
                 L"device interface %d! Error code is %d.\n",
                 static_cast<int>(memberIndex), static_cast<int>(error));
    return INVALID_HANDLE_VALUE;
  }
  // cbSize is written before the detail query looks at the size: a size
  // below the record's fixed part (none stored) must not put it past the
  // block. The detail query then reports the size as too small.
  SP_DEVICE_INTERFACE_DETAIL_DATA_W *detail =
      static_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W *>(AllocateClearedArray(
          requiredSize < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)
              ? sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)
              : requiredSize,
          1));
  if (detail == nullptr) {
    WriteMessage(L"Got no memory for detailed information sructure for "
                 L"device interface %d!\n",
                 static_cast<int>(memberIndex));
    return INVALID_HANDLE_VALUE;
  }
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
  DWORD detailSize = 0;
  HANDLE device = INVALID_HANDLE_VALUE;
  if (!SetupDiGetDeviceInterfaceDetailW(deviceInfoSet, interfaceData, detail,
                                        requiredSize, &detailSize, nullptr)) {
    error = GetLastError();
    WriteMessage(L"Could not retrieve detailed information for device "
                 L"interface %d! Error code is %d.\n",
                 static_cast<int>(memberIndex), static_cast<int>(error));
  } else {
    device = OpenOutlet(detail, memberIndex);
  }
  ReleaseBlock(detail);
  return device;
}

} // namespace

HANDLE FindDevice() {
  GUID hidGuid;
  HidD_GetHidGuid(&hidGuid);
  HDEVINFO deviceInfoSet = SetupDiGetClassDevsW(
      &hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (deviceInfoSet == INVALID_HANDLE_VALUE) {
    WriteMessage(L"Could not retrieve device information set!\n");
    return INVALID_HANDLE_VALUE;
  }
  SP_DEVICE_INTERFACE_DATA interfaceData = {};
  interfaceData.cbSize = sizeof(SP_DEVICE_INTERFACE_DATA);
  HANDLE device = INVALID_HANDLE_VALUE;
  for (DWORD memberIndex = 0; device == INVALID_HANDLE_VALUE; ++memberIndex) {
    if (!SetupDiEnumDeviceInterfaces(deviceInfoSet, nullptr, &hidGuid,
                                     memberIndex, &interfaceData))
      break;
    device = ExamineMember(deviceInfoSet, &interfaceData, memberIndex);
  }
  SetupDiDestroyDeviceInfoList(deviceInfoSet);
  return device;
}
