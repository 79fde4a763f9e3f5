// Discovery: every outcome of one member, and the search over several.
#include "tests/device/scenario_run.h"

#include "device/outlet.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace simulated;
using device_tests::ListReleasesAfterMessage;
using device_tests::OutletPath;
using device_tests::RunTorvanel;

const std::wstring DEVICE_FOUND = L"Device found!\n";
const std::wstring NO_DEVICE = L"No device found!\n";

std::wstring Number(unsigned n) { return std::to_wstring(n); }

// The number only keeps the paths apart; the IDs differ from the outlet's 0x04B4 and 0xFD11, so
// the search passes over such a member after its attributes query.
FakeInterface Foreign(int n) {
  return MakeForeignInterface(L"\\\\?\\hid#vid_046d&pid_c31c#" + Number(n),
                              0x046D, 0xC31C);
}

// One member's outcome: `prepare` turns member k (an outlet) into the case;
// the search must then report it, release what is listed, and go on.
struct MemberCase {
  const char *name;
  // Runs once all members are in place, so it may change member k directly or add a fault that
  // counts the calls made before it.
  std::function<void(Scenario *, unsigned k)> prepare;
  // Cases without a message leave this null, so it must be tested before the call: calling an
  // empty std::function throws.
  std::function<std::wstring(unsigned k)> message; // "" for none
  // Compared in order, not as a set: what was acquired last is released first.
  std::vector<ResourceKind> released;
};

// Members before k are foreign devices, each one size query, detail
// query, allocation, open and attributes query.
const MemberCase MEMBER_CASES[] = {
    {"size query leaves 0",
     [](Scenario *s, unsigned k) {
       // Every earlier member makes two detail calls, a size query and the real one. Member k's
       // size query is therefore call 2 * k + 1, for example the fifth when k is 2.
       s->faults.push_back({OP_SetupDiGetDeviceInterfaceDetailW, 2 * k + 1,
                            FAULT_FAIL, ERROR_SUCCESS});
     },
     [](unsigned k) {
       return L"Could not retrieve detailed information sructure size for "
              L"device interface " +
              Number(k) + L"! Error code is 0.\n";
     },
     {}},
    {"size query leaves 1784",
     [](Scenario *s, unsigned k) {
       // The same call as above with another unexpected code. Only 122, insufficient buffer, is
       // the normal outcome of a size query.
       s->faults.push_back({OP_SetupDiGetDeviceInterfaceDetailW, 2 * k + 1,
                            FAULT_FAIL, ERROR_INVALID_USER_BUFFER});
     },
     [](unsigned k) {
       return L"Could not retrieve detailed information sructure size for "
              L"device interface " +
              Number(k) + L"! Error code is 1784.\n";
     },
     {}},
    {"detail record not allocated",
     [](Scenario *s, unsigned k) {
       // Each earlier member allocates one detail record, so member k's is allocation k + 1.
       // Nothing is held yet at that point, hence the empty release list.
       s->faults.push_back({OP_AllocateBlock, k + 1});
     },
     [](unsigned k) {
       return L"Got no memory for detailed information sructure for device "
              L"interface " +
              Number(k) + L"!\n";
     },
     {}},
    {"detail query fails",
     [](Scenario *s, unsigned k) {
       // The second detail call of member k, the sixth when k is 2. The record is allocated by
       // then and has to be freed.
       s->faults.push_back({OP_SetupDiGetDeviceInterfaceDetailW, 2 * k + 2,
                            FAULT_FAIL, ERROR_INVALID_DATA});
     },
     [](unsigned k) {
       return L"Could not retrieve detailed information for device "
              L"interface " +
              Number(k) + L"! Error code is 13.\n";
     },
     {RESOURCE_HEAP_BLOCK}},
    {"interface cannot be opened",
     [](Scenario *s, unsigned k) {
       // Set on the member itself rather than as a fault, so no calls need counting. No handle
       // exists after the failed open, and only the detail record is released.
       s->interfaces[k].openable = false;
       s->interfaces[k].openError = ERROR_ACCESS_DENIED;
     },
     [](unsigned k) {
       return L"Could not open handle to device interface " + Number(k) +
              L"! Error code is 5.\n";
     },
     {RESOURCE_HEAP_BLOCK}},
    {"attributes query fails",
     [](Scenario *s, unsigned k) {
       // Each earlier member makes one attributes query, so this is query k + 1. From here on a
       // handle is open too, and it is closed before the record is freed.
       s->faults.push_back({OP_HidD_GetAttributes, k + 1, FAULT_FAIL,
                            ERROR_DEVICE_NOT_CONNECTED});
     },
     [](unsigned k) {
       return L"Could not get attributes from device interface " + Number(k) +
              L"! Error code is 1167.\n";
     },
     {RESOURCE_HANDLE, RESOURCE_HEAP_BLOCK}},
    {"preparsed data not obtained",
     [](Scenario *s, unsigned) {
       // Call 1 whatever k is: the foreign members before it are dismissed by their IDs and do not
       // ask for preparsed data. The message does not name the member either, so k goes unused.
       s->faults.push_back(
           {OP_HidD_GetPreparsedData, 1, FAULT_FAIL, ERROR_GEN_FAILURE});
     },
     [](unsigned) {
       return std::wstring(L"Could not get information about the device's "
                           L"capabilities! Error code is 31.\n");
     },
     {RESOURCE_HANDLE, RESOURCE_HEAP_BLOCK}},
    // Successful calls here leave the last-error code alone, so it still
    // holds the size query's 122: the code printed, never the status.
    {"capabilities not parsed",
     [](Scenario *s, unsigned) {
       // The zero is the last-error value and the status follows it. Preparsed data is held by now
       // and comes first in the release list.
       s->faults.push_back({OP_HidP_GetCaps, 1, FAULT_FAIL, 0,
                            HIDP_STATUS_INVALID_PREPARSED_DATA});
     },
     [](unsigned) {
       return std::wstring(
           L"Could not parse the device's capabilities! Error code is 122.\n");
     },
     {RESOURCE_PREPARSED_DATA, RESOURCE_HANDLE, RESOURCE_HEAP_BLOCK}},
    {"13 feature value capabilities",
     [](Scenario *s, unsigned k) {
       // Replaces the whole member but keeps its path, so only the device behind the path differs.
       s->interfaces[k] = MakeThirteenCapsInterface(s->interfaces[k].path);
     },
     [](unsigned) {
       return std::wstring(
           L"Found some device with right vendor and product ID but with "
           L"unknown capabilities!\nThe device should support 14 feature "
           L"values but it supports 13.\n");
     },
     {RESOURCE_PREPARSED_DATA, RESOURCE_HANDLE, RESOURCE_HEAP_BLOCK}},
    {"no feature value capabilities",
     [](Scenario *s, unsigned k) {
       // Only the descriptor is exchanged. The IDs still match, so the member gets as far as the
       // capability check, which then counts 0 feature values.
       s->interfaces[k].descriptor = Foreign(0).descriptor;
     },
     [](unsigned) {
       return std::wstring(
           L"Found some device with right vendor and product ID but with "
           L"unknown capabilities!\nThe device should support 14 feature "
           L"values but it supports 0.\n");
     },
     {RESOURCE_PREPARSED_DATA, RESOURCE_HANDLE, RESOURCE_HEAP_BLOCK}},
    {"vendor ID matches, product ID does not",
     [](Scenario *s, unsigned k) { s->interfaces[k].productId = 0xFD12; },
     nullptr,
     {}},
    {"product ID matches, vendor ID does not",
     [](Scenario *s, unsigned k) { s->interfaces[k].vendorId = 0x04B5; },
     nullptr,
     {}},
    {"IDs swapped",
     [](Scenario *s, unsigned k) {
       // Both numbers are right but each is in the other's field, so comparing them without regard
       // to the field would accept this member.
       s->interfaces[k].vendorId = 0xFD11;
       s->interfaces[k].productId = 0x04B4;
     },
     nullptr,
     {}},
};

// The failing member at index k, a good outlet after it: the message names
// member k, and the search goes on to find member k + 1.
TEST(FindDevice, EachMemberOutcomeIsReportedAndTheSearchGoesOn) {
  for (const MemberCase &c : MEMBER_CASES) {
    // With k = 0 the case hits the very first member; with k = 2 two foreign ones come first,
    // which puts the call counts in the table to the test.
    for (unsigned k : {0u, 2u}) {
      SCOPED_TRACE(std::string(c.name) + " at member " + std::to_string(k));
      Scenario scenario;
      for (unsigned i = 0; i < k; ++i)
        scenario.interfaces.push_back(Foreign(static_cast<int>(i)));
      // Member k starts as a good outlet like its successor, so whatever goes wrong comes from
      // prepare alone.
      scenario.interfaces.push_back(MakeOutletInterface(OutletPath(k)));
      scenario.interfaces.push_back(MakeOutletInterface(OutletPath(k + 1)));
      c.prepare(&scenario, k);

      EXPECT_EQ(1, RunTorvanel(&scenario, {L"-c"}));
      const std::wstring message = c.message ? c.message(k) : L"";
      EXPECT_EQ(message + DEVICE_FOUND, scenario.output);
      // Silent cases have no message after which releases could be listed; the ledger check below
      // still covers them.
      if (c.message) {
        EXPECT_EQ(c.released, ListReleasesAfterMessage(scenario, 0));
      }
      EXPECT_EQ(1u, scenario.interfaces[k + 1].opens);
      // Members 0 to k + 1 are enumerated and the search stops at the match: 2 calls for k = 0, 4
      // for k = 2.
      EXPECT_EQ(k + 2, scenario.calls[OP_SetupDiEnumDeviceInterfaces]);
      EXPECT_EQ("", CheckLedger(scenario));
    }
  }
}

TEST(FindDevice, SearchesWithoutAMatchReturnNoHandle) {
  struct Case {
    const char *name;
    std::vector<FakeInterface> interfaces;
    std::vector<Fault> faults;
    std::wstring output;
    // A search that runs to the end needs one call more than there are members, the last one
    // reporting the end: three foreign devices take 4.
    unsigned enumerations;
    std::vector<unsigned> opens; // per member
  };
  // A failing enumeration ends the search like a normal end does, without a message of its own.
  // Only a set that was not obtained is reported, and even then "No device found!" follows.
  const Case cases[] = {
      {"no HID interface", {}, {}, NO_DEVICE, 1, {}},
      {"set not obtained",
       {MakeOutletInterface(OutletPath(0))},
       {{OP_SetupDiGetClassDevsW, 1, FAULT_FAIL, ERROR_NOT_ENOUGH_MEMORY}},
       L"Could not retrieve device information set!\n" + NO_DEVICE,
       0,
       {0}},
      {"enumeration fails at once",
       {MakeOutletInterface(OutletPath(0))},
       {{OP_SetupDiEnumDeviceInterfaces, 1, FAULT_FAIL, ERROR_GEN_FAILURE}},
       NO_DEVICE,
       1,
       {0}},
      {"enumeration fails after a foreign member",
       {Foreign(0), MakeOutletInterface(OutletPath(1))},
       {{OP_SetupDiEnumDeviceInterfaces, 2, FAULT_FAIL, ERROR_GEN_FAILURE}},
       NO_DEVICE,
       2,
       {1, 0}},
      {"foreign devices only",
       {Foreign(0), MakeForeignInterface(L"a", 0x04B4, 0x0001),
        MakeForeignInterface(L"b", 0x0001, 0xFD11)},
       {},
       NO_DEVICE,
       4,
       {1, 1, 1}},
      {"13 capabilities only",
       {MakeThirteenCapsInterface(OutletPath(0))},
       {},
       L"Found some device with right vendor and product ID but with unknown "
       L"capabilities!\nThe device should support 14 feature values but it "
       L"supports 13.\n" +
           NO_DEVICE,
       2,
       {1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Scenario scenario;
    scenario.interfaces = c.interfaces;
    scenario.faults = c.faults;
    // The check answers 2, "no device", even if the search was cut short by an error.
    EXPECT_EQ(2, RunTorvanel(&scenario, {L"-c"}));
    EXPECT_EQ(c.output, scenario.output);
    EXPECT_EQ(c.enumerations, scenario.calls[OP_SetupDiEnumDeviceInterfaces]);
    // The set is destroyed exactly once when it was obtained. An enumeration count above 0 tells
    // that it was, since without a set no enumeration takes place.
    EXPECT_EQ(c.enumerations > 0 ? 1u : 0u,
              scenario.calls[OP_SetupDiDestroyDeviceInfoList]);
    // Members are opened, examined and closed again; none is kept.
    std::vector<unsigned> opens;
    for (const FakeInterface &member : scenario.interfaces)
      opens.push_back(member.opens);
    EXPECT_EQ(c.opens, opens);
    // Finding a device relies on IDs and capabilities; no feature report is read for it.
    EXPECT_EQ(0u, scenario.calls[OP_HidD_GetFeature]);
    EXPECT_EQ("", CheckLedger(scenario));
  }
}

TEST(FindDevice, FirstOutletInEnumerationOrderWinsAndLaterOnesAreUntouched) {
  Scenario scenario;
  scenario.interfaces = {Foreign(0), Foreign(1),
                         MakeOutletInterface(OutletPath(2)),
                         MakeOutletInterface(OutletPath(3))};
  BeginScenario(&scenario);
  // Called directly rather than through the command line, so that the handle can be examined while
  // it is open. It is the one resource still held after the search, and closing it is up to the
  // caller.
  HANDLE device = FindDevice();
  ASSERT_NE(INVALID_HANDLE_VALUE, device);
  // The handle still works for the outlet's own reports: it is member 2's.
  EXPECT_EQ(1u, FindHeldResources(scenario).size());
  // Returns 2, switched off, the initial state of socket 1.
  EXPECT_EQ(2, SwitchSocket(1, device, SWITCH_COMMAND_READ));
  CloseHandle(device);
  EndScenario();

  EXPECT_EQ(L"", scenario.output);
  // Report 3 belongs to socket 1, and the read is counted on member 2, which ties the handle to
  // that member.
  EXPECT_EQ(1u, scenario.interfaces[2].featureReads.at(3));
  EXPECT_EQ(0u, scenario.interfaces[3].opens);
  // Members 0, 1 and 2; the fourth is not even asked for.
  EXPECT_EQ(3u, scenario.calls[OP_SetupDiEnumDeviceInterfaces]);
  // The search closes the handles of the two foreign members itself, and the third close is the
  // one made by this test.
  EXPECT_EQ(3u, scenario.calls[OP_CloseHandle]) << "two foreign, one ours";
  EXPECT_EQ("", CheckLedger(scenario));
}

} // namespace
