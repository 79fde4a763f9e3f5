// The HID interface class and the device-setup interface over the
// scenario's interfaces.
#include "tests/simulated_platform/internal.h"

#include <cstddef>
#include <cstring>
#include <cwchar>

namespace {

using namespace simulated;

// Handed out by HidD_GetHidGuid, written into enumerated members and compared by IsHidClass, so a
// caller that passes the fetched GUID back always matches.
const GUID HID_INTERFACE_CLASS = {
    0x4D1E55B2,
    0xF16F,
    0x11CF,
    {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

// A GUID is 16 bytes without padding (4 + 2 + 2 + 8), so comparing raw memory is exact. A null
// class counts as another class, not as an error.
bool IsHidClass(const GUID *guid) {
  return guid != nullptr &&
         std::memcmp(guid, &HID_INTERFACE_CLASS, sizeof(GUID)) == 0;
}

// The pointer goes straight into the map, so it holds only until that set is erased.
SimulatedState::Set *FindSet(HDEVINFO set) {
  auto found =
      CurrentScenario()->state.sets.find(reinterpret_cast<uintptr_t>(set));
  if (found == CurrentScenario()->state.sets.end())
    return nullptr;
  return &found->second;
}

// The interface record carries its member in Reserved (index + 1), as the
// real one carries the platform's own reference.
const FakeInterface *FindMember(HDEVINFO set,
                                const SP_DEVICE_INTERFACE_DATA *data) {
  // Valid Reserved values run from 1 to members; 0 is refused. With two members, 1 gives index 0
  // and 2 gives index 1, while 3 yields null. The caller has to rule out a null `data` first,
  // because it is read here unchecked.
  SimulatedState::Set *found = FindSet(set);
  if (found == nullptr || data->Reserved == 0 ||
      data->Reserved > found->members)
    return nullptr;
  return &CurrentScenario()->interfaces[data->Reserved - 1];
}

BOOL Fail(DWORD code) {
  StoreLastError(code);
  return FALSE;
}

} // namespace

void HidD_GetHidGuid(LPGUID HidGuid) {
  EnterCall(OP_HidD_GetHidGuid);
  *HidGuid = HID_INTERFACE_CLASS;
}

HDEVINFO SetupDiGetClassDevsW(const GUID *ClassGuid, PCWSTR Enumerator,
                              HWND hwndParent, DWORD Flags) {
  // The fault is fetched on entry but applied further down, so argument violations are noted even
  // for a call that is made to fail.
  const Fault *fault = EnterCall(OP_SetupDiGetClassDevsW);
  if (Enumerator != nullptr || hwndParent != nullptr)
    RecordViolation("SetupDiGetClassDevsW: an enumerator or a window");
  if (Flags != (DIGCF_PRESENT | DIGCF_DEVICEINTERFACE))
    RecordViolation("SetupDiGetClassDevsW: flags " + std::to_string(Flags));
  // Failing here uses up no id and records no acquire, so the ledger expects no release. The
  // failure value is INVALID_HANDLE_VALUE, not null.
  if (fault != nullptr && fault->kind == FAULT_FAIL) {
    StoreLastError(fault->lastError);
    return INVALID_HANDLE_VALUE;
  }
  Scenario *scenario = CurrentScenario();
  // With nextId at 1 the first id is 0x10010, and at 2 it is 0x10020. Destroying a set does not
  // turn the counter back, so a stale handle is not taken for a newer set.
  uintptr_t id = 0x10000 + 0x10 * scenario->state.nextId++;
  // A set of another class holds none of the scenario's HID interfaces.
  scenario->state.sets[id] = {IsHidClass(ClassGuid) &&
                                      (Flags & DIGCF_DEVICEINTERFACE) != 0
                                  ? scenario->interfaces.size()
                                  : 0};
  RecordAcquire(OP_SetupDiGetClassDevsW, RESOURCE_DEVICE_INFO_SET, id, 0);
  return reinterpret_cast<HDEVINFO>(id);
}

BOOL SetupDiEnumDeviceInterfaces(
    HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
    const GUID *InterfaceClassGuid, DWORD MemberIndex,
    PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData) {
  const Fault *fault = EnterCall(OP_SetupDiEnumDeviceInterfaces);
  if (DeviceInfoData != nullptr)
    RecordViolation("SetupDiEnumDeviceInterfaces: a device-information filter");
  SimulatedState::Set *set = FindSet(DeviceInfoSet);
  // Checks run in a fixed order: set, record size, injected fault, end of list. A bad argument
  // therefore hides a fault planned for the same call.
  if (set == nullptr) {
    RecordViolation("SetupDiEnumDeviceInterfaces: no such set");
    return Fail(ERROR_INVALID_HANDLE);
  }
  if (DeviceInterfaceData == nullptr ||
      DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA))
    return Fail(ERROR_INVALID_USER_BUFFER);
  if (fault != nullptr && fault->kind == FAULT_FAIL)
    return Fail(fault->lastError);
  // With two members, indexes 0 and 1 succeed and 2 ends the list. A class other than HID ends it
  // at once.
  if (!IsHidClass(InterfaceClassGuid) || MemberIndex >= set->members)
    return Fail(ERROR_NO_MORE_ITEMS);
  DeviceInterfaceData->InterfaceClassGuid = HID_INTERFACE_CLASS;
  DeviceInterfaceData->Flags = SPINT_ACTIVE;
  DeviceInterfaceData->Reserved = MemberIndex + 1;
  return TRUE;
}

BOOL SetupDiGetDeviceInterfaceDetailW(
    HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
    PSP_DEVICE_INTERFACE_DETAIL_DATA_W DeviceInterfaceDetailData,
    DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize,
    PSP_DEVINFO_DATA DeviceInfoData) {
  const Fault *fault = EnterCall(OP_SetupDiGetDeviceInterfaceDetailW);
  if (DeviceInfoData != nullptr)
    RecordViolation("SetupDiGetDeviceInterfaceDetailW: device-information "
                    "output");
  // Tested before FindMember, which returns null for an unknown set as well and would turn this
  // into ERROR_INVALID_PARAMETER.
  if (FindSet(DeviceInfoSet) == nullptr) {
    RecordViolation("SetupDiGetDeviceInterfaceDetailW: no such set");
    return Fail(ERROR_INVALID_HANDLE);
  }
  if (DeviceInterfaceData == nullptr ||
      DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA))
    return Fail(ERROR_INVALID_PARAMETER);
  const FakeInterface *member = FindMember(DeviceInfoSet, DeviceInterfaceData);
  if (member == nullptr)
    return Fail(ERROR_INVALID_PARAMETER);
  if (fault != nullptr && fault->kind == FAULT_FAIL)
    return Fail(fault->lastError);

  // The size counts from DevicePath's offset and includes the terminator. With an offset of 4 and
  // a two-byte WCHAR, a 10-character path needs 4 + 11 * 2 = 26 bytes.
  const DWORD required = static_cast<DWORD>(
      offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) +
      (member->path.size() + 1) * sizeof(WCHAR));
  // The size query: even when it works it returns FALSE with ERROR_INSUFFICIENT_BUFFER, and the
  // answer is in RequiredSize.
  if (DeviceInterfaceDetailData == nullptr) {
    if (DeviceInterfaceDetailDataSize != 0)
      return Fail(ERROR_INVALID_USER_BUFFER);
    if (RequiredSize != nullptr)
      *RequiredSize = required;
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  if (DeviceInterfaceDetailData->cbSize !=
      sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W))
    return Fail(ERROR_INVALID_USER_BUFFER);
  // Stored before the length check, so a caller whose buffer is too short still learns the size.
  if (RequiredSize != nullptr)
    *RequiredSize = required;
  if (DeviceInterfaceDetailDataSize < required)
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::wmemcpy(DeviceInterfaceDetailData->DevicePath, member->path.c_str(),
               member->path.size() + 1);
  // Reached only once the path has been copied; a size query leaves the remembered interface as it
  // was.
  Scenario *scenario = CurrentScenario();
  scenario->state.lastDetailInterface =
      static_cast<size_t>(member - scenario->interfaces.data());
  return TRUE;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) {
  const Fault *fault = EnterCall(OP_SetupDiDestroyDeviceInfoList);
  uintptr_t id = reinterpret_cast<uintptr_t>(DeviceInfoSet);
  // Erasing comes before the fault check, so a call told to fail still gives the set up. A second
  // destroy erases nothing, is recorded as not live and fails.
  bool live = CurrentScenario()->state.sets.erase(id) == 1;
  RecordRelease(OP_SetupDiDestroyDeviceInfoList, RESOURCE_DEVICE_INFO_SET, id,
                live);
  if (!live)
    return Fail(ERROR_INVALID_HANDLE);
  if (fault != nullptr && fault->kind == FAULT_FAIL)
    return Fail(fault->lastError);
  return TRUE;
}
