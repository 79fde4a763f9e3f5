// CreateFileW and CloseHandle over the tree: which paths open, what a query
// handle needs, and that a handle is released exactly once.
#include "tests/linux_backend/backend_test.h"

#include "platform/linux/hid_handle.h"
#include "tests/linux_backend/test_descriptors.h"

#include <filesystem>
#include <sys/stat.h>

namespace {

// Opens interface paths over the tree and checks the handle or the error code. An open without
// read or write access leaves the handle's fd at -1, while GENERIC_READ or GENERIC_WRITE opens the
// node at once. Listing and opening must agree: each listed path opens, and other spellings of it
// are refused. Closing ends a handle for good, and the calls tested here answer anything that is
// not an open HID handle with ERROR_INVALID_HANDLE.
TEST_F(LinuxBackendTest, QueryHandleOpensAListedInterface) {
  AddNode(tree, 5, OutletNode());
  HANDLE handle = Open(InterfacePathOf(5));
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(CloseHandle(handle));
}

// A query handle does not open the node, so the node's permissions do not
// matter to it. (Access errors at the feature read need a non-root user on a
// real kernel: the end-to-end run covers them.)
TEST_F(LinuxBackendTest, QueryHandleDoesNotOpenTheNode) {
  AddNode(tree, 5, OutletNode());
  std::string node = tree.devDir + "/hidraw5";
  // AddNode has left a plain file here, and mkfifo fails on a name that exists.
  std::filesystem::remove(node);
  ASSERT_EQ(mkfifo(node.c_str(), 0600), 0); // opening it would block
  HANDLE handle = Open(InterfacePathOf(5));
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  EXPECT_EQ(LookUpHidHandle(handle)->fd, -1);
  CloseHandle(handle);
}

TEST_F(LinuxBackendTest, OpensEveryPathTheSetLists) {
  TestNode twoCollections = OutletNode();
  twoCollections.descriptor = TwoCollectionsDescriptor();
  TestNode unusable = OutletNode();
  // A node whose descriptor does not parse is listed, so it must open too; the failure comes
  // later, when its reports are used.
  unusable.descriptor = UnclosedDescriptor();
  AddNode(tree, 1, twoCollections);
  AddNode(tree, 2, unusable);
  AddNode(tree, 3, OutletNode());
  std::vector<std::wstring> paths = ListPaths();
  // Two paths for node 1 and one each for nodes 2 and 3. Without the count, a list that came back
  // too short would pass the loop.
  ASSERT_EQ(paths.size(), 4u);
  for (const std::wstring &path : paths) {
    HANDLE handle = Open(path);
    EXPECT_NE(handle, INVALID_HANDLE_VALUE);
    CloseHandle(handle);
  }
}

TEST_F(LinuxBackendTest, RefusesPathsThatNameNoInterface) {
  TestNode twoCollections = OutletNode();
  twoCollections.descriptor = TwoCollectionsDescriptor();
  AddNode(tree, 1, twoCollections);
  AddNode(tree, 3, OutletNode());
  TestNode noDevNode = OutletNode();
  // The class entry exists but the file in the dev directory does not; an interface needs both to
  // open.
  noDevNode.hasDevNode = false;
  AddNode(tree, 4, noDevNode);
  std::filesystem::create_directory(tree.devDir + "/sub");
  // The file really exists, so the refusal is due to the extra directory in the path and not to a
  // missing node.
  WriteFile(tree.devDir + "/sub/hidraw3", "");
  std::string devDir = tree.devDir;
  std::wstring wideDev(devDir.begin(), devDir.end());
  struct Case {
    std::wstring path;
    DWORD error;
  };
  // ERROR_PATH_NOT_FOUND means the path is not the dev directory plus one plain file name;
  // ERROR_FILE_NOT_FOUND means it is, but the name is no interface. That is why "/null" and
  // "/hidraw03" differ from "/hidraw3/". U+4E00 has a zero low byte, so cutting characters to
  // bytes would turn that path into hidraw3 followed by a terminator.
  const Case cases[] = {
      {InterfacePathOf(1), ERROR_FILE_NOT_FOUND}, // needs &colNN
      {InterfacePathOf(1, "&col03"), ERROR_FILE_NOT_FOUND},
      {InterfacePathOf(1, "&col00"), ERROR_FILE_NOT_FOUND},
      {InterfacePathOf(1, "&col1"), ERROR_FILE_NOT_FOUND}, // not our spelling
      {InterfacePathOf(1, "&col001"), ERROR_FILE_NOT_FOUND},
      {InterfacePathOf(1, "&COL01"), ERROR_FILE_NOT_FOUND},
      {InterfacePathOf(3, "&col01"), ERROR_FILE_NOT_FOUND}, // one collection
      {InterfacePathOf(2), ERROR_FILE_NOT_FOUND},           // no such node
      {InterfacePathOf(4), ERROR_FILE_NOT_FOUND},           // node file gone
      {wideDev + L"/hidraw03", ERROR_FILE_NOT_FOUND},
      {wideDev + L"/hidraw3/", ERROR_PATH_NOT_FOUND},
      {wideDev + L"/null", ERROR_FILE_NOT_FOUND},
      {wideDev + L"/sub/hidraw3", ERROR_PATH_NOT_FOUND},
      {wideDev + L"/../dev/hidraw3", ERROR_PATH_NOT_FOUND},
      {wideDev + L"/hidraw3\x4E00", ERROR_PATH_NOT_FOUND},
      // Negative where wchar_t is signed (x86), large where it is not (Arm);
      // its low byte alone would name hidraw3.
      {wideDev + L"/hidraw" + std::wstring(1, static_cast<wchar_t>(0xFFFFFF33)),
       ERROR_PATH_NOT_FOUND},
      {wideDev + L"hidraw3", ERROR_PATH_NOT_FOUND},
      {L"/dev/hidraw3", ERROR_PATH_NOT_FOUND}, // outside the tree's dev dir
      {L"", ERROR_PATH_NOT_FOUND},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
    SetLastError(0);
    EXPECT_EQ(Open(c.path), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.error);
  }
  // Calls OpenHidInterface directly, since a std::wstring cannot express a null path. Null gets
  // the same code as the empty path.
  SetLastError(0);
  EXPECT_EQ(OpenHidInterface(tree.Paths(), nullptr, 0, OPEN_EXISTING),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(LinuxBackendTest, OpensOnlyExistingDevices) {
  AddNode(tree, 3, OutletNode());
  // OPEN_ALWAYS is refused although the node exists and Windows would simply open it; 0 is not a
  // disposition at all.
  const DWORD dispositions[] = {CREATE_NEW, CREATE_ALWAYS, OPEN_ALWAYS,
                                TRUNCATE_EXISTING, 0};
  for (DWORD disposition : dispositions) {
    SetLastError(0);
    EXPECT_EQ(OpenHidInterface(tree.Paths(), InterfacePathOf(3).c_str(), 0,
                               disposition),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
}

TEST_F(LinuxBackendTest, ReadWriteAccessOpensTheNodeAtOnce) {
  AddNode(tree, 3, OutletNode());
  for (DWORD access :
       {GENERIC_READ, GENERIC_WRITE, GENERIC_READ | GENERIC_WRITE}) {
    HANDLE handle = Open(InterfacePathOf(3), access);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    EXPECT_GE(LookUpHidHandle(handle)->fd, 0);
    CloseHandle(handle);
  }
  RemoveDevNode(tree, 3);
  // A directory cannot be opened for writing even by root, so the failure does not depend on who
  // runs the test. Opening it only for reading would succeed, hence GENERIC_WRITE below.
  std::filesystem::create_directory(tree.devDir + "/hidraw3");
  SetLastError(0);
  EXPECT_EQ(Open(InterfacePathOf(3), GENERIC_WRITE), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE)); // EISDIR
}

TEST_F(LinuxBackendTest, CloseHandleReleasesOnce) {
  AddNode(tree, 3, OutletNode());
  // Read access makes the handle own a descriptor. A second close that got through could close an
  // unrelated file that has since been given the same number.
  HANDLE handle = Open(InterfacePathOf(3), GENERIC_READ);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(CloseHandle(handle));
  SetLastError(0);
  EXPECT_FALSE(CloseHandle(handle));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(LinuxBackendTest, HandlesThatAreNotOpenAreInvalid) {
  AddNode(tree, 3, OutletNode());
  // An open set is a live object of the wrong kind, so being open is not enough: the HID calls
  // must also tell the two kinds of handle apart.
  HDEVINFO set = BuildSet();
  uint64_t foreign[8] = {};
  HIDD_ATTRIBUTES attributes;
  PHIDP_PREPARSED_DATA preparsed = nullptr;
  // A length and report ID that suit the outlet's descriptor, so that only the handle can be the
  // reason for the refusal.
  UCHAR report[27] = {6};
  for (HANDLE invalid : {static_cast<HANDLE>(foreign), set,
                         static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE}) {
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(invalid));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    SetLastError(0);
    EXPECT_FALSE(HidD_GetAttributes(invalid, &attributes));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    SetLastError(0);
    EXPECT_FALSE(HidD_GetPreparsedData(invalid, &preparsed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    SetLastError(0);
    EXPECT_FALSE(HidD_GetFeature(invalid, report, sizeof(report)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    SetLastError(0);
    EXPECT_FALSE(HidD_SetFeature(invalid, report, sizeof(report)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  }
  // CloseHandle refused the set above, so it is still open and has to be released by its own call.
  SetupDiDestroyDeviceInfoList(set);
}

} // namespace
