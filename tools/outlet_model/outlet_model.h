// The outlet strip as the tests and the virtual strip present it: one
// definition of its report descriptor and of its reports' contents.
#pragma once

#include <cstddef>
#include <cstdint>

namespace outlet_model {

const uint16_t VENDOR_ID = 0x04B4;
const uint16_t PRODUCT_ID = 0xFD11;
const int REPORT_COUNT = 14; // feature reports with IDs 1 to 14
const int SOCKET_COUNT = 4;

// The vendor collection: 14 feature reports, each one value capability.
// Single bytes (report 2 and the socket reports 3n) are 8-bit values; the
// longer reports (device ID, schedules, 3-byte reports) are byte arrays of
// one usage, which stay one value capability each.
const uint8_t *ReportDescriptor(size_t *length);

// Bytes that follow the report ID in feature report `reportId` (1 to 14);
// 0 for any other ID.
size_t ReportPayloadLength(int reportId);

// The ID of the feature report that holds socket n (1 to 4).
inline int SocketReportId(int socket) { return 3 * socket; }

// A strip's reports: report r's payload starts at offset(r) in `bytes`.
struct OutletReports {
  uint8_t bytes[128]; // 125 bytes of payload in all
};

size_t ReportPayloadOffset(int reportId);

// Contents after power-up: a device ID, every socket off, schedules empty.
void InitializeReports(OutletReports *reports);

// A descriptor of the same shape that declares 13 feature value capabilities
// (report 14 left out), for "right IDs, wrong capabilities" tests.
const uint8_t *ThirteenCapsDescriptor(size_t *length);

} // namespace outlet_model
