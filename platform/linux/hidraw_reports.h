// A hidraw node's feature reports: HIDIOCGFEATURE / HIDIOCSFEATURE.
#pragma once

#include "platform/linux/hid_handle.h"

// `report` holds the report ID in byte 0 (0 when unnumbered) and is `length`
// bytes long. *transferred counts the bytes moved, the ID byte included.
DWORD TransferHidrawFeature(HidHandle *handle, bool set, UCHAR *report,
                            ULONG length, size_t *transferred);
