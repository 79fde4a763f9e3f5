/*
 * Builds fake strips from little more than a report descriptor. The descriptor goes through the
 * platform's own parser, and the lengths found there size the zeroed payloads, so descriptor and
 * reports agree until a test changes one of them. The socket helpers build such a strip with wide
 * sockets and overwrite its values.
 */
#include "tests/hostile/hostile_devices.h"

#include "platform/hid_parser/hid_parser.h"
#include "tools/outlet_model/outlet_model.h"

namespace hostile {

simulated::FakeInterface MakeStrip(const std::wstring &path,
                                   const std::vector<UCHAR> &descriptor) {
  simulated::FakeInterface strip;
  strip.path = path;
  strip.vendorId = outlet_model::VENDOR_ID;
  strip.productId = outlet_model::PRODUCT_ID;
  strip.descriptor = descriptor;
  PHIDP_PREPARSED_DATA preparsed = nullptr;
  // A descriptor that the parser refuses still yields a strip, with no feature reports.
  if (hidparser::ParseReportDescriptor(descriptor.data(), descriptor.size(), 0,
                                       &preparsed) != ERROR_SUCCESS)
    return strip;
  // The counter is wider than a UCHAR, which would wrap from 255 to 0 and never leave the loop.
  // The transfer length includes the ID byte, which the payload lacks.
  for (unsigned id = 0; id <= 0xFF; ++id) {
    ULONG length = hidparser::GetReportTransferLength(preparsed, HidP_Feature,
                                                      static_cast<UCHAR>(id));
    if (length > 0)
      strip.featureReports[static_cast<UCHAR>(id)].assign(length - 1, 0);
  }
  hidparser::FreeParsedDescriptor(preparsed);
  return strip;
}

simulated::FakeInterface MakeWideSocketOutlet(const std::wstring &path,
                                              unsigned bits) {
  return MakeStrip(path, OutletLikeDescriptor(bits, 1));
}

void SetSocketRawValue(simulated::FakeInterface *outlet, int socket,
                       uint32_t value) {
  std::vector<UCHAR> &payload = outlet->featureReports[static_cast<UCHAR>(
      outlet_model::SocketReportId(socket))];
  // A payload of one byte takes the low byte alone; bytes past the fourth stay as they are.
  for (size_t i = 0; i < payload.size() && i < 4; ++i)
    payload[i] = static_cast<UCHAR>(value >> (8 * i));
}

} // namespace hostile
