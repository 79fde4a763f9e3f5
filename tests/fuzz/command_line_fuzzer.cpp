// Arbitrary command lines against arbitrary simulated devices and platform
// faults: every run ends with exit code 0, 1 or 2, releases everything it
// acquired exactly once in reverse order, reports each injected failure,
// and writes at most one report, only when asked to switch.
//
// The arguments come from the front of the input (strings end at a
// backslash followed by another character), the devices and faults from
// its end, so that text seeds such as "-g\a1\a" work.
#include "tests/device/scenario_run.h"
#include "tests/hostile/hostile_devices.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>

namespace {

using namespace simulated;

void Require(bool promise) {
  if (!promise)
    std::abort();
}

const DWORD LAST_ERRORS[] = {
    ERROR_SUCCESS,       ERROR_ACCESS_DENIED,       ERROR_INVALID_DATA,
    ERROR_GEN_FAILURE,   ERROR_INVALID_PARAMETER,   ERROR_INSUFFICIENT_BUFFER,
    ERROR_NO_MORE_ITEMS, ERROR_DEVICE_NOT_CONNECTED};

FakeInterface MakeDevice(FuzzedDataProvider *input, int index) {
  const std::wstring path = device_tests::OutletPath(index);
  switch (input->ConsumeIntegralInRange(0, 4)) {
  case 0:
    return MakeOutletInterface(path);
  case 1:
    return MakeThirteenCapsInterface(path);
  case 2:
    return MakeForeignInterface(path, 0x046D, 0xC31C);
  case 3:
    return hostile::MakeWideSocketOutlet(path, 32);
  default:
    return hostile::MakeStrip(
        path,
        input->ConsumeBytes<UCHAR>(input->ConsumeIntegralInRange(0, 4096)));
  }
}

void BendDevice(FuzzedDataProvider *input, FakeInterface *device) {
  const uint8_t bends = input->ConsumeIntegral<uint8_t>();
  if (bends & 0x01) {
    device->openable = false;
    device->openError = input->PickValueInArray(LAST_ERRORS);
  }
  if (bends & 0x02) {
    device->vendorId = input->ConsumeIntegral<USHORT>();
    device->productId = input->ConsumeIntegral<USHORT>();
  }
  for (auto &report : device->featureReports) {
    if (bends & 0x04)
      report.second.resize(
          input->ConsumeIntegralInRange<size_t>(0, report.second.size() + 2));
    if (bends & 0x08)
      for (UCHAR &byte : report.second)
        byte = input->ConsumeIntegral<UCHAR>();
  }
  if (bends & 0x10) {
    const UCHAR asked = input->ConsumeIntegral<UCHAR>();
    device->repliesWith[asked] = input->ConsumeIntegral<UCHAR>();
  }
}

Fault MakeFault(FuzzedDataProvider *input) {
  Fault fault;
  fault.operation = static_cast<Operation>(
      input->ConsumeIntegralInRange<int>(0, OPERATION_COUNT - 1));
  fault.call = input->ConsumeIntegralInRange<unsigned>(1, 40);
  fault.kind = static_cast<FaultKind>(input->ConsumeIntegralInRange(0, 2));
  fault.lastError = input->PickValueInArray(LAST_ERRORS);
  fault.status = input->ConsumeIntegral<NTSTATUS>();
  fault.count = input->ConsumeIntegralInRange<USHORT>(0, 20);
  return fault;
}

// A size query that fails with 122 is how it succeeds: no message is owed.
bool OwesMessages(const std::vector<Fault> &faults) {
  for (const Fault &fault : faults)
    if (fault.operation == OP_SetupDiGetDeviceInterfaceDetailW &&
        fault.lastError == ERROR_INSUFFICIENT_BUFFER)
      return false;
  return true;
}

unsigned CountWrites(const Scenario &scenario) {
  unsigned writes = 0;
  for (const FakeInterface &device : scenario.interfaces)
    writes += static_cast<unsigned>(device.writtenReports.size());
  return writes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider input(data, size);
  std::vector<std::wstring> arguments(input.ConsumeIntegralInRange(0, 4));
  for (std::wstring &argument : arguments) {
    // Bytes as characters, every code from 1 to 255; a process's
    // arguments hold no 0.
    for (char byte : input.ConsumeRandomLengthString(64))
      if (byte != 0)
        argument += static_cast<wchar_t>(static_cast<unsigned char>(byte));
  }
  Scenario scenario;
  const int devices = input.ConsumeIntegralInRange(0, 3);
  for (int i = 0; i < devices; ++i) {
    scenario.interfaces.push_back(MakeDevice(&input, i));
    BendDevice(&input, &scenario.interfaces.back());
  }
  const int faults = input.ConsumeIntegralInRange(0, 2);
  for (int i = 0; i < faults; ++i)
    scenario.faults.push_back(MakeFault(&input));

  const int exitCode = device_tests::RunTorvanel(&scenario, arguments);
  Require(exitCode >= 0 && exitCode <= 2);
  Require(CheckReleases(scenario).empty());
  Require(CheckViolations(scenario).empty());
  Require(FindHeldResources(scenario).empty());
  if (OwesMessages(scenario.faults))
    Require(CheckFaultsReported(scenario).empty());
  const bool switches =
      !arguments.empty() && (arguments[0] == L"-o" || arguments[0] == L"-f");
  Require(CountWrites(scenario) <= (switches ? 1u : 0u));
  return 0;
}
