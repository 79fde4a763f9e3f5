// Ready-made fake interfaces: the outlet strip of tools/outlet_model and
// the kinds of other HID devices discovery meets.
#include "tests/simulated_platform/simulated_platform.h"

#include "tools/boot_keyboard/boot_keyboard.h"
#include "tools/outlet_model/outlet_model.h"

namespace simulated {
namespace {

// Builds a strip around the given descriptor and gives it feature reports 1 to reports, filled
// with the model's initial contents. The bytes are copied, so nothing points into contents after
// the return.
FakeInterface MakeStrip(const std::wstring &path, const uint8_t *descriptor,
                        size_t length, int reports) {
  FakeInterface strip;
  strip.path = path;
  strip.vendorId = outlet_model::VENDOR_ID;
  strip.productId = outlet_model::PRODUCT_ID;
  strip.descriptor.assign(descriptor, descriptor + length);
  outlet_model::OutletReports contents;
  outlet_model::InitializeReports(&contents);
  // IDs start at 1, so the upper bound is included.
  for (int id = 1; id <= reports; ++id) {
    const uint8_t *payload =
        contents.bytes + outlet_model::ReportPayloadOffset(id);
    strip.featureReports[static_cast<UCHAR>(id)].assign(
        payload, payload + outlet_model::ReportPayloadLength(id));
  }
  return strip;
}

} // namespace

FakeInterface MakeOutletInterface(const std::wstring &path) {
  size_t length = 0;
  const uint8_t *descriptor = outlet_model::ReportDescriptor(&length);
  return MakeStrip(path, descriptor, length, outlet_model::REPORT_COUNT);
}

// Has one report fewer than the full strip: the highest ID, REPORT_COUNT, gets no entry in
// featureReports.
FakeInterface MakeThirteenCapsInterface(const std::wstring &path) {
  size_t length = 0;
  const uint8_t *descriptor = outlet_model::ThirteenCapsDescriptor(&length);
  return MakeStrip(path, descriptor, length, outlet_model::REPORT_COUNT - 1);
}

// The descriptor is the boot keyboard's whatever IDs are passed, so even with the strip's own IDs
// the device differs from it in descriptor. It gets no feature reports.
FakeInterface MakeForeignInterface(const std::wstring &path, USHORT vendorId,
                                   USHORT productId) {
  FakeInterface device;
  device.path = path;
  device.vendorId = vendorId;
  device.productId = productId;
  size_t length = 0;
  const uint8_t *descriptor = boot_keyboard::ReportDescriptor(&length);
  device.descriptor.assign(descriptor, descriptor + length);
  return device;
}

// Overwrites the first payload byte of the socket's report in place.
void SetSocketValue(FakeInterface *outlet, int socket, UCHAR value) {
  // Looks up with find because operator[] would create a missing report; an absent or empty one is
  // left as it is.
  auto report = outlet->featureReports.find(
      static_cast<UCHAR>(outlet_model::SocketReportId(socket)));
  if (report != outlet->featureReports.end() && !report->second.empty())
    report->second[0] = value;
}

} // namespace simulated
