// SetupDi... over every HID interface of the system: first the hidraw
// nodes in ascending number, one member per top-level collection; then the
// USB HID interfaces that no kernel driver holds, by bus number, port path
// and interface number, one member each.
#include "platform/linux/device_info_set.h"

#include "platform/hid_parser/grow_list.h"
#include "platform/hid_parser/hid_parser.h"
#include "platform/linux/hidraw_nodes.h"
#include "platform/linux/live_records.h"
#include "platform/linux/sysfs_files.h"
#include "platform/linux/usb_interfaces.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits.h>

namespace {

// The HID device setup class, reported in SP_DEVINFO_DATA.ClassGuid.
const GUID HID_SETUP_CLASS = {0x745A17A0,
                              0x74D3,
                              0x11D0,
                              {0xB6, 0xFE, 0x00, 0xA0, 0xC9, 0x0F, 0x57, 0xDA}};

const GUID HID_INTERFACE_CLASS = {
    0x4D1E55B2,
    0xF16F,
    0x11CF,
    {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

struct InterfaceSet {
  hidparser::GrowList<InterfacePath> members;
  char *devDir;
  // Members from this index on are no longer listed: a member before it
  // stayed busy (EndLiveSetsEnumeration).
  size_t end;
  size_t lastEnumerated;
};

InterfaceSet *LookUpSet(HDEVINFO handle) {
  if (!IsLiveRecord(handle, RecordKind::DeviceInfoSet))
    return nullptr;
  return static_cast<InterfaceSet *>(handle);
}

void FreeSet(InterfaceSet *set) {
  hidparser::ReleaseList(&set->members);
  std::free(set->devDir);
  std::free(set);
}

bool IsSameGuid(const GUID &a, const GUID &b) {
  return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
         std::memcmp(a.Data4, b.Data4, sizeof(a.Data4)) == 0;
}

// Top-level collections of a node's descriptor; 0 when it cannot be read
// or parsed. Counting builds nothing: a handle parses its own collection
// when it is opened.
ULONG CountNodeCollections(const char *classDir, unsigned node) {
  char hidDir[PATH_MAX];
  UCHAR descriptor[MAX_DESCRIPTOR_SIZE];
  size_t length = 0;
  if (std::snprintf(hidDir, sizeof(hidDir), "%s/hidraw%u/device", classDir,
                    node) >= static_cast<int>(sizeof(hidDir)) ||
      ReadReportDescriptor(hidDir, descriptor, &length) != ERROR_SUCCESS)
    return 0;
  return hidparser::CountTopLevelCollections(descriptor, length);
}

// Windows lists one interface per top-level collection. A node whose
// descriptor cannot be read or parsed is still listed once, so that the
// failure shows where Windows would show it: when it is opened.
DWORD AddNodeMembers(InterfaceSet *set, const char *classDir, unsigned node) {
  ULONG collections = CountNodeCollections(classDir, node);
  ULONG members = collections == 0 ? 1 : collections;
  for (ULONG collection = 0; collection < members; ++collection) {
    InterfacePath member = {
        InterfaceKind::Hidraw, node, collection, collections >= 2, 0, 0, 0};
    if (!hidparser::AppendItem(&set->members, member))
      return ERROR_NOT_ENOUGH_MEMORY;
  }
  return ERROR_SUCCESS;
}

DWORD ListMembers(InterfaceSet *set, const SystemPaths &paths) {
  unsigned *nodes = nullptr;
  size_t nodeCount = 0;
  DWORD result = ListHidrawNodes(paths.hidrawClassDir, &nodes, &nodeCount);
  for (size_t i = 0; i < nodeCount && result == ERROR_SUCCESS; ++i)
    result = AddNodeMembers(set, paths.hidrawClassDir, nodes[i]);
  std::free(nodes);
  // Their report descriptors are known only to the devices, which are not
  // asked here: one member per interface.
  UsbInterfaceEntry *interfaces = nullptr;
  size_t interfaceCount = 0;
  if (result == ERROR_SUCCESS)
    result =
        ListUsbHidInterfaces(paths.usbDevicesDir, &interfaces, &interfaceCount);
  for (size_t i = 0; i < interfaceCount && result == ERROR_SUCCESS; ++i) {
    const UsbInterfaceId &id = interfaces[i].id;
    InterfacePath member = {
        InterfaceKind::Usbfs, 0, 0, false, id.bus, id.device,
        id.interfaceNumber};
    if (!hidparser::AppendItem(&set->members, member))
      result = ERROR_NOT_ENOUGH_MEMORY;
  }
  std::free(interfaces);
  return result;
}

bool FormatMemberPath(const InterfaceSet &set, const InterfacePath &member,
                      WCHAR *out, size_t capacity) {
  char path[PATH_MAX];
  return FormatInterfacePath(set.devDir, member, path, sizeof(path)) &&
         WidenPath(path, out, capacity);
}

// Distinct per device, as Windows' device instances are.
DWORD DeviceInstanceOf(const InterfacePath &member) {
  if (member.kind == InterfaceKind::Usbfs)
    return 0x80000000u | (member.bus & 0x7FFF) << 16 |
           (member.device & 0xFF) << 8 | (member.interfaceNumber & 0xFF);
  return static_cast<DWORD>(member.node) + 1;
}

bool EndEnumerationOf(const void *record, void *) {
  InterfaceSet *set = static_cast<InterfaceSet *>(const_cast<void *>(record));
  if (set->end > set->lastEnumerated + 1)
    set->end = set->lastEnumerated + 1;
  return false;
}

} // namespace

void EndLiveSetsEnumeration() {
  VisitLiveRecords(RecordKind::DeviceInfoSet, &EndEnumerationOf, nullptr);
}

void HidD_GetHidGuid(LPGUID HidGuid) {
  if (HidGuid != nullptr)
    *HidGuid = HID_INTERFACE_CLASS;
}

HDEVINFO BuildDeviceInfoSet(const SystemPaths &paths, const GUID *ClassGuid,
                            PCWSTR Enumerator, DWORD Flags) {
  // There are no enumerators here to narrow the set by.
  if ((ClassGuid == nullptr && (Flags & DIGCF_ALLCLASSES) == 0) ||
      Enumerator != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  InterfaceSet *set =
      static_cast<InterfaceSet *>(std::calloc(1, sizeof(InterfaceSet)));
  if (set == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  set->devDir = CopyString(paths.devDir);
  DWORD result =
      set->devDir == nullptr ? ERROR_NOT_ENOUGH_MEMORY : ERROR_SUCCESS;
  // Without DIGCF_DEVICEINTERFACE the GUID names a setup class, which the
  // HID interface class is not: Windows then lists no devices either.
  bool listsHidInterfaces = (Flags & DIGCF_DEVICEINTERFACE) != 0 &&
                            ((Flags & DIGCF_ALLCLASSES) != 0 ||
                             IsSameGuid(*ClassGuid, HID_INTERFACE_CLASS));
  if (result == ERROR_SUCCESS && listsHidInterfaces)
    result = ListMembers(set, paths);
  set->end = set->members.count;
  if (result == ERROR_SUCCESS && !AddLiveRecord(set, RecordKind::DeviceInfoSet))
    result = ERROR_NOT_ENOUGH_MEMORY;
  if (result != ERROR_SUCCESS) {
    FreeSet(set);
    SetLastError(result);
    return INVALID_HANDLE_VALUE;
  }
  return set;
}

HDEVINFO SetupDiGetClassDevsW(const GUID *ClassGuid, PCWSTR Enumerator,
                              HWND hwndParent, DWORD Flags) {
  (void)hwndParent;
  return BuildDeviceInfoSet(SYSTEM_PATHS, ClassGuid, Enumerator, Flags);
}

BOOL SetupDiEnumDeviceInterfaces(
    HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
    const GUID *InterfaceClassGuid, DWORD MemberIndex,
    PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData) {
  InterfaceSet *set = LookUpSet(DeviceInfoSet);
  if (set == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Sets here hold interfaces, not device information elements to filter by.
  if (DeviceInfoData != nullptr || InterfaceClassGuid == nullptr ||
      DeviceInterfaceData == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  if (!IsSameGuid(*InterfaceClassGuid, HID_INTERFACE_CLASS) ||
      MemberIndex >= set->end) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  set->lastEnumerated = MemberIndex;
  DeviceInterfaceData->InterfaceClassGuid = HID_INTERFACE_CLASS;
  DeviceInterfaceData->Flags = SPINT_ACTIVE;
  // Names the member for SetupDiGetDeviceInterfaceDetailW; 0 names none.
  DeviceInterfaceData->Reserved = static_cast<ULONG_PTR>(MemberIndex) + 1;
  return TRUE;
}

BOOL SetupDiGetDeviceInterfaceDetailW(
    HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
    PSP_DEVICE_INTERFACE_DETAIL_DATA_W DeviceInterfaceDetailData,
    DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize,
    PSP_DEVINFO_DATA DeviceInfoData) {
  const InterfaceSet *set = LookUpSet(DeviceInfoSet);
  if (set == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (DeviceInterfaceData == nullptr ||
      DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA) ||
      DeviceInterfaceData->Reserved == 0 ||
      DeviceInterfaceData->Reserved > set->members.count) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const size_t pathOffset =
      offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath);
  if ((DeviceInterfaceDetailData == nullptr &&
       DeviceInterfaceDetailDataSize != 0) ||
      (DeviceInterfaceDetailData != nullptr &&
       (DeviceInterfaceDetailData->cbSize !=
            sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) ||
        DeviceInterfaceDetailDataSize < pathOffset + sizeof(WCHAR))) ||
      (DeviceInfoData != nullptr &&
       DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA))) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  const InterfacePath &member =
      set->members.items[DeviceInterfaceData->Reserved - 1];
  WCHAR path[PATH_MAX];
  if (!FormatMemberPath(*set, member, path, PATH_MAX)) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  size_t required = pathOffset + (std::wcslen(path) + 1) * sizeof(WCHAR);
  if (RequiredSize != nullptr)
    *RequiredSize = static_cast<DWORD>(required);
  if (DeviceInterfaceDetailData == nullptr ||
      DeviceInterfaceDetailDataSize < required) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  // DevicePath runs on past its declared one character, to the block's end.
  std::memcpy(reinterpret_cast<unsigned char *>(DeviceInterfaceDetailData) +
                  pathOffset,
              path, required - pathOffset);
  if (DeviceInfoData != nullptr) {
    DeviceInfoData->ClassGuid = HID_SETUP_CLASS;
    DeviceInfoData->DevInst = DeviceInstanceOf(member);
    DeviceInfoData->Reserved = 0;
  }
  return TRUE;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) {
  if (!RemoveLiveRecord(DeviceInfoSet, RecordKind::DeviceInfoSet)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  FreeSet(static_cast<InterfaceSet *>(DeviceInfoSet));
  return TRUE;
}
