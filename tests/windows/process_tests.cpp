// Torvanel.exe run as a batch file runs it, on a Windows (here: Wine) with
// no outlet strip: exact bytes on standard output, nothing on standard
// error, exact exit codes.
#include "tests/common/expected_output.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/windows/run_program.h"
#include "vocabulary/hid_platform.h"

namespace {

std::wstring TorvanelPath() { return WidenUtf8(TORVANEL_EXE); }

// What the CRT's text mode makes of a "\n".
std::string WithCrLf(const std::string &text) {
  std::string converted;
  for (char c : text) {
    if (c == '\n')
      converted += '\r';
    converted += c;
  }
  return converted;
}

using expected_output::NO_DEVICE;
using expected_output::UnknownCommand;
using expected_output::USAGE;
using expected_output::WRONG_SOCKET;

struct Case {
  std::vector<std::wstring> arguments;
  std::string output; // with "\n" line ends
  long exitCode;
};

void ExpectRuns(const Case *cases, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const Case &c = cases[i];
    ProgramRun run = RunProgram(TorvanelPath(), c.arguments);
    std::wstring shown;
    for (const std::wstring &argument : c.arguments)
      shown += L" " + argument.substr(0, 20);
    std::string label(shown.begin(), shown.end()); // ASCII is enough here
    ASSERT_EQ(run.startError, 0UL)
        << "not started after " << run.starts << " attempts:" << label;
    if (run.starts > 1)
      std::printf("started at attempt %d:%s\n", run.starts, label.c_str());
    EXPECT_EQ(run.output, WithCrLf(c.output)) << "arguments:" << label;
    EXPECT_EQ(run.errors, "") << "arguments:" << label;
    EXPECT_EQ(run.exitCode, c.exitCode)
        << "exit code 0x" << std::hex
        << static_cast<unsigned long>(run.exitCode) << ", arguments:" << label;
  }
}

TEST(TorvanelExe, CommandLinesThatNeedNoDevice) {
  const std::wstring longArgument(30000, L'x');
  const Case cases[] = {
      {{}, USAGE, 0},
      {{L"-O", L"1"}, UnknownCommand("-O"), 0},
      {{L"/o", L"1"}, UnknownCommand("/o"), 0},
      {{L"-o1"}, UnknownCommand("-o1"), 0},
      {{L""}, UnknownCommand(""), 0},
      {{L"--c"}, UnknownCommand("--c"), 0},
      {{L"-q", L"9"}, UnknownCommand("-q"), 0},
      {{L"%s%n%d%ls%%%x"}, UnknownCommand("%s%n%d%ls%%%x"), 0},
      {{L"a b\"c"}, UnknownCommand("a b\"c"), 0},
      {{longArgument},
       UnknownCommand(std::string(longArgument.size(), 'x')),
       0},
      {{L"-o"}, WRONG_SOCKET, 0},
      {{L"-f", L"0"}, WRONG_SOCKET, 0},
      {{L"-g", L"5"}, WRONG_SOCKET, 0},
      {{L"-o", L"-1"}, WRONG_SOCKET, 0},
      {{L"-o", L"abc"}, WRONG_SOCKET, 0},
      {{L"-o", L"4294967297"}, WRONG_SOCKET, 0},
  };
  ExpectRuns(cases, sizeof cases / sizeof cases[0]);
}

// Wine shows only its own virtual mouse and keyboard (or, right after a
// prefix is made, no HID interface at all): never an outlet strip.
TEST(TorvanelExe, NoDeviceOnThisMachine) {
  const Case cases[] = {
      {{L"-c"}, NO_DEVICE, 2},
      {{L"-c", L"junk"}, NO_DEVICE, 2},
      {{L"-x"}, NO_DEVICE, 0},
      {{L"-x", L"9"}, NO_DEVICE, 0},
      {{L"-o", L"1"}, NO_DEVICE, 0},
      {{L"-f", L" +02x"}, NO_DEVICE, 0},
      {{L"-g", L"4", L"extra"}, NO_DEVICE, 0},
  };
  ExpectRuns(cases, sizeof cases / sizeof cases[0]);
}

// Pipes and files get the console's output code page, or the ANSI code page
// when there is no console (as here: the child inherits none).
TEST(TorvanelExe, NonAsciiArgumentsAreEchoedWholeInTheCodePage) {
  UINT codePage = GetConsoleOutputCP();
  if (codePage == 0)
    codePage = GetACP();
  struct Encoding {
    UINT codePage;
    const char *uUmlaut;
  };
  const Encoding encodings[] = {
      {1252, "\xFC"}, {437, "\x81"}, {850, "\x81"}, {65001, "\xC3\xBC"}};
  const char *uUmlaut = nullptr;
  for (const Encoding &encoding : encodings) {
    if (encoding.codePage == codePage)
      uUmlaut = encoding.uUmlaut;
  }
  if (uUmlaut == nullptr)
    GTEST_SKIP() << "no expected bytes for code page " << codePage;

  const bool utf8 = codePage == 65001;
  const Case cases[] = {
      {{L"-\u00FC"}, UnknownCommand(std::string("-") + uUmlaut), 0},
      // Not in the single-byte code pages: the default character, and the
      // message goes on after it (the CRT's wprintf stops there).
      {{L"-\u0101\u4E2Dx", L"1"},
       UnknownCommand(utf8 ? "-\xC4\x81\xE4\xB8\xADx" : "-??x"),
       0},
  };
  ExpectRuns(cases, sizeof cases / sizeof cases[0]);
}

} // namespace
