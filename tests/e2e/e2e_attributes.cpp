// e2e_attributes: lists every HID interface with what HidD_GetAttributes
// reports for it, through the same platform operations and query handles
// (desired access 0) as the program's discovery:
//
//   /dev/hidraw0 04B4:FD11 version 0100
//   /dev/hidraw1 attributes failed, error 2
//
// The program itself never prints VersionNumber; this is how the end-to-end
// run sees it. Exit status 0, or 1 when the interfaces cannot be listed.
#include "vocabulary/hid_platform.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Prints one member's line; false when its path cannot be had.
bool PrintMember(HDEVINFO set, SP_DEVICE_INTERFACE_DATA *member) {
  DWORD size = 0;
  SetupDiGetDeviceInterfaceDetailW(set, member, nullptr, 0, &size, nullptr);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER ||
      size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W))
    return false;
  auto *detail =
      static_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W *>(std::malloc(size));
  if (detail == nullptr)
    return false;
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
  bool listed = SetupDiGetDeviceInterfaceDetailW(set, member, detail, size,
                                                 nullptr, nullptr) != FALSE;
  if (listed) {
    HANDLE device =
        CreateFileW(detail->DevicePath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    HIDD_ATTRIBUTES attributes;
    attributes.Size = sizeof(attributes);
    if (device == INVALID_HANDLE_VALUE) {
      std::printf("%ls open failed, error %u\n", detail->DevicePath,
                  static_cast<unsigned>(GetLastError()));
    } else if (!HidD_GetAttributes(device, &attributes)) {
      std::printf("%ls attributes failed, error %u\n", detail->DevicePath,
                  static_cast<unsigned>(GetLastError()));
    } else {
      std::printf("%ls %04X:%04X version %04X\n", detail->DevicePath,
                  attributes.VendorID, attributes.ProductID,
                  attributes.VersionNumber);
    }
    if (device != INVALID_HANDLE_VALUE)
      CloseHandle(device);
  }
  std::free(detail);
  return listed;
}

} // namespace

int main() {
  GUID hidGuid;
  HidD_GetHidGuid(&hidGuid);
  HDEVINFO set = SetupDiGetClassDevsW(&hidGuid, nullptr, nullptr,
                                      DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "e2e_attributes: no device information set\n");
    return 1;
  }
  int status = 0;
  SP_DEVICE_INTERFACE_DATA member;
  member.cbSize = sizeof(member);
  for (DWORD index = 0;
       SetupDiEnumDeviceInterfaces(set, nullptr, &hidGuid, index, &member);
       ++index) {
    if (!PrintMember(set, &member)) {
      std::fprintf(stderr, "e2e_attributes: no path for interface %u\n",
                   static_cast<unsigned>(index));
      status = 1;
    }
  }
  SetupDiDestroyDeviceInfoList(set);
  return status;
}
