// The front end: usage text, task and socket arguments, the exit codes, and
// the one device task of a run.
#include "tests/device/scenario_run.h"

#include "app/command_line.h"

#include <gtest/gtest.h>

namespace {

using namespace simulated;
using device_tests::CountPlatformCalls;
using device_tests::OutletPath;
using device_tests::RunTorvanel;

const std::wstring MISSING_SOCKET =
    L"Missing or wrong socket number! Valid numbers are 1, 2, 3, and 4.\n"
    L"Execute application with no arguments to get help.\n";
const std::wstring NO_DEVICE = L"No device found!\n";

std::wstring UnknownCommand(const std::wstring &argument) {
  return L"Unknown command " + argument +
         L"!\nExecute application with no arguments to get help.\n";
}

// The outlet is the only member, so the tests can inspect it as interfaces[0] and any handle
// opened must be its own.
Scenario OutletScenario() {
  Scenario scenario;
  scenario.interfaces.push_back(MakeOutletInterface(OutletPath(0)));
  return scenario;
}

// An outlet is present, so the zero platform calls at the end show that printing the usage text
// does not even search for one.
TEST(CommandLine, NoArgumentsPrintsTheUsageTextInThirteenWrites) {
  Scenario scenario = OutletScenario();
  EXPECT_EQ(0, RunTorvanel(&scenario, {}));
  const std::vector<std::wstring> messages = ListMessages(scenario);
  ASSERT_EQ(13u, messages.size());
  EXPECT_EQ(L"\nTorvanel is used to control a Gembird SIS-PM prower manager.\n",
            messages[0]);
  // Searching backwards from position 0 can match only at the start, so the rest of the version
  // line may change freely.
  EXPECT_EQ(0u, messages[1].rfind(L"Version 0.1", 0)) << messages[1];
  // The first newline must be the last character, which rules out a second line in the same
  // message.
  EXPECT_EQ(messages[1].size() - 1, messages[1].find(L'\n')) << "one line";
  const std::vector<std::wstring> rest = {
      L"\nUsage:\n\n",
      L"Task 1) Switch on socket:  Torvanel -o <socket>\n",
      L"Task 2) Switch off socket: Torvanel -f <socket>\n",
      L"Task 3) Get socket status: Torvanel -g <socket>\n",
      L"Task 4) Check for device:  Torvanel -c\n",
      L"Task 5) Print device capabilities: Torvanel -x\n",
      L"Hint: Sockets are named as 1, 2, 3, or 4.\n",
      L"\nApplication return values: (see %ERRORLEVEL%)\n\n",
      L"Task 1-3) 0: error, 1: socket is on, 2: socket is off\n",
      L"Task 4)   0: error, 1: device was found, 2: no device\n",
      L"Task 5)   0: error, 1: ok\n",
  };
  EXPECT_EQ(rest,
            std::vector<std::wstring>(messages.begin() + 2, messages.end()));
  EXPECT_EQ(0u, CountPlatformCalls(scenario));
}

TEST(CommandLine, UsageTextNamesTheProgramNotArgumentZero) {
  Scenario scenario = OutletScenario();
  std::wstring name = L"C:\\tools\\renamed.exe";
  // The argument vector needs writable characters, hence a pointer into a named string that
  // outlives both calls rather than into a literal.
  wchar_t *argv[] = {&name[0], nullptr};
  BeginScenario(&scenario);
  // An argument count of 0 or 1 alike means "no arguments".
  EXPECT_EQ(0, RunCommandLine(1, argv));
  // argv still holds a name here; the count alone has to decide.
  EXPECT_EQ(0, RunCommandLine(0, argv));
  EndScenario();
  // Both runs add to one scenario: 13 messages each, 26 together.
  EXPECT_EQ(26u, ListMessages(scenario).size());
  EXPECT_EQ(std::wstring::npos, scenario.output.find(L"renamed"));
}

TEST(CommandLine, TaskArgumentMustMatchExactly) {
  // Near misses of the five tasks: wrong case, another prefix, a doubled dash, a socket glued on,
  // stray blanks. U+DC80 is the form in which DecodeLossless delivers a lone byte 0x80.
  const std::wstring rejected[] = {
      L"-O", L"-F", L"-G", L"-C", L"-X", L"/o", L"/c", L"--o", L"--c", L"-o1",
      L"-c1", L"-x ", L" -x", L"", L"-", L"o", L"-ox", L"-oo", L"-e", L"-h",
      L"-?", L"-\u00fc", L"\xdc80",
      // Echoed as text, never read as a format; long ones whole.
      L"%s%n%d%ls", L"-o%%", std::wstring(3000, L'x')};
  for (const std::wstring &argument : rejected) {
    SCOPED_TRACE(EncodeUtf8(argument));
    Scenario scenario = OutletScenario();
    // A socket argument after it is never looked at.
    EXPECT_EQ(0, RunTorvanel(&scenario, {argument, L"9"}));
    // Comparing the whole output also proves that no complaint about socket 9 follows.
    EXPECT_EQ(UnknownCommand(argument), scenario.output);
    EXPECT_EQ(1u, ListMessages(scenario).size());
    EXPECT_EQ(0u, CountPlatformCalls(scenario));
  }
}

TEST(CommandLine, SocketTasksWithoutAGoodSocketSearchNoDevice) {
  // Besides missing and malformed numbers, the list has values that would pass if narrowed: 65537
  // is 1 in 16 bits and 4294967297 is 1 in 32 bits. 0x3 must not be read as hexadecimal; read as
  // decimal it stops at the x and gives 0.
  const std::vector<std::vector<std::wstring>> commandLines = {
      {L"-o"},
      {L"-f"},
      {L"-g"},
      {L"-o", L""},
      {L"-f", L"abc"},
      {L"-g", L"0"},
      {L"-o", L"5"},
      {L"-f", L"-1"},
      {L"-g", L"-4"},
      {L"-o", L"0x3"},
      {L"-f", L"65537"},
      {L"-g", L"4294967297"},
      {L"-o", L"99999999999999999999"},
      {L"-f", L"-99999999999999999999"},
      {L"-g", L"+-2"},
      {L"-o", L"\u0663"}, // an Arabic-Indic three
  };
  for (const std::vector<std::wstring> &arguments : commandLines) {
    // The first three command lines have no second argument, so the size is tested before it is
    // read.
    SCOPED_TRACE(EncodeUtf8(arguments[0] + L" " +
                            (arguments.size() > 1 ? arguments[1] : L"")));
    Scenario scenario = OutletScenario();
    EXPECT_EQ(0, RunTorvanel(&scenario, arguments));
    EXPECT_EQ(MISSING_SOCKET, scenario.output);
    // An outlet is available, so zero calls show that the socket is checked before any search
    // begins.
    EXPECT_EQ(0u, CountPlatformCalls(scenario));
  }
}

TEST(CommandLine, SocketArgumentIsReadAsADecimalNumber) {
  struct Case {
    std::wstring argument;
    int socket;
  };
  // Leading white space, a plus sign and any number of zeros are accepted, and reading stops at
  // the first character that is no digit. So 3e2 means socket 3, not 300, and 1.9 means socket 1.
  const Case cases[] = {
      {L"1", 1},
      {L"4", 4},
      {L" 3", 3},
      {L"\t\n 4", 4},
      {L"+2", 2},
      {L"03", 3},
      {L"0004", 4},
      {L"2abc", 2},
      {L"1.9", 1},
      {L"3e2", 3},
      {L"4 1", 4},
      {L"1-2", 1},
      {L"000000000000000000000000000002", 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(EncodeUtf8(c.argument));
    Scenario scenario = OutletScenario();
    // Exit code 2 is the status "off", the state of an outlet whose sockets were not set. The
    // extra argument must be ignored.
    EXPECT_EQ(2, RunTorvanel(&scenario, {L"-g", c.argument, L"junk"}));
    EXPECT_EQ(L"Socket " + std::to_wstring(c.socket) +
                  L" has status 2. (1 = on, 2 = off)\n",
              scenario.output);
    const FakeInterface &outlet = scenario.interfaces[0];
    // A socket's feature report has the number 3 * socket, so socket 2 is read through report 6.
    // The size check that follows rules out reads of any other report.
    EXPECT_EQ(1u, outlet.featureReads.at(static_cast<UCHAR>(3 * c.socket)));
    EXPECT_EQ(1u, outlet.featureReads.size());
    EXPECT_EQ("", CheckLedger(scenario));
  }
}

// The further arguments include socket numbers that -o, -f and -g would reject; -c and -x must
// succeed regardless.
TEST(CommandLine, CheckAndDumpIgnoreFurtherArguments) {
  const std::vector<std::vector<std::wstring>> commandLines = {
      {L"-c", L"0"},
      {L"-c", L"abc", L"-o"},
      {L"-x", L"-1"},
      {L"-x", L"9", L"9"}};
  for (const std::vector<std::wstring> &arguments : commandLines) {
    SCOPED_TRACE(EncodeUtf8(arguments[0] + L" " + arguments[1]));
    Scenario scenario = OutletScenario();
    EXPECT_EQ(1, RunTorvanel(&scenario, arguments));
    if (arguments[0] == L"-c") {
      EXPECT_EQ(L"Device found!\n", scenario.output);
    } else {
      // Position 0 means that the dump starts with this heading; what follows it is not compared
      // here.
      EXPECT_EQ(0u, scenario.output.find(
                        L"\n---- Device Capabilities ---- (see HIDP_CAPS)\n"));
    }
    EXPECT_EQ("", CheckLedger(scenario));
  }
}

// For -c a missing device is a valid answer with a code of its own, while for the other tasks it
// counts as an error, 0. The message is the same for all of them.
TEST(CommandLine, MissingDeviceGivesTwoForCheckAndZeroOtherwise) {
  struct Case {
    std::vector<std::wstring> arguments;
    int exitCode;
  };
  const Case cases[] = {{{L"-c"}, 2},
                        {{L"-o", L"1"}, 0},
                        {{L"-f", L"2"}, 0},
                        {{L"-g", L"3"}, 0},
                        {{L"-x"}, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(EncodeUtf8(c.arguments[0]));
    Scenario scenario; // a keyboard only
    scenario.interfaces.push_back(MakeForeignInterface(L"keyboard", 1, 2));
    EXPECT_EQ(c.exitCode, RunTorvanel(&scenario, c.arguments));
    EXPECT_EQ(NO_DEVICE, scenario.output);
    // With no device found, no task may go on to read a report.
    EXPECT_EQ(0u, scenario.calls[OP_HidD_GetFeature]);
    EXPECT_EQ("", CheckLedger(scenario));
  }
}

// Each task on the outlet, by the socket's raw value before the run.
TEST(CommandLine, TasksReportTheSocketStateAsExitCode) {
  struct Case {
    std::vector<std::wstring> arguments;
    UCHAR before;
    int exitCode;
    std::wstring output;
    // Expected number of HidD_SetFeature calls; 0 where the socket already has the wanted raw
    // value.
    unsigned writes;
    UCHAR after;
  };
  // Only raw value 3 counts as on. Switching on stores 3 and switching off stores 0, and the write
  // is skipped only if exactly that value is already there. Raw value 1 therefore reads as off,
  // yet both -o and -f still write.
  const Case cases[] = {
      {{L"-o", L"2"}, 0, 1, L"Socket 2 is now switched on.\n", 1, 3},
      {{L"-o", L"2"}, 1, 1, L"Socket 2 is now switched on.\n", 1, 3},
      {{L"-o", L"2"}, 3, 1, L"Socket 2 is now switched on.\n", 0, 3},
      {{L"-f", L"4"}, 3, 2, L"Socket 4 is now switched off.\n", 1, 0},
      {{L"-f", L"4"}, 1, 2, L"Socket 4 is now switched off.\n", 1, 0},
      {{L"-f", L"4"}, 0, 2, L"Socket 4 is now switched off.\n", 0, 0},
      {{L"-g", L"1"},
       3,
       1,
       L"Socket 1 has status 1. (1 = on, 2 = off)\n",
       0,
       3},
      {{L"-g", L"1"},
       0,
       2,
       L"Socket 1 has status 2. (1 = on, 2 = off)\n",
       0,
       0},
      {{L"-g", L"1"},
       1,
       2,
       L"Socket 1 has status 2. (1 = on, 2 = off)\n",
       0,
       1},
      {{L"-c"}, 0, 1, L"Device found!\n", 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(EncodeUtf8(c.arguments[0]) + " on raw value " +
                 std::to_string(c.before));
    Scenario scenario = OutletScenario();
    // -c names no socket; socket 1 then merely gives the setup and the checks below a report to
    // work on.
    int socket = c.arguments.size() > 1 ? std::stoi(c.arguments[1]) : 1;
    SetSocketValue(&scenario.interfaces[0], socket, c.before);
    EXPECT_EQ(c.exitCode, RunTorvanel(&scenario, c.arguments));
    EXPECT_EQ(c.output, scenario.output);
    const FakeInterface &outlet = scenario.interfaces[0];
    const UCHAR id = static_cast<UCHAR>(3 * socket);
    EXPECT_EQ(c.writes, scenario.calls[OP_HidD_SetFeature]);
    EXPECT_EQ(c.after, outlet.featureReports.at(id)[0]);
    // A written report starts with its ID, 6 for socket 2 and 12 for socket 4. The guard is needed
    // because at() throws when nothing was written.
    if (c.writes > 0) {
      EXPECT_EQ(id, outlet.writtenReports.at(0).at(0));
    }
    // The search opens the outlet, the task uses that same handle, and it is closed once at the
    // end.
    EXPECT_EQ(1u, scenario.calls[OP_CloseHandle]);
    EXPECT_EQ("", CheckLedger(scenario));
  }
}

// A failing device operation prints only its own message; the front end
// adds nothing, exits with 0 and still closes the handle once.
TEST(CommandLine, FailedSwitchExitsWithZeroAfterItsOwnMessage) {
  struct Case {
    std::vector<std::wstring> arguments;
    Fault fault;
    std::wstring output;
  };
  // A fault names the operation, which call of it to hit, the kind and the error code. The search
  // itself makes the first HidD_GetPreparsedData call, so the -g case fails the second one to let
  // the search succeed and the task fail.
  const Case cases[] = {
      {{L"-o", L"1"},
       {OP_HidD_GetFeature, 1, FAULT_FAIL, ERROR_DEVICE_NOT_CONNECTED},
       L"Could not get the device's feature report 3! Error code is 1167.\n"},
      {{L"-f", L"3"},
       {OP_HidP_GetData, 1, FAULT_EMPTY_DATA},
       L"The device's feature report 9 has no data but should have!"},
      {{L"-g", L"4"},
       {OP_HidD_GetPreparsedData, 2, FAULT_FAIL, ERROR_GEN_FAILURE},
       L"Could not get information about the device's capabilities! Error "
       L"code is 31.\n"},
      {{L"-o", L"2"},
       {OP_HidD_SetFeature, 1, FAULT_FAIL, ERROR_GEN_FAILURE},
       L"Could not set feature report to switch socket! Error code is 31.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(EncodeUtf8(c.output));
    Scenario scenario = OutletScenario();
    // Socket 3 starts switched on, so -f has something to change. Socket 2 keeps its initial
    // state, off, so that -o gets as far as the write that fails.
    SetSocketValue(&scenario.interfaces[0], 3, 3);
    scenario.faults = {c.fault};
    EXPECT_EQ(0, RunTorvanel(&scenario, c.arguments));
    EXPECT_EQ(c.output, scenario.output);
    EXPECT_EQ(1u, scenario.calls[OP_CloseHandle]);
    EXPECT_EQ("", CheckLedger(scenario));
  }
}

TEST(CommandLine, DumpExitsWithOneWhateverItPrinted) {
  Scenario scenario = OutletScenario();
  // Call 1 belongs to the search and must succeed; call 2 is the dump's own.
  scenario.faults = {{OP_HidD_GetPreparsedData, 2, FAULT_FAIL, 1167}};
  // Unlike the socket tasks above, the dump does not pass its failure on to the exit code: a found
  // device is enough for 1.
  EXPECT_EQ(1, RunTorvanel(&scenario, {L"-x"}));
  EXPECT_EQ(L"Could not get information about the device's capabilities! "
            L"Error code is 1167.\n",
            scenario.output);
  EXPECT_EQ("", CheckLedger(scenario));
}

} // namespace
