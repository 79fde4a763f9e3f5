// FindDevice, compiled from device/find_device.cpp (and the capability
// query it shares with the other device operations) unchanged, walking the
// HID interfaces of the Windows it runs on (under Wine: its own virtual mouse
// and keyboard, or none right after a prefix was made). Every platform call
// it makes passes through a recorder on its way to the real function, so the
// test can show that each interface is opened, has its attributes read, and
// is closed again without a word, and that the search then ends.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "device/device_capabilities.h"
#include "device/outlet.h"
#include "vocabulary/hid_platform.h"
#include "vocabulary/runtime_seam.h"

namespace {

struct Opened {
  std::wstring path;
  DWORD desiredAccess;
  DWORD shareMode;
  DWORD creationDisposition;
  HANDLE handle;
};

struct Attributes {
  HANDLE handle;
  BOOLEAN result;
  USHORT vendorId;
  USHORT productId;
};

// What one FindDevice call did, in the order it did it.
struct Trace {
  std::vector<std::string> calls;
  std::vector<DWORD> enumeratedIndices;
  DWORD enumerationEndError = 0;
  std::vector<Opened> opened;
  std::vector<Attributes> attributes;
  std::vector<HANDLE> closed;
  std::vector<std::wstring> messages;
  int blocksHeld = 0;
};

Trace *recording = nullptr;

void Record(const char *call) { recording->calls.push_back(call); }

HDEVINFO TraceSetupDiGetClassDevsW(const GUID *classGuid, PCWSTR enumerator,
                                   HWND parent, DWORD flags) {
  Record("SetupDiGetClassDevsW");
  EXPECT_EQ(flags, static_cast<DWORD>(DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
  return SetupDiGetClassDevsW(classGuid, enumerator, parent, flags);
}

BOOL TraceSetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA device,
                                      const GUID *classGuid, DWORD index,
                                      PSP_DEVICE_INTERFACE_DATA data) {
  Record("SetupDiEnumDeviceInterfaces");
  EXPECT_EQ(data->cbSize, sizeof(SP_DEVICE_INTERFACE_DATA));
  BOOL result =
      SetupDiEnumDeviceInterfaces(set, device, classGuid, index, data);
  if (result)
    recording->enumeratedIndices.push_back(index);
  else
    recording->enumerationEndError = GetLastError();
  return result;
}

BOOL TraceSetupDiGetDeviceInterfaceDetailW(
    HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data,
    PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD detailSize,
    PDWORD requiredSize, PSP_DEVINFO_DATA device) {
  Record(detail == nullptr ? "size query" : "detail query");
  return SetupDiGetDeviceInterfaceDetailW(set, data, detail, detailSize,
                                          requiredSize, device);
}

BOOL TraceSetupDiDestroyDeviceInfoList(HDEVINFO set) {
  Record("SetupDiDestroyDeviceInfoList");
  return SetupDiDestroyDeviceInfoList(set);
}

HANDLE TraceCreateFileW(LPCWSTR path, DWORD access, DWORD share,
                        LPSECURITY_ATTRIBUTES security, DWORD disposition,
                        DWORD flags, HANDLE templateFile) {
  Record("CreateFileW");
  HANDLE handle = CreateFileW(path, access, share, security, disposition, flags,
                              templateFile);
  DWORD error = GetLastError();
  recording->opened.push_back({path, access, share, disposition, handle});
  SetLastError(error);
  return handle;
}

BOOL TraceCloseHandle(HANDLE handle) {
  Record("CloseHandle");
  recording->closed.push_back(handle);
  return CloseHandle(handle);
}

BOOLEAN TraceHidD_GetAttributes(HANDLE handle, PHIDD_ATTRIBUTES attributes) {
  Record("HidD_GetAttributes");
  EXPECT_EQ(attributes->Size, sizeof(HIDD_ATTRIBUTES));
  BOOLEAN result = HidD_GetAttributes(handle, attributes);
  DWORD error = GetLastError();
  recording->attributes.push_back(
      {handle, result, attributes->VendorID, attributes->ProductID});
  SetLastError(error);
  return result;
}

BOOLEAN TraceHidD_GetPreparsedData(HANDLE handle,
                                   PHIDP_PREPARSED_DATA *preparsed) {
  Record("HidD_GetPreparsedData");
  return HidD_GetPreparsedData(handle, preparsed);
}

} // namespace

// The program's heap and message seam, recorded instead of written.
void *AllocateBlock(size_t size) {
  ++recording->blocksHeld;
  return std::malloc(size);
}

void ReleaseBlock(void *block) {
  --recording->blocksHeld;
  std::free(block);
}

void WriteMessage(const wchar_t *format, ...) {
  recording->messages.push_back(format);
}

// The program's own code, with its platform calls routed through the
// recorder above. The headers it includes are already in, so only its body
// sees these names.
#define SetupDiGetClassDevsW TraceSetupDiGetClassDevsW
#define SetupDiEnumDeviceInterfaces TraceSetupDiEnumDeviceInterfaces
#define SetupDiGetDeviceInterfaceDetailW TraceSetupDiGetDeviceInterfaceDetailW
#define SetupDiDestroyDeviceInfoList TraceSetupDiDestroyDeviceInfoList
#define CreateFileW TraceCreateFileW
#define CloseHandle TraceCloseHandle
#define HidD_GetAttributes TraceHidD_GetAttributes
#define HidD_GetPreparsedData TraceHidD_GetPreparsedData
#include "device/cleared_block.cpp"
#include "device/device_capabilities.cpp"
#include "device/find_device.cpp"
#undef SetupDiGetClassDevsW
#undef SetupDiEnumDeviceInterfaces
#undef SetupDiGetDeviceInterfaceDetailW
#undef SetupDiDestroyDeviceInfoList
#undef CreateFileW
#undef CloseHandle
#undef HidD_GetAttributes
#undef HidD_GetPreparsedData

namespace {

TEST(DiscoveryOnThisWindows, OpensReadsAndQuietlySkipsEveryOtherInterface) {
  Trace trace;
  recording = &trace;
  HANDLE device = FindDevice();
  recording = nullptr;

  EXPECT_EQ(device, INVALID_HANDLE_VALUE);
  for (const std::wstring &message : trace.messages)
    ADD_FAILURE() << "message: " << std::string(message.begin(), message.end());
  EXPECT_EQ(trace.blocksHeld, 0);
  ASSERT_FALSE(trace.calls.empty());
  EXPECT_EQ(trace.calls.front(), "SetupDiGetClassDevsW");
  EXPECT_EQ(trace.calls.back(), "SetupDiDestroyDeviceInfoList");

  // The members come by index from 0 until the set has no more.
  const size_t members = trace.enumeratedIndices.size();
  for (size_t i = 0; i < members; ++i)
    EXPECT_EQ(trace.enumeratedIndices[i], i);
  EXPECT_EQ(trace.enumerationEndError, static_cast<DWORD>(ERROR_NO_MORE_ITEMS));

  // Each one opened for queries only, its attributes read, and closed.
  ASSERT_EQ(trace.opened.size(), members);
  ASSERT_EQ(trace.attributes.size(), members);
  ASSERT_EQ(trace.closed.size(), members);
  for (size_t i = 0; i < members; ++i) {
    const Opened &opened = trace.opened[i];
    std::printf("interface %u: %ls, %04x:%04x\n", static_cast<unsigned>(i),
                opened.path.c_str(),
                static_cast<unsigned>(trace.attributes[i].vendorId),
                static_cast<unsigned>(trace.attributes[i].productId));
    EXPECT_EQ(opened.desiredAccess, 0u);
    EXPECT_EQ(opened.shareMode,
              static_cast<DWORD>(FILE_SHARE_READ | FILE_SHARE_WRITE));
    EXPECT_EQ(opened.creationDisposition, static_cast<DWORD>(OPEN_EXISTING));
    ASSERT_NE(opened.handle, INVALID_HANDLE_VALUE) << i;
    EXPECT_EQ(trace.attributes[i].handle, opened.handle);
    EXPECT_TRUE(trace.attributes[i].result);
    EXPECT_FALSE(trace.attributes[i].vendorId == OUTLET_VENDOR_ID &&
                 trace.attributes[i].productId == OUTLET_PRODUCT_ID);
    EXPECT_EQ(trace.closed[i], opened.handle);
  }
  // No interface here has the outlet's IDs, so none is asked for its
  // capabilities.
  for (const std::string &call : trace.calls)
    EXPECT_NE(call, "HidD_GetPreparsedData");
  std::printf("%u HID interfaces walked\n", static_cast<unsigned>(members));
}

} // namespace
