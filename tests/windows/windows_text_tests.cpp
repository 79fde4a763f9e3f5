// The Windows message seam: formatting, newline widening, code page
// encoding, and WriteMessage into a file.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <string>

#include "platform/runtime/windows_text.h"
#include "vocabulary/hid_platform.h"
#include "vocabulary/runtime_seam.h"

namespace {

// Passes its arguments on as a va_list. The result is copied by its stored length before
// ReleaseWindowsText runs, and a null text becomes "(failed)", so a formatting failure shows as a
// mismatch.
std::wstring Format(const wchar_t *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  WindowsText text;
  FormatWindowsText(&text, format, arguments);
  va_end(arguments);
  std::wstring result = text.characters != nullptr
                            ? std::wstring(text.characters, text.length)
                            : L"(failed)";
  ReleaseWindowsText(&text);
  return result;
}

TEST(FormatWindowsText, FormatsAndWidensNewlines) {
  EXPECT_EQ(Format(L"Socket %d has status %d.\n", 3, 2),
            L"Socket 3 has status 2.\r\n");
  EXPECT_EQ(Format(L"Unknown command %ls!\nExecute\n", L"-x"),
            L"Unknown command -x!\r\nExecute\r\n");
  EXPECT_EQ(Format(L"(see %%ERRORLEVEL%%)"), L"(see %ERRORLEVEL%)");
  EXPECT_EQ(Format(L"Error code is %d.", -5), L"Error code is -5.");
  // An argument is text, never a format.
  EXPECT_EQ(Format(L"[%ls]", L"%d%ls%n%%"), L"[%d%ls%n%%]");
  // An empty message must still come back with non-null characters, or Format would return
  // "(failed)".
  EXPECT_EQ(Format(L""), L"");
}

TEST(FormatWindowsText, GrowsPastItsLocalBuffer) {
  // The brackets and newline add three characters and widening adds one more: 510 gives 513
  // formatted and 514 in the result.
  for (size_t length : {510u, 511u, 512u, 4000u, 100000u}) {
    std::wstring argument(length, L'\u00FC');
    EXPECT_EQ(Format(L"<%ls>\n", argument.c_str()), L"<" + argument + L">\r\n")
        << length;
  }
  // The worst case for widening: every character doubles, so 3000 formatted characters need room
  // for 6000.
  std::wstring lines(3000, L'\n');
  EXPECT_EQ(Format(L"%ls", lines.c_str()).size(), 6000u);
}

// The caller owns the returned bytes and releases them with free; their number comes back through
// count.
std::string Encode(UINT codePage, const std::wstring &text) {
  size_t count = 0;
  char *bytes = EncodeForCodePage(codePage, text.data(), text.size(), &count);
  if (bytes == nullptr)
    return "(failed)";
  std::string result(bytes, count);
  std::free(bytes);
  return result;
}

// The last case is a surrogate pair, two wide characters that must be encoded together into one
// four-byte UTF-8 sequence.
TEST(EncodeForCodePage, UnrepresentableCharactersBecomeTheDefaultCharacter) {
  struct Case {
    UINT codePage;
    std::wstring text;
    std::string bytes;
  } const cases[] = {
      {1252, L"-\u00FC!", "-\xFC!"},
      {1252, L"\u20AC", "\x80"},
      // No best-fit look-alikes: a-macron is not "a".
      {1252, L"x\u0101y\u4E2Dz", "x?y?z"},
      {437, L"\u00FC\u00E9\r\n", "\x81\x82\r\n"},
      {850, L"\u00FC\u00C6", "\x81\x92"},
      {65001, L"\u00FC\u4E2D", "\xC3\xBC\xE4\xB8\xAD"},
      {65001, L"\U0001F600", "\xF0\x9F\x98\x80"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(Encode(c.codePage, c.text), c.bytes) << c.codePage;
}

TEST(EncodeForCodePage, KeepsTheTextAfterAnUnrepresentablePair) {
  std::string bytes = Encode(1252, L"a\U0001F600b");
  ASSERT_GE(bytes.size(), 3u);
  EXPECT_EQ(bytes.front(), 'a');
  EXPECT_EQ(bytes.back(), 'b');
  EXPECT_EQ(bytes.find_first_not_of("a?b"), std::string::npos) << bytes;
}

// Standard output redirected to a file, as `Torvanel > out.txt` does.
class WriteMessageToFile : public ::testing::Test {
protected:
  void SetUp() override {
    wchar_t directory[MAX_PATH];
    ASSERT_NE(GetTempPathW(MAX_PATH, directory), 0u);
    ASSERT_NE(GetTempFileNameW(directory, L"tvl", 0, path), 0u);
    // Opened for reading too, because with no sharing Written has to read back through this same
    // handle.
    file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                       CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    saved = GetStdHandle(STD_OUTPUT_HANDLE);
    SetStdHandle(STD_OUTPUT_HANDLE, file);
  }
  void TearDown() override {
    // Standard output is put back before the file is closed, and the file is closed before
    // deletion because it was opened without delete sharing.
    SetStdHandle(STD_OUTPUT_HANDLE, saved);
    if (file != INVALID_HANDLE_VALUE)
      CloseHandle(file);
    DeleteFileW(path);
  }
  // Rewinds the handle that WriteMessage writes through; reading to the end leaves the position
  // there again.
  std::string Written() {
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    std::string bytes;
    char chunk[4096];
    DWORD count = 0;
    while (ReadFile(file, chunk, sizeof chunk, &count, nullptr) && count > 0)
      bytes.append(chunk, count);
    return bytes;
  }
  wchar_t path[MAX_PATH] = {};
  HANDLE file = INVALID_HANDLE_VALUE;
  HANDLE saved = nullptr;
};

TEST_F(WriteMessageToFile, WritesTheWholeMessageInTheOutputCodePage) {
  if (GetOutputCodePage() != 1252)
    GTEST_SKIP() << "expected bytes are for code page 1252, not "
                 << GetOutputCodePage();
  WriteMessage(L"Unknown command %ls!\nExecute application with no "
               L"arguments to get help.\n",
               L"-\u00FC\u4E2D\u00E4");
  // A second message must land after the first, not over it.
  WriteMessage(L"No device found!\n");
  EXPECT_EQ(Written(),
            "Unknown command -\xFC?\xE4!\r\nExecute application "
            "with no arguments to get help.\r\nNo device found!\r\n");
}

TEST_F(WriteMessageToFile, WritesLongMessagesWhole) {
  std::wstring argument(40000, L'y');
  // A percent sign inside the argument must come out as plain text.
  argument[0] = L'%';
  WriteMessage(L"[%ls]\n", argument.c_str());
  std::string written = Written();
  // The four extra bytes are the two brackets, CR and LF. This must stop the test on a mismatch,
  // since size() - 4 would wrap around on a shorter result.
  ASSERT_EQ(written.size(), 40000u + 4u);
  EXPECT_EQ(written.substr(written.size() - 4), "y]\r\n");
}

} // namespace
