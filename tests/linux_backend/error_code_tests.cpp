// The errno table and the thread's last-error code.
#include "platform/linux/error_codes.h"
#include "vocabulary/hid_platform.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <thread>

namespace {

// Checks the errno table against literal Win32 codes, so a wrongly defined constant cannot hide,
// and that threads do not share a last-error code. Values outside the table, such as 0 and -1,
// fall back to 31.
TEST(ErrorCodesTest, MapsErrnoByTheTable) {
  struct Case {
    int error;
    DWORD code;
  };
  const Case cases[] = {
      {EACCES, 5},       {EPERM, 5},       {ENOENT, 2},  {ENOTDIR, 3},
      {ENODEV, 1167},    {ENXIO, 1167},    {EPIPE, 31},  {EIO, 31},
      {ESHUTDOWN, 1167}, {ETIMEDOUT, 121}, {EPROTO, 31}, {EINVAL, 87},
      {ENOMEM, 8},       {EBUSY, 170},     {ENOTTY, 1},  {0, 31},
      {-1, 31},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(MapErrnoToWin32(c.error), c.code);
  }
}

TEST(ErrorCodesTest, LastErrorBelongsToTheThread) {
  SetLastError(ERROR_ACCESS_DENIED);
  // Starts nonzero, so ERROR_SUCCESS can only come from the new thread's own untouched code.
  DWORD seenByOther = 1;
  std::thread other([&seenByOther] {
    seenByOther = GetLastError();
    SetLastError(ERROR_GEN_FAILURE);
  });
  other.join();
  EXPECT_EQ(seenByOther, static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

} // namespace
