// The device information set: which interfaces it lists, in which order,
// and the SetupDi calls' argument checks.
#include "tests/linux_backend/backend_test.h"

#include "platform/linux/device_info_set.h"
#include "tests/linux_backend/test_descriptors.h"

#include <cstddef>
#include <cstring>
#include <filesystem>

namespace {

// GUID is 4 + 2 + 2 + 8 bytes with no padding between its fields, so equal bytes mean equal
// fields.
bool IsSameGuid(const GUID &a, const GUID &b) {
  return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

// The HID device setup class.
const GUID HID_SETUP_CLASS = {0x745A17A0,
                              0x74D3,
                              0x11D0,
                              {0xB6, 0xFE, 0x00, 0xA0, 0xC9, 0x0F, 0x57, 0xDA}};

using Paths = std::vector<std::wstring>;

// The nodes are created as 2, 10, 9, so neither creation order nor text order (10, 2, 9) gives the
// expected 2, 9, 10.
TEST_F(LinuxBackendTest, ListsNodesInNumericOrder) {
  for (unsigned n : {2u, 10u, 9u})
    AddNode(tree, n, OutletNode());
  EXPECT_EQ(ListPaths(), (Paths{InterfacePathOf(2), InterfacePathOf(9),
                                InterfacePathOf(10)}));
}

// A node with one collection keeps its plain path; one with two yields a path per collection,
// suffixed &col01 and &col02. Node 4 stands between two plain nodes to show that its members stay
// together at the node's place in the order.
TEST_F(LinuxBackendTest, ListsOneMemberPerTopLevelCollection) {
  TestNode twoCollections = OutletNode();
  twoCollections.descriptor = TwoCollectionsDescriptor();
  AddNode(tree, 1, OutletNode());
  AddNode(tree, 4, twoCollections);
  AddNode(tree, 7, OutletNode());
  EXPECT_EQ(ListPaths(),
            (Paths{InterfacePathOf(1), InterfacePathOf(4, "&col01"),
                   InterfacePathOf(4, "&col02"), InterfacePathOf(7)}));
}

// Windows would show the failure when the interface is used, so the node
// is listed once, with its plain path.
TEST_F(LinuxBackendTest, ListsNodeWithUnusableDescriptorOnce) {
  // Three ways to have no usable descriptor: one whose collection is never closed, no descriptor
  // at all, and one of zero bytes.
  TestNode unclosed = OutletNode();
  unclosed.descriptor = UnclosedDescriptor();
  TestNode missing = OutletNode();
  missing.hasDescriptor = false;
  TestNode empty = OutletNode();
  empty.descriptor.clear();
  AddNode(tree, 0, unclosed);
  AddNode(tree, 1, missing);
  AddNode(tree, 2, empty);
  EXPECT_EQ(ListPaths(), (Paths{InterfacePathOf(0), InterfacePathOf(1),
                                InterfacePathOf(2)}));
}

TEST_F(LinuxBackendTest, IgnoresEntriesThatAreNoHidrawNodes) {
  AddNode(tree, 3, OutletNode());
  // Some names nearly match: a lenient number parse would read "hidraw03" and "hidraw3x" as 3 and
  // list node 3 again. The rest lack a number, carry a sign, ten digits or a trailing space, or
  // differ in prefix or case.
  for (const char *junk :
       {"hidraw", "hidraw03", "hidrawx", "hidraw3x", "hidraw-1",
        "hidraw1234567890", "xhidraw4", "HIDRAW5", ".hidraw6", "hidraw7 "})
    std::filesystem::create_directory(tree.classDir + "/" + junk);
  EXPECT_EQ(ListPaths(), (Paths{InterfacePathOf(3)}));
}

TEST_F(LinuxBackendTest, EmptyOrMissingClassDirectoryIsAnEmptySet) {
  EXPECT_EQ(ListPaths(), Paths{});
  // remove() deletes a directory only while it is empty, so this test adds no nodes. The path must
  // also be free before a regular file can take its place below.
  std::filesystem::remove(tree.classDir);
  EXPECT_EQ(ListPaths(), Paths{});
  WriteFile(tree.classDir, "not a directory");
  EXPECT_EQ(ListPaths(), Paths{});
}

TEST_F(LinuxBackendTest, SetKeepsTheMembersItWasBuiltWith) {
  AddNode(tree, 1, OutletNode());
  HDEVINFO set = BuildSet();
  // The tree changes only after the set is built. Index 0 must still succeed, and index 1 must
  // fail because node 2, added later, does not join the set.
  RemoveClassEntry(tree, 1);
  AddNode(tree, 2, OutletNode());
  GUID guid = HidGuid();
  SP_DEVICE_INTERFACE_DATA data;
  data.cbSize = sizeof(data);
  EXPECT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &guid, 0, &data));
  EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &guid, 1, &data));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
  SetupDiDestroyDeviceInfoList(set);
}

TEST_F(LinuxBackendTest, HidGuidIsTheHidInterfaceClass) {
  GUID guid = HidGuid();
  const GUID expected = {0x4D1E55B2,
                         0xF16F,
                         0x11CF,
                         {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
  EXPECT_TRUE(IsSameGuid(guid, expected));
}

// Asking for a class with no members is not an error: the result is a valid handle that enumerates
// nothing and still has to be destroyed.
TEST_F(LinuxBackendTest, SetOfAnotherClassIsEmpty) {
  AddNode(tree, 1, OutletNode());
  GUID hid = HidGuid();
  GUID other = hid;
  // One flipped bit in Data1 is enough to make it another class: 0x4D1E55B2 becomes 0x4D1E55B3.
  other.Data1 ^= 1;
  struct Case {
    const GUID *guid;
    DWORD flags;
  };
  // The second case passes the right GUID without DIGCF_DEVICEINTERFACE; SetupDi then takes the
  // GUID for a setup class, not an interface class.
  for (const Case &c : {Case{&other, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE},
                        Case{&hid, DIGCF_PRESENT}}) {
    HDEVINFO set = BuildDeviceInfoSet(tree.Paths(), c.guid, nullptr, c.flags);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    SP_DEVICE_INTERFACE_DATA data;
    data.cbSize = sizeof(data);
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &hid, 0, &data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
    SetupDiDestroyDeviceInfoList(set);
  }
}

// Unlike a class without members, a missing GUID or any enumerator filter fails the build itself,
// so there is no set to destroy here.
TEST_F(LinuxBackendTest, BuildingRefusesWhatItCannotList) {
  WCHAR enumerator[] = L"HID";
  struct Case {
    bool withGuid;
    PCWSTR enumerator;
    DWORD flags;
  };
  for (const Case &c :
       {Case{false, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE},
        Case{true, enumerator, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE}}) {
    GUID guid = HidGuid();
    SetLastError(0);
    EXPECT_EQ(BuildDeviceInfoSet(tree.Paths(), c.withGuid ? &guid : nullptr,
                                 c.enumerator, c.flags),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
}

// Starts each test with a set whose only member is node 12 and with that member's interface record
// in `data`. The tree must exist before the node is added and the set built, and teardown runs in
// the reverse order.
class DetailTest : public LinuxBackendTest {
protected:
  void SetUp() override {
    LinuxBackendTest::SetUp();
    AddNode(tree, 12, OutletNode());
    set = BuildSet();
    guid = HidGuid();
    data.cbSize = sizeof(data);
    // A fatal failure here makes googletest skip the test body but still run TearDown, which
    // destroys the set.
    ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &guid, 0, &data));
  }
  void TearDown() override {
    SetupDiDestroyDeviceInfoList(set);
    LinuxBackendTest::TearDown();
  }
  HDEVINFO set = INVALID_HANDLE_VALUE;
  GUID guid;
  SP_DEVICE_INTERFACE_DATA data;
};

TEST_F(DetailTest, SizeQueryFailsWithTheRequiredSize) {
  DWORD required = 0;
  SetLastError(0);
  EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0,
                                                &required, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // The size counts from the offset of DevicePath, not from sizeof the record, which already
  // includes the array's first element. The extra character is the terminator: with a 4-byte
  // WCHAR, a path of 20 characters needs the offset plus 84 bytes.
  size_t chars = InterfacePathOf(12).size();
  EXPECT_EQ(required, offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) +
                          (chars + 1) * sizeof(WCHAR));
}

TEST_F(DetailTest, FillsThePathAndTheDeviceRecord) {
  // The path runs on past the record's declared array, so the union gives it room while keeping
  // the record's alignment.
  union {
    SP_DEVICE_INTERFACE_DETAIL_DATA_W detail;
    unsigned char bytes[1024];
  } block;
  // cbSize holds the size of the fixed record; the size of the whole buffer goes in as a separate
  // argument.
  block.detail.cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
  SP_DEVINFO_DATA device;
  device.cbSize = sizeof(device);
  DWORD required = 0;
  ASSERT_TRUE(SetupDiGetDeviceInterfaceDetailW(
      set, &data, &block.detail, sizeof(block), &required, &device));
  EXPECT_EQ(std::wstring(block.detail.DevicePath), InterfacePathOf(12));
  EXPECT_EQ(required, offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) +
                          (InterfacePathOf(12).size() + 1) * sizeof(WCHAR));
  // The two records carry different GUIDs: the device has the HID setup class, the interface the
  // HID interface class.
  EXPECT_TRUE(IsSameGuid(device.ClassGuid, HID_SETUP_CLASS));
  EXPECT_TRUE(IsSameGuid(data.InterfaceClassGuid, guid));
}

TEST_F(DetailTest, RefusesWrongRecordsAndSizes) {
  union {
    SP_DEVICE_INTERFACE_DETAIL_DATA_W detail;
    unsigned char bytes[1024];
  } block;
  DWORD required = 0;
  // This call fails as any size query does; only `required` matters, for the row whose buffer is
  // one byte short.
  SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &required, nullptr);
  SP_DEVICE_INTERFACE_DATA wrongInterface = data;
  wrongInterface.cbSize = sizeof(data) - 4;
  // Its cbSize is right, so only the changed Reserved value can get it refused: that field ties a
  // record to a member of the set.
  SP_DEVICE_INTERFACE_DATA foreignInterface = data;
  foreignInterface.Reserved = 99;
  SP_DEVINFO_DATA wrongDevice;
  wrongDevice.cbSize = 6;
  struct Case {
    const char *name;
    SP_DEVICE_INTERFACE_DATA *interfaceData;
    DWORD detailCbSize; // 0: no detail record
    DWORD bufferSize;
    SP_DEVINFO_DATA *device;
    DWORD error;
  };
  const DWORD detailSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
  // Each row spoils one thing, so the code shows which check refused it. A buffer of 4 bytes
  // cannot hold the fixed part and is an invalid buffer, while one of `required` - 1 bytes is
  // merely insufficient.
  const Case cases[] = {
      {"interface cbSize", &wrongInterface, detailSize, sizeof(block), nullptr,
       ERROR_INVALID_PARAMETER},
      {"interface of no member", &foreignInterface, detailSize, sizeof(block),
       nullptr, ERROR_INVALID_PARAMETER},
      {"no interface record", nullptr, detailSize, sizeof(block), nullptr,
       ERROR_INVALID_PARAMETER},
      {"detail cbSize 6", &data, 6, sizeof(block), nullptr,
       ERROR_INVALID_USER_BUFFER},
      {"detail cbSize = block size", &data, sizeof(block), sizeof(block),
       nullptr, ERROR_INVALID_USER_BUFFER},
      {"size without a buffer", &data, 0, 64, nullptr,
       ERROR_INVALID_USER_BUFFER},
      {"buffer below the fixed part", &data, detailSize, 4, nullptr,
       ERROR_INVALID_USER_BUFFER},
      {"buffer one byte short", &data, detailSize, required - 1, nullptr,
       ERROR_INSUFFICIENT_BUFFER},
      {"device record cbSize", &data, detailSize, sizeof(block), &wrongDevice,
       ERROR_INVALID_USER_BUFFER},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one block, so cbSize is set anew for each; 0 makes the call below pass no
    // record at all.
    block.detail.cbSize = c.detailCbSize;
    SetLastError(0);
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(
        set, c.interfaceData, c.detailCbSize == 0 ? nullptr : &block.detail,
        c.bufferSize, nullptr, c.device));
    EXPECT_EQ(GetLastError(), c.error);
  }
}

// A wrong cbSize gives ERROR_INVALID_USER_BUFFER here, whereas the detail call answers
// ERROR_INVALID_PARAMETER for the same record type. Each call expects a different code from the
// one before, so a stale code cannot pass.
TEST_F(DetailTest, EnumerationChecksItsRecord) {
  SP_DEVICE_INTERFACE_DATA wrong;
  wrong.cbSize = sizeof(wrong) + 4;
  SetLastError(0);
  EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &guid, 0, &wrong));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_USER_BUFFER));
  EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &guid, 0, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &guid, 1, &data));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
}

TEST_F(LinuxBackendTest, SetHandlesThatAreNotOpenAreInvalid) {
  HDEVINFO set = BuildSet();
  ASSERT_TRUE(SetupDiDestroyDeviceInfoList(set));
  // Readable, zeroed memory that was never a set: the calls must recognise their own handles, not
  // just reject null.
  uint64_t foreign[4] = {};
  GUID guid = HidGuid();
  SP_DEVICE_INTERFACE_DATA data;
  data.cbSize = sizeof(data);
  // The destroyed set comes first. No other set is built after it, so its old handle value cannot
  // belong to a live one.
  for (HDEVINFO stale :
       {set, static_cast<HDEVINFO>(foreign), static_cast<HDEVINFO>(nullptr),
        INVALID_HANDLE_VALUE}) {
    SetLastError(0);
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(stale, nullptr, &guid, 0, &data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // Both calls expect the same code, so it is cleared again to show that the second call set it
    // too.
    SetLastError(0);
    EXPECT_FALSE(SetupDiDestroyDeviceInfoList(stale));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  }
}

} // namespace
