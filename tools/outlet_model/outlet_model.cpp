#include "tools/outlet_model/outlet_model.h"

#include <cstring>

namespace outlet_model {
namespace {

// Report ID, payload bytes. Report 1: device ID; report 2: one byte;
// sockets 3n: state; 3n+1: schedule (26 bytes); 3n+2: 3 bytes.
const uint8_t LAYOUT[REPORT_COUNT] = {4, 1, 1,  26, 3, 1,  26,
                                      3, 1, 26, 3,  1, 26, 3};

#define OUTLET_PREFIX                                                          \
  0x06, 0x00, 0xFF,     /* Usage Page (vendor 0xFF00) */                       \
      0x09, 0x01,       /* Usage (1) */                                        \
      0xA1, 0x01,       /* Collection (Application) */                         \
      0x15, 0x00,       /*   Logical Minimum (0) */                            \
      0x26, 0xFF, 0x00, /*   Logical Maximum (255), two bytes: 25 FF is -1 */  \
      0x75, 0x08        /*   Report Size (8) */

// Per report: Report ID (r), Report Count (payload), Usage (r), Feature.
#define OUTLET_REPORT(r, n) 0x85, r, 0x95, n, 0x09, r, 0xB1, 0x02

const uint8_t DESCRIPTOR[] = {OUTLET_PREFIX,         OUTLET_REPORT(1, 4),
                              OUTLET_REPORT(2, 1),   OUTLET_REPORT(3, 1),
                              OUTLET_REPORT(4, 26),  OUTLET_REPORT(5, 3),
                              OUTLET_REPORT(6, 1),   OUTLET_REPORT(7, 26),
                              OUTLET_REPORT(8, 3),   OUTLET_REPORT(9, 1),
                              OUTLET_REPORT(10, 26), OUTLET_REPORT(11, 3),
                              OUTLET_REPORT(12, 1),  OUTLET_REPORT(13, 26),
                              OUTLET_REPORT(14, 3),  0xC0 /* End Collection */};

const uint8_t THIRTEEN_CAPS_DESCRIPTOR[] = {
    OUTLET_PREFIX,        OUTLET_REPORT(1, 4),   OUTLET_REPORT(2, 1),
    OUTLET_REPORT(3, 1),  OUTLET_REPORT(4, 26),  OUTLET_REPORT(5, 3),
    OUTLET_REPORT(6, 1),  OUTLET_REPORT(7, 26),  OUTLET_REPORT(8, 3),
    OUTLET_REPORT(9, 1),  OUTLET_REPORT(10, 26), OUTLET_REPORT(11, 3),
    OUTLET_REPORT(12, 1), OUTLET_REPORT(13, 26), 0xC0};

const uint8_t DEVICE_ID[4] = {0x01, 0x02, 0x03, 0x04};

} // namespace

const uint8_t *ReportDescriptor(size_t *length) {
  *length = sizeof DESCRIPTOR;
  return DESCRIPTOR;
}

const uint8_t *ThirteenCapsDescriptor(size_t *length) {
  *length = sizeof THIRTEEN_CAPS_DESCRIPTOR;
  return THIRTEEN_CAPS_DESCRIPTOR;
}

size_t ReportPayloadLength(int reportId) {
  if (reportId < 1 || reportId > REPORT_COUNT)
    return 0;
  return LAYOUT[reportId - 1];
}

size_t ReportPayloadOffset(int reportId) {
  size_t offset = 0;
  for (int r = 1; r < reportId && r <= REPORT_COUNT; ++r)
    offset += LAYOUT[r - 1];
  return offset;
}

void InitializeReports(OutletReports *reports) {
  std::memset(reports->bytes, 0, sizeof reports->bytes);
  std::memcpy(reports->bytes + ReportPayloadOffset(1), DEVICE_ID,
              sizeof DEVICE_ID);
}

} // namespace outlet_model
