// HidD_GetAttributes and the preparsed data, both from the handle's
// snapshot: a query handle on a hidraw node never needs the node for them.
#include "platform/hid_parser/hid_parser.h"
#include "platform/linux/hid_handle.h"
#include "platform/linux/live_records.h"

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
  if (handle->attributesResult != ERROR_SUCCESS) {
    SetLastError(handle->attributesResult);
    return FALSE;
  }
  // Windows sets Size itself and does not check what the caller put there.
  Attributes->Size = sizeof(HIDD_ATTRIBUTES);
  Attributes->VendorID = handle->vendor;
  Attributes->ProductID = handle->product;
  Attributes->VersionNumber = handle->version;
  return TRUE;
}

// A copy of the handle's parsed descriptor, as Windows hands out a copy of
// the collection's: the caller frees it, whether the handle is open or not.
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
  PHIDP_PREPARSED_DATA parsed = nullptr;
  PHIDP_PREPARSED_DATA copy = nullptr;
  DWORD result = GetHandleParsedData(handle, &parsed);
  if (result == ERROR_SUCCESS)
    result = hidparser::CopyParsedDescriptor(parsed, &copy);
  if (result == ERROR_SUCCESS &&
      !AddLiveRecord(copy, RecordKind::PreparsedData)) {
    hidparser::FreeParsedDescriptor(copy);
    result = ERROR_NOT_ENOUGH_MEMORY;
  }
  if (result != ERROR_SUCCESS) {
    SetLastError(result);
    return FALSE;
  }
  *PreparsedData = copy;
  return TRUE;
}

BOOLEAN HidD_FreePreparsedData(PHIDP_PREPARSED_DATA PreparsedData) {
  if (!RemoveLiveRecord(PreparsedData, RecordKind::PreparsedData)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  hidparser::FreeParsedDescriptor(PreparsedData);
  return TRUE;
}
