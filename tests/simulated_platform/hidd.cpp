// The HID class driver's operations on an open fake interface.
#include "tests/simulated_platform/internal.h"

#include "platform/hid_parser/hid_parser.h"

#include <cstring>

namespace {

using namespace simulated;

// Returns FALSE so that a BOOLEAN caller can store the code and leave in one statement;
// PrepareFeatureTransfer, which returns a pointer, drops the result and returns null itself.
BOOLEAN Fail(DWORD code) {
  StoreLastError(code);
  return FALSE;
}

// Null means no fault applies to this call. Other kinds give false here, so FAULT_PARTIAL_WRITE
// gets past this check and is handled later, in HidD_GetFeature.
bool Faulted(const Fault *fault) {
  return fault != nullptr && fault->kind == FAULT_FAIL;
}

// The collection's FeatureReportByteLength, which Windows requires of every
// feature buffer; 0 when the descriptor does not parse.
ULONG FindFeatureReportByteLength(const FakeInterface &device) {
  PHIDP_PREPARSED_DATA preparsed = nullptr;
  if (hidparser::ParseReportDescriptor(device.descriptor.data(),
                                       device.descriptor.size(), 0,
                                       &preparsed) != ERROR_SUCCESS)
    return 0;
  HIDP_CAPS caps;
  ULONG length = 0;
  // When GetCaps fails, length stays 0, which callers treat like an unparsable descriptor. The
  // parsed block is freed either way.
  if (hidparser::GetCaps(preparsed, &caps) == HIDP_STATUS_SUCCESS)
    length = caps.FeatureReportByteLength;
  hidparser::FreeParsedDescriptor(preparsed);
  return length;
}

// Bytes of report `reportId` with its ID byte, as the descriptor declares
// it; 0 when the descriptor does not parse or has no such report.
ULONG FindReportTransferLength(const FakeInterface &device, UCHAR reportId) {
  PHIDP_PREPARSED_DATA preparsed = nullptr;
  if (hidparser::ParseReportDescriptor(device.descriptor.data(),
                                       device.descriptor.size(), 0,
                                       &preparsed) != ERROR_SUCCESS)
    return 0;
  ULONG length =
      hidparser::GetReportTransferLength(preparsed, HidP_Feature, reportId);
  hidparser::FreeParsedDescriptor(preparsed);
  return length;
}

// Windows' checks of a feature buffer; the report's payload on success.
std::vector<UCHAR> *FindFeatureReport(FakeInterface *device, PVOID buffer,
                                      ULONG length, DWORD *error) {
  if (buffer == nullptr || length == 0) {
    *error = ERROR_INVALID_USER_BUFFER;
    return nullptr;
  }
  // The buffer's first byte is the report ID, on reads as well as writes; the length check above
  // makes it readable.
  auto report = device->featureReports.find(static_cast<UCHAR *>(buffer)[0]);
  if (report == device->featureReports.end()) {
    *error = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  // Without a usable caps length, the stored payload plus its ID byte sets the minimum: 26 payload
  // bytes need a buffer of 27.
  ULONG needed = FindFeatureReportByteLength(*device);
  if (needed == 0)
    needed = static_cast<ULONG>(1 + report->second.size());
  // The second test matters when the stored payload is longer than the descriptor says: the
  // transfers copy report->size() bytes after the ID and would otherwise run past the caller's
  // buffer.
  if (length < needed || length < 1 + report->second.size()) {
    *error = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  // Points into the device's own map, so what HidD_SetFeature writes through it is what a later
  // read returns.
  return &report->second;
}

} // namespace

BOOLEAN HidD_GetAttributes(HANDLE HidDeviceObject,
                           PHIDD_ATTRIBUTES Attributes) {
  const Fault *fault = EnterCall(OP_HidD_GetAttributes);
  FakeInterface *device = FindOpenInterface(HidDeviceObject);
  if (device == nullptr) {
    RecordViolation("HidD_GetAttributes: not an open handle");
    return Fail(ERROR_INVALID_HANDLE);
  }
  // The caller must set Size before the call. A wrong value is recorded as a violation, but the
  // call still goes on and can succeed.
  if (Attributes->Size != sizeof(HIDD_ATTRIBUTES))
    RecordViolation("HidD_GetAttributes: Size " +
                    std::to_string(Attributes->Size));
  if (Faulted(fault))
    return Fail(fault->lastError);
  Attributes->Size = sizeof(HIDD_ATTRIBUTES);
  Attributes->VendorID = device->vendorId;
  Attributes->ProductID = device->productId;
  Attributes->VersionNumber = device->versionNumber;
  return TRUE;
}

BOOLEAN HidD_GetPreparsedData(HANDLE HidDeviceObject,
                              PHIDP_PREPARSED_DATA *PreparsedData) {
  const Fault *fault = EnterCall(OP_HidD_GetPreparsedData);
  FakeInterface *device = FindOpenInterface(HidDeviceObject);
  if (device == nullptr) {
    RecordViolation("HidD_GetPreparsedData: not an open handle");
    return Fail(ERROR_INVALID_HANDLE);
  }
  if (Faulted(fault))
    return Fail(fault->lastError);
  PHIDP_PREPARSED_DATA preparsed = nullptr;
  // Each call parses afresh, so every successful call hands out a block of its own that needs its
  // own HidD_FreePreparsedData.
  DWORD error = hidparser::ParseReportDescriptor(
      device->descriptor.data(), device->descriptor.size(), 0, &preparsed);
  if (error != ERROR_SUCCESS)
    return Fail(error);
  Scenario *scenario = CurrentScenario();
  uintptr_t id = reinterpret_cast<uintptr_t>(preparsed);
  // The owner is kept as an index into scenario->interfaces, found by pointer subtraction: the
  // third interface gives 2. This needs device to be an element of that very vector.
  scenario->state.preparsedOwners[id] =
      static_cast<size_t>(device - scenario->interfaces.data());
  RecordAcquire(OP_HidD_GetPreparsedData, RESOURCE_PREPARSED_DATA, id, 0);
  *PreparsedData = preparsed;
  return TRUE;
}

BOOLEAN HidD_FreePreparsedData(PHIDP_PREPARSED_DATA PreparsedData) {
  const Fault *fault = EnterCall(OP_HidD_FreePreparsedData);
  uintptr_t id = reinterpret_cast<uintptr_t>(PreparsedData);
  // erase returns 1 only for a block handed out and not yet freed. A second free, or a foreign
  // pointer, gives false and never reaches the parser's free.
  bool live = CurrentScenario()->state.preparsedOwners.erase(id) == 1;
  RecordRelease(OP_HidD_FreePreparsedData, RESOURCE_PREPARSED_DATA, id, live);
  if (!live)
    return Fail(ERROR_INVALID_PARAMETER);
  hidparser::FreeParsedDescriptor(PreparsedData);
  // Checked after the release, so an injected failure still frees the block; the caller must not
  // use it or free it again.
  if (Faulted(fault))
    return Fail(fault->lastError);
  return TRUE;
}

namespace {

// What both feature transfers check before they touch a report: an open
// handle, a report the device has, and the injected fault. Null after
// storing the last-error code; else the fault that applies in *fault.
std::vector<UCHAR> *PrepareFeatureTransfer(Operation operation,
                                           const char *name, HANDLE handle,
                                           PVOID buffer, ULONG length,
                                           FakeInterface **device,
                                           const Fault **fault) {
  *fault = EnterCall(operation);
  *device = FindOpenInterface(handle);
  if (*device == nullptr) {
    RecordViolation(std::string(name) + ": not an open handle");
    Fail(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  DWORD error = ERROR_SUCCESS;
  std::vector<UCHAR> *report =
      FindFeatureReport(*device, buffer, length, &error);
  if (report == nullptr) {
    Fail(error);
    return nullptr;
  }
  // The fault comes last, so a bad handle or buffer reports its own error even when a failure is
  // injected.
  if (Faulted(*fault)) {
    Fail((*fault)->lastError);
    return nullptr;
  }
  return report;
}

} // namespace

BOOLEAN HidD_GetFeature(HANDLE HidDeviceObject, PVOID ReportBuffer,
                        ULONG ReportBufferLength) {
  FakeInterface *device = nullptr;
  const Fault *fault = nullptr;
  std::vector<UCHAR> *report = PrepareFeatureTransfer(
      OP_HidD_GetFeature, "HidD_GetFeature", HidDeviceObject, ReportBuffer,
      ReportBufferLength, &device, &fault);
  if (report == nullptr)
    return FALSE;
  UCHAR *bytes = static_cast<UCHAR *>(ReportBuffer);
  // Kept because a substituted reply overwrites bytes[0], while the error path and the read count
  // need the ID the caller asked for.
  const UCHAR asked = bytes[0];
  auto substitute = device->repliesWith.find(asked);
  if (substitute != device->repliesWith.end()) {
    auto other = device->featureReports.find(substitute->second);
    // The substitute must fit behind the ID byte: with a 27-byte buffer, 26 payload bytes pass and
    // 27 do not. If it is absent or too long, the report asked for is returned instead.
    if (other != device->featureReports.end() &&
        other->second.size() < ReportBufferLength) {
      bytes[0] = substitute->second;
      report = &other->second;
    }
  }
  // A reply without the whole report is no report: the platforms ask again
  // and then give up with ERROR_INVALID_DATA.
  if (report->size() + 1 < FindReportTransferLength(*device, bytes[0])) {
    // Undoes a substitution, so the failed call leaves the caller's buffer as it was.
    bytes[0] = asked;
    Fail(ERROR_INVALID_DATA);
    return FALSE;
  }
  // A report shorter than the buffer leaves zeros after it, or, written
  // partly, whatever the buffer held.
  if (fault == nullptr || fault->kind != FAULT_PARTIAL_WRITE)
    std::memset(bytes + 1, 0, ReportBufferLength - 1);
  if (!report->empty())
    std::memcpy(bytes + 1, report->data(), report->size());
  // Counted under the requested ID, not the substitute's, and only for reads that succeed.
  ++device->featureReads[asked];
  return TRUE;
}

BOOLEAN HidD_SetFeature(HANDLE HidDeviceObject, PVOID ReportBuffer,
                        ULONG ReportBufferLength) {
  FakeInterface *device = nullptr;
  const Fault *fault = nullptr;
  std::vector<UCHAR> *report = PrepareFeatureTransfer(
      OP_HidD_SetFeature, "HidD_SetFeature", HidDeviceObject, ReportBuffer,
      ReportBufferLength, &device, &fault);
  if (report == nullptr)
    return FALSE;
  const UCHAR *bytes = static_cast<const UCHAR *>(ReportBuffer);
  // Logs the whole buffer, ID and trailing bytes included, while the stored report takes only its
  // own size. With a 27-byte buffer and a 20-byte report, bytes 1 to 20 are stored and the last
  // six appear only in the log.
  device->writtenReports.emplace_back(bytes, bytes + ReportBufferLength);
  if (!report->empty())
    std::memcpy(report->data(), bytes + 1, report->size());
  ++device->featureWrites[bytes[0]];
  return TRUE;
}
