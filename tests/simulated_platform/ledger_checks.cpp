// Checks over a scenario's ledger, each answering in words.
#include "tests/simulated_platform/simulated_platform.h"

#include <algorithm>
#include <set>
#include <utility>

namespace simulated {
namespace {

// The kind belongs to the identity, because handle numbers and block addresses come from different
// sources and might coincide.
typedef std::pair<ResourceKind, uintptr_t> Resource;

// Gives the entry's position in the ledger first, as in "#3 CreateFileW call 1" or "#4 handle
// acquired by CreateFileW", so that a problem can be traced back to its place in the sequence.
std::string Describe(const LedgerEntry &entry, size_t index) {
  std::string text = "#" + std::to_string(index) + " ";
  switch (entry.kind) {
  case ENTRY_CALL:
    return text + OperationName(entry.operation) + " call " +
           std::to_string(entry.call);
  case ENTRY_ACQUIRE:
    return text + ResourceKindName(entry.resource) + " acquired by " +
           OperationName(entry.operation);
  case ENTRY_RELEASE:
    return text + ResourceKindName(entry.resource) + " released by " +
           OperationName(entry.operation);
  case ENTRY_MESSAGE:
    return text + "message \"" + EncodeUtf8(entry.text) + "\"";
  }
  return text;
}

// Handles still open when a device-information set is destroyed: the one
// that FindDevice hands to its caller, which outlives that search.
std::set<Resource> FindReturnedHandles(const Scenario &scenario) {
  std::set<Resource> live;
  std::set<Resource> returned;
  for (const LedgerEntry &entry : scenario.ledger) {
    // Built for entries of every kind, but only used for acquisitions and releases.
    Resource resource(entry.resource, entry.id);
    if (entry.kind == ENTRY_ACQUIRE)
      live.insert(resource);
    if (entry.kind != ENTRY_RELEASE)
      continue;
    // The released resource is taken out first, so `live` holds just what outlasts it when the
    // handles are picked out below.
    live.erase(resource);
    if (entry.resource != RESOURCE_DEVICE_INFO_SET)
      continue;
    for (const Resource &held : live)
      if (held.first == RESOURCE_HANDLE)
        returned.insert(held);
  }
  return returned;
}

// Failures of these operations need no message from the program, so CheckFaultsReported passes
// over them. An operation that is not listed must be followed by one.
bool IsSilentOnFailure(Operation operation) {
  switch (operation) {
  case OP_SetupDiEnumDeviceInterfaces: // how the enumeration ends
  case OP_SetupDiDestroyDeviceInfoList:
  case OP_CloseHandle:
  case OP_HidD_FreePreparsedData:
  case OP_ReleaseBlock:
    return true;
  default:
    return false;
  }
}

// An empty string means no problem, so callers can add a check's answer without testing it. Line
// breaks go between problems only.
void Append(std::string *problems, const std::string &problem) {
  if (problem.empty())
    return;
  if (!problems->empty())
    *problems += "\n";
  *problems += problem;
}

} // namespace

std::string CheckReleases(const Scenario &scenario) {
  // Worked out over the whole ledger beforehand, since whether a handle is exempt shows only at a
  // point after it was acquired.
  const std::set<Resource> exempt = FindReturnedHandles(scenario);
  // Kept in order of acquisition, which is what lets the loop below see what was acquired later.
  std::vector<Resource> held;
  std::string problems;
  for (size_t i = 0; i < scenario.ledger.size(); ++i) {
    const LedgerEntry &entry = scenario.ledger[i];
    Resource resource(entry.resource, entry.id);
    if (entry.kind == ENTRY_ACQUIRE)
      held.push_back(resource);
    if (entry.kind != ENTRY_RELEASE)
      continue;
    if (!entry.live) {
      Append(&problems, Describe(entry, i) + ": it was not held");
      continue;
    }
    auto found = std::find(held.begin(), held.end(), resource);
    if (found == held.end())
      continue; // held before the scenario's ledger began
    // Resources must be released in reverse order. If A and then B are acquired, releasing A first
    // reports B, while B and then A passes. Exempt handles are skipped both as the one released
    // and as the one still held, and a release is reported once at most.
    if (exempt.count(resource) == 0) {
      for (auto later = found + 1; later != held.end(); ++later) {
        if (exempt.count(*later) == 0) {
          Append(&problems, Describe(entry, i) + ": a " +
                                ResourceKindName(later->first) +
                                " acquired after it is still held");
          break;
        }
      }
    }
    // Removed even when the order was wrong, so that later releases are judged against what is
    // really left.
    held.erase(found);
  }
  return problems;
}

std::string CheckMessageRightAfter(const Scenario &scenario,
                                   Operation operation, unsigned call) {
  const std::vector<LedgerEntry> &ledger = scenario.ledger;
  size_t i = 0;
  // Finds the call by operation and number. Running off the end is answered as a problem, so a
  // test that names a call which did not happen does not pass.
  while (i < ledger.size() &&
         !(ledger[i].kind == ENTRY_CALL && ledger[i].operation == operation &&
           ledger[i].call == call))
    ++i;
  if (i == ledger.size())
    return std::string("no call ") + std::to_string(call) + " of " +
           OperationName(operation);
  size_t failing = i;
  // Only GetLastError may stand between the call and the message. Another call, an acquisition or
  // a release fails the check, since it could change the last-error code first. The message is
  // seen directly, because EnterCall leaves no call entry for WriteMessage.
  for (++i; i < ledger.size(); ++i) {
    if (ledger[i].kind == ENTRY_CALL && ledger[i].operation == OP_GetLastError)
      continue;
    if (ledger[i].kind == ENTRY_MESSAGE)
      return "";
    return Describe(ledger[failing], failing) + " is followed by " +
           Describe(ledger[i], i) + " before any message";
  }
  return Describe(ledger[failing], failing) + " is followed by no message";
}

std::string CheckFaultsReported(const Scenario &scenario) {
  std::string problems;
  // Only calls that FAULT_FAIL refused are marked as faulted. Faults that merely alter a result
  // ask for no message here.
  for (const LedgerEntry &entry : scenario.ledger)
    if (entry.kind == ENTRY_CALL && entry.faulted &&
        !IsSilentOnFailure(entry.operation))
      Append(&problems,
             CheckMessageRightAfter(scenario, entry.operation, entry.call));
  return problems;
}

std::string CheckViolations(const Scenario &scenario) {
  std::string problems;
  for (const std::string &violation : scenario.violations)
    Append(&problems, violation);
  return problems;
}

// Replays the ledger and returns what remains, in order of acquisition and with the operation that
// acquired it. A release that was not live removes nothing.
std::vector<HeldResource> FindHeldResources(const Scenario &scenario) {
  std::vector<HeldResource> held;
  for (const LedgerEntry &entry : scenario.ledger) {
    if (entry.kind == ENTRY_ACQUIRE)
      held.push_back({entry.resource, entry.id, entry.operation});
    if (entry.kind == ENTRY_RELEASE && entry.live)
      held.erase(std::remove_if(held.begin(), held.end(),
                                [&entry](const HeldResource &resource) {
                                  return resource.kind == entry.resource &&
                                         resource.id == entry.id;
                                }),
                 held.end());
  }
  return held;
}

// Joins all the checks; an empty answer means that none found a problem. The exemption in
// CheckReleases concerns order only, so a returned handle that is still open at the end is
// reported here.
std::string CheckLedger(const Scenario &scenario) {
  std::string problems;
  Append(&problems, CheckReleases(scenario));
  Append(&problems, CheckFaultsReported(scenario));
  Append(&problems, CheckViolations(scenario));
  for (const HeldResource &resource : FindHeldResources(scenario))
    Append(&problems, std::string(ResourceKindName(resource.kind)) +
                          " acquired by " + OperationName(resource.acquiredBy) +
                          " is still held");
  return problems;
}

std::vector<std::wstring> ListMessages(const Scenario &scenario) {
  std::vector<std::wstring> messages;
  for (const LedgerEntry &entry : scenario.ledger)
    if (entry.kind == ENTRY_MESSAGE)
      messages.push_back(entry.text);
  return messages;
}

std::string EncodeUtf8(const std::wstring &text) {
  std::string bytes;
  for (wchar_t character : text) {
    uint32_t code = static_cast<uint32_t>(character);
    // Must be tested before the three-byte case, whose range includes these codes. 0xDCE9 gives
    // back the single byte 0xE9.
    if (code >= 0xDC80 && code <= 0xDCFF) {
      // An argument byte that was not UTF-8, carried losslessly.
      bytes += static_cast<char>(code - 0xDC00);
    } else if (code < 0x80) {
      bytes += static_cast<char>(code);
    } else if (code < 0x800) {
      // Two bytes, with the upper 5 bits first: 0xE9 becomes C3 A9.
      bytes += static_cast<char>(0xC0 | (code >> 6));
      bytes += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      // Three bytes of 4, 6 and 6 bits: 0x20AC becomes E2 82 AC.
      bytes += static_cast<char>(0xE0 | (code >> 12));
      bytes += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      bytes += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      // Four bytes of 3, 6, 6 and 6 bits: 0x1F600 becomes F0 9F 98 80. This is reached only where
      // wchar_t is wider than 16 bits.
      bytes += static_cast<char>(0xF0 | (code >> 18));
      bytes += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      bytes += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      bytes += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return bytes;
}

} // namespace simulated
