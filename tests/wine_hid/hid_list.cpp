// hid_list: the HID interfaces this Windows presents, in its own order, one
// line each: "VVVV:PPPP path". The Wine stage runs it before the program to
// tell a stack that shows no devices (a fault of the stage) from a program
// that finds none.
#include <windows.h>

#include <setupapi.h>

extern "C" {
#include <hidsdi.h>
}

#include <cstdio>
#include <cstdlib>

int wmain() {
  GUID hid;
  HidD_GetHidGuid(&hid);
  HDEVINFO set = SetupDiGetClassDevsW(&hid, nullptr, nullptr,
                                      DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) {
    std::printf("no device information set (error %lu)\n", GetLastError());
    return 1;
  }
  SP_DEVICE_INTERFACE_DATA data = {};
  data.cbSize = sizeof data;
  for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &hid, i, &data);
       ++i) {
    DWORD size = 0;
    SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &size, nullptr);
    auto *detail = static_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W *>(
        std::calloc(1, size + sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)));
    if (detail == nullptr)
      break;
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    HIDD_ATTRIBUTES attributes = {};
    attributes.Size = sizeof attributes;
    if (SetupDiGetDeviceInterfaceDetailW(set, &data, detail, size, nullptr,
                                         nullptr)) {
      HANDLE device =
          CreateFileW(detail->DevicePath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
      if (device != INVALID_HANDLE_VALUE) {
        HidD_GetAttributes(device, &attributes);
        CloseHandle(device);
      }
      std::printf("%04X:%04X %ls\n", attributes.VendorID, attributes.ProductID,
                  detail->DevicePath);
    }
    std::free(detail);
  }
  SetupDiDestroyDeviceInfoList(set);
  return 0;
}
