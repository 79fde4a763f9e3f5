// HidD_GetAttributes and the preparsed data, from what the handle read at
// open.
#include "tests/linux_backend/backend_test.h"

#include "platform/hid_parser/hid_parser.h"
#include "platform/linux/hidraw_nodes.h"
#include "platform/linux/sysfs_files.h"
#include "tests/linux_backend/test_descriptors.h"
#include "tools/outlet_model/outlet_model.h"

#include <cstring>
#include <unistd.h>

namespace {

// HID_ID must start a line, in capitals, and hold three hex fields with nothing behind the last
// but a line break or the end. Digits may be of either case and leading zeros may be left out.
// Vendor and product keep their low 16 bits, 0001FFFF giving 0xFFFF, but a field such as 1000004B4
// no longer fits 32 bits and is refused.
TEST(ParseHidIdTest, ReadsTheHidIdLine) {
  struct Case {
    const char *text;
    bool parses;
    ULONG bus;
    USHORT vendor;
    USHORT product;
  };
  const Case cases[] = {
      {"HID_ID=0003:000004B4:0000FD11\n", true, 3, 0x04B4, 0xFD11},
      {"DRIVER=hid-generic\nHID_ID=0005:0000046D:0000B010\nHID_NAME=x\n", true,
       5, 0x046D, 0xB010},
      {"HID_ID=0003:000004b4:0000fd11", true, 3, 0x04B4, 0xFD11},
      {"HID_ID=3:4B4:FD11\n", true, 3, 0x04B4, 0xFD11},
      // The low 16 bits, as HIDIOCGRAWINFO reports them.
      {"HID_ID=0006:0001FFFF:12340001\n", true, 6, 0xFFFF, 0x0001},
      {"HID_NAME=HID_ID=0003:000004B4:0000FD11\n", false, 0, 0, 0},
      {"HID_ID=0003:000004B4\n", false, 0, 0, 0},
      {"HID_ID=0003:000004B4:\n", false, 0, 0, 0},
      {"HID_ID=0003:000004B4:0000FD11 \n", false, 0, 0, 0},
      {"HID_ID=0003:000004B4:0000FD11:1\n", false, 0, 0, 0},
      {"HID_ID=0003:0000G4B4:0000FD11\n", false, 0, 0, 0},
      {"HID_ID=0003:-00004B4:0000FD11\n", false, 0, 0, 0},
      {"HID_ID=0003:1000004B4:0000FD11\n", false, 0, 0, 0},
      {"HID_ID=\n", false, 0, 0, 0},
      {"hid_id=0003:000004B4:0000FD11\n", false, 0, 0, 0},
      {"", false, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    HidId id = {0, 0, 0};
    ASSERT_EQ(ParseHidId(c.text, std::strlen(c.text), &id), c.parses);
    if (c.parses) {
      EXPECT_EQ(id.bus, c.bus);
      EXPECT_EQ(id.vendor, c.vendor);
      EXPECT_EQ(id.product, c.product);
    }
  }
}

// Vendor and product come from the uevent, the version from bcdDevice. A bcdDevice that is absent
// or unusable costs the version alone: the call succeeds with version 0. The next test shows the
// stricter rule for the uevent.
TEST_F(LinuxBackendTest, AttributesComeFromSysfs) {
  TestNode virtualNode = OutletNode();
  virtualNode.bcdDevice.clear();
  TestNode bluetooth = OutletNode();
  bluetooth.uevent = HidUevent(5, 0x046D, 0xB010);
  bluetooth.bcdDevice.clear();
  TestNode badVersion = OutletNode();
  // Five hex digits do not fit the 16-bit version. The case expects 0, not the cut-off value
  // 0x2345.
  badVersion.bcdDevice = "12345\n";
  TestNode usb = OutletNode();
  usb.bcdDevice = "0a1B\n";
  struct Case {
    const char *name;
    TestNode files;
    USHORT vendor;
    USHORT product;
    USHORT version;
  };
  const Case cases[] = {
      {"USB", usb, 0x04B4, 0xFD11, 0x0A1B},
      {"uhid, no USB parent", virtualNode, 0x04B4, 0xFD11, 0},
      {"Bluetooth", bluetooth, 0x046D, 0xB010, 0},
      {"unreadable bcdDevice", badVersion, 0x04B4, 0xFD11, 0},
  };
  unsigned number = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // One tree serves the whole table, so each case takes a node number of its own. The number
    // goes up in the Open line, after AddNode has used it.
    AddNode(tree, number, c.files);
    HANDLE handle = Open(InterfacePathOf(number++));
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    HIDD_ATTRIBUTES attributes;
    // Filled with a pattern, so that a field the call left unwritten would read 0xAAAA and not
    // pass as the version 0 that three cases expect.
    std::memset(&attributes, 0xAA, sizeof(attributes));
    ASSERT_TRUE(HidD_GetAttributes(handle, &attributes));
    // Four bytes of Size and three 16-bit fields make 10, rounded up to 12 by the structure's
    // 4-byte alignment.
    EXPECT_EQ(attributes.Size, 12u);
    EXPECT_EQ(attributes.VendorID, c.vendor);
    EXPECT_EQ(attributes.ProductID, c.product);
    EXPECT_EQ(attributes.VersionNumber, c.version);
    CloseHandle(handle);
  }
}

// An unusable uevent does not stop the open; the failure comes out at HidD_GetAttributes, with a
// code that tells a missing file from a bad one.
TEST_F(LinuxBackendTest, AttributesFailWithoutAUsableUevent) {
  TestNode malformed = OutletNode();
  malformed.uevent = "DRIVER=hid-generic\nHID_ID=0003:04B4\n";
  TestNode missing = OutletNode();
  missing.uevent.clear();
  TestNode oversized = OutletNode();
  // 5000 bytes are more than a page of 4096, the most that a sysfs attribute holds.
  oversized.uevent = std::string(5000, 'x');
  struct Case {
    const char *name;
    TestNode files;
    DWORD error;
  };
  const Case cases[] = {
      {"malformed", malformed, ERROR_INVALID_DATA},
      {"missing", missing, ERROR_FILE_NOT_FOUND},
      {"longer than a page", oversized, ERROR_INVALID_DATA},
  };
  unsigned number = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    AddNode(tree, number, c.files);
    HANDLE handle = Open(InterfacePathOf(number++));
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    HIDD_ATTRIBUTES attributes;
    attributes.Size = sizeof(attributes);
    // Cleared, so that a code left by an earlier call cannot be taken for this one's.
    SetLastError(0);
    EXPECT_FALSE(HidD_GetAttributes(handle, &attributes));
    EXPECT_EQ(GetLastError(), c.error);
    CloseHandle(handle);
  }
}

// Each collection of a node is its own interface with its own caps.
TEST_F(LinuxBackendTest, PreparsedDataIsThatOfTheHandlesCollection) {
  // The two collections are reached by the suffixes &col01 and &col02, while the plain outlet's
  // path has no suffix. Caps that covered the whole node would count two feature values where each
  // collection expects one.
  TestNode twoCollections = OutletNode();
  twoCollections.descriptor = TwoCollectionsDescriptor();
  AddNode(tree, 1, twoCollections);
  AddNode(tree, 2, OutletNode());
  struct Case {
    std::wstring path;
    USHORT usagePage;
    USHORT featureValueCaps;
  };
  const Case cases[] = {
      {InterfacePathOf(1, "&col01"), 0xFF00, 1},
      {InterfacePathOf(1, "&col02"), 0xFF01, 1},
      {InterfacePathOf(2), 0xFF00, outlet_model::REPORT_COUNT},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
    HANDLE handle = Open(c.path);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    ASSERT_TRUE(HidD_GetPreparsedData(handle, &preparsed));
    HIDP_CAPS caps;
    ASSERT_EQ(HidP_GetCaps(preparsed, &caps), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(caps.UsagePage, c.usagePage);
    EXPECT_EQ(caps.NumberFeatureValueCaps, c.featureValueCaps);
    EXPECT_TRUE(HidD_FreePreparsedData(preparsed));
    CloseHandle(handle);
  }
}

// `count` top-level collections, the k-th (0-based) of usage first + k.
std::vector<uint8_t> NumberedCollectionsDescriptor(unsigned count,
                                                   uint8_t first) {
  // Three bytes up front and five per collection, so twelve collections take 63 bytes whatever
  // `first` is: two descriptors of the same count differ in their usages alone. first + k must fit
  // one byte.
  std::vector<uint8_t> descriptor = {0x06, 0x00, 0xFF};
  for (unsigned k = 0; k < count; ++k)
    descriptor.insert(descriptor.end(), {0x09, static_cast<uint8_t>(first + k),
                                         0xA1, 0x01, 0xC0});
  return descriptor;
}

// Member NN of a node of many collections has collection NN's caps, whether
// a live set parsed the node already or not, and a node whose descriptor
// changed since the set read it (another device on the number) gets its
// own.
TEST_F(LinuxBackendTest, EveryMemberOfManyCollectionsHasItsOwnCaps) {
  const unsigned count = 12;
  TestNode many = OutletNode();
  many.descriptor = NumberedCollectionsDescriptor(count, 0x01);
  AddNode(tree, 3, many);
  // Listed once, before a case changes the descriptor. The paths stay good throughout, since the
  // replacement has twelve collections too; paths[k] must belong to collection k for the usage
  // check below to hold.
  std::vector<std::wstring> paths = ListPaths();
  ASSERT_EQ(paths.size(), count);
  struct Case {
    const char *name;
    bool setAlive;
    uint8_t firstUsage; // of the descriptor that the node holds at open
  };
  const Case cases[] = {
      {"no set", false, 0x01},
      {"a live set", true, 0x01},
      {"a live set, descriptor changed since", true, 0x41},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Back to the first descriptor, which the set must read when it is built; the case before may
    // have left another one.
    WriteFile(
        tree.classDir + "/hidraw3/device/report_descriptor",
        std::string(reinterpret_cast<const char *>(many.descriptor.data()),
                    many.descriptor.size()));
    // Built between the two writes, so it knows the node by its old contents. In the third case
    // those are out of date at open: an answer taken from the set would give usage 0x01 + k
    // instead of 0x41 + k.
    HDEVINFO set = c.setAlive ? BuildSet() : INVALID_HANDLE_VALUE;
    std::vector<uint8_t> now =
        NumberedCollectionsDescriptor(count, c.firstUsage);
    WriteFile(tree.classDir + "/hidraw3/device/report_descriptor",
              std::string(now.begin(), now.end()));
    for (unsigned k = 0; k < count; ++k) {
      HANDLE handle = Open(paths[k]);
      ASSERT_NE(handle, INVALID_HANDLE_VALUE);
      PHIDP_PREPARSED_DATA preparsed = nullptr;
      ASSERT_TRUE(HidD_GetPreparsedData(handle, &preparsed));
      HIDP_CAPS caps;
      ASSERT_EQ(HidP_GetCaps(preparsed, &caps), HIDP_STATUS_SUCCESS);
      // For the last member, k = 11, that is 0x0C in the first two cases and 0x4C in the third.
      EXPECT_EQ(caps.Usage, c.firstUsage + k);
      EXPECT_TRUE(HidD_FreePreparsedData(preparsed));
      CloseHandle(handle);
    }
    if (set != INVALID_HANDLE_VALUE)
      SetupDiDestroyDeviceInfoList(set);
  }
}

// The open succeeds here too, and the code for what went wrong with the descriptor is handed out
// when the data is asked for. The pointer stays null, so there is nothing to free.
TEST_F(LinuxBackendTest, PreparsedDataFailsWithTheReadersOrParsersCode) {
  TestNode unclosed = OutletNode();
  unclosed.descriptor = UnclosedDescriptor();
  TestNode missing = OutletNode();
  missing.hasDescriptor = false;
  TestNode oversized = OutletNode();
  oversized.descriptor.resize(MAX_DESCRIPTOR_SIZE + 1, 0);
  struct Case {
    const char *name;
    TestNode files;
    DWORD error;
  };
  const Case cases[] = {
      {"malformed", unclosed, ERROR_INVALID_DATA},
      {"missing", missing, ERROR_FILE_NOT_FOUND},
      {"longer than the kernel's limit", oversized, ERROR_INVALID_DATA},
  };
  unsigned number = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    AddNode(tree, number, c.files);
    HANDLE handle = Open(InterfacePathOf(number++));
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    SetLastError(0);
    EXPECT_FALSE(HidD_GetPreparsedData(handle, &preparsed));
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(preparsed, nullptr);
    CloseHandle(handle);
  }
}

// Identity, attributes and descriptor are read once, when the handle is
// opened; a query handle's later queries must not depend on sysfs staying
// readable, nor see another device's files.
TEST_F(LinuxBackendTest, QueriesAnswerFromWhatWasReadAtOpen) {
  AddNode(tree, 0, OutletNode());
  HANDLE handle = Open(InterfacePathOf(0));
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  std::string hid = tree.classDir + "/hidraw0/device";
  // Both files change behind the open handle: with this one gone a fresh read would fail, and the
  // rewritten uevent would answer with vendor 0x046D.
  ASSERT_EQ(unlink((hid + "/report_descriptor").c_str()), 0);
  WriteFile(hid + "/uevent", HidUevent(3, 0x046D, 0xC31C));
  HIDD_ATTRIBUTES attributes;
  ASSERT_TRUE(HidD_GetAttributes(handle, &attributes));
  EXPECT_EQ(attributes.VendorID, 0x04B4);
  EXPECT_EQ(attributes.ProductID, 0xFD11);
  PHIDP_PREPARSED_DATA preparsed = nullptr;
  ASSERT_TRUE(HidD_GetPreparsedData(handle, &preparsed));
  HIDP_CAPS caps;
  EXPECT_EQ(HidP_GetCaps(preparsed, &caps), HIDP_STATUS_SUCCESS);
  EXPECT_EQ(caps.NumberFeatureValueCaps, 14);
  EXPECT_TRUE(HidD_FreePreparsedData(preparsed));
  CloseHandle(handle);
}

TEST_F(LinuxBackendTest, DescriptorOfTheKernelsLargestSizeIsRead) {
  AddNode(tree, 0, OutletNode());
  UCHAR buffer[MAX_DESCRIPTOR_SIZE];
  size_t length = 0;
  TestNode largest = OutletNode();
  // The outlet's bytes come first and 0x5A fills the rest, so the last byte shows that the read
  // reached the end. The result need not parse, since the reader is called directly.
  largest.descriptor.resize(MAX_DESCRIPTOR_SIZE, 0x5A);
  AddNode(tree, 1, largest);
  ASSERT_EQ(ReadReportDescriptor((tree.classDir + "/hidraw1/device").c_str(),
                                 buffer, &length),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(length, MAX_DESCRIPTOR_SIZE);
  EXPECT_EQ(buffer[MAX_DESCRIPTOR_SIZE - 1], 0x5A);
  // A shorter descriptor into the same buffer: the length must be that of this file, not the one
  // left from before.
  ASSERT_EQ(ReadReportDescriptor((tree.classDir + "/hidraw0/device").c_str(),
                                 buffer, &length),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(length, OutletNode().descriptor.size());
}

TEST_F(LinuxBackendTest, FreesOnlyPreparsedDataOfOurs) {
  AddNode(tree, 0, OutletNode());
  HANDLE handle = Open(InterfacePathOf(0));
  PHIDP_PREPARSED_DATA preparsed = nullptr;
  ASSERT_TRUE(HidD_GetPreparsedData(handle, &preparsed));
  // Readable memory that HidD_GetPreparsedData did not return. It and null must be refused with
  // the same code.
  uint64_t foreign[16] = {};
  for (PHIDP_PREPARSED_DATA other :
       {reinterpret_cast<PHIDP_PREPARSED_DATA>(foreign),
        static_cast<PHIDP_PREPARSED_DATA>(nullptr)}) {
    SetLastError(0);
    EXPECT_FALSE(HidD_FreePreparsedData(other));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  // Each copy is the caller's: it outlives the handle, and is freed once.
  PHIDP_PREPARSED_DATA second = nullptr;
  ASSERT_TRUE(HidD_GetPreparsedData(handle, &second));
  // Two calls give two blocks, so freeing one leaves the other usable.
  EXPECT_NE(second, preparsed);
  EXPECT_TRUE(CloseHandle(handle));
  HIDP_CAPS caps;
  EXPECT_EQ(HidP_GetCaps(second, &caps), HIDP_STATUS_SUCCESS);
  EXPECT_EQ(caps.NumberFeatureValueCaps, 14);
  EXPECT_TRUE(HidD_FreePreparsedData(preparsed));
  EXPECT_TRUE(HidD_FreePreparsedData(second));
  SetLastError(0);
  // The pointer is stale by now. Freeing it again must be refused with the code that foreign
  // memory gets.
  EXPECT_FALSE(HidD_FreePreparsedData(second));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

} // namespace
