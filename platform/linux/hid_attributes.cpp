// HidD_GetAttributes and the preparsed data, both from sysfs: a query handle
// never needs access to the hidraw node for them.
#include "platform/hid_parser/hid_parser.h"
#include "platform/linux/hid_handle.h"
#include "platform/linux/sysfs_attributes.h"

BOOLEAN HidD_GetAttributes(HANDLE HidDeviceObject,
                           PHIDD_ATTRIBUTES Attributes) {
  HidHandle *handle = LookUpHidHandle(HidDeviceObject);
  if (handle == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (Attributes == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  HidId id = {0, 0, 0};
  DWORD result = ReadHidId(handle->nodeDir, &id);
  if (result != ERROR_SUCCESS) {
    SetLastError(result);
    return FALSE;
  }
  // Windows sets Size itself and does not check what the caller put there.
  Attributes->Size = sizeof(HIDD_ATTRIBUTES);
  Attributes->VendorID = id.vendor;
  Attributes->ProductID = id.product;
  Attributes->VersionNumber = ReadVersionNumber(handle->nodeDir, id);
  return TRUE;
}

BOOLEAN HidD_GetPreparsedData(HANDLE HidDeviceObject,
                              PHIDP_PREPARSED_DATA *PreparsedData) {
  HidHandle *handle = LookUpHidHandle(HidDeviceObject);
  if (handle == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (PreparsedData == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD result = ParseHandleDescriptor(handle, PreparsedData);
  if (result != ERROR_SUCCESS) {
    SetLastError(result);
    return FALSE;
  }
  return TRUE;
}

BOOLEAN HidD_FreePreparsedData(PHIDP_PREPARSED_DATA PreparsedData) {
  if (!hidparser::IsParsedDescriptor(PreparsedData)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  hidparser::FreeParsedDescriptor(PreparsedData);
  return TRUE;
}
