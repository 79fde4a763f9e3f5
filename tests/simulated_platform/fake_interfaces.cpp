// Ready-made fake interfaces: the outlet strip of tools/outlet_model and
// the kinds of other HID devices discovery meets.
#include "tests/simulated_platform/simulated_platform.h"

#include "tools/outlet_model/outlet_model.h"

namespace simulated {
namespace {

// A boot keyboard (HID 1.11, appendix B.1): input reports only.
const UCHAR KEYBOARD_DESCRIPTOR[] = {
    0x05, 0x01, 0x09, 0x06, 0xA1, 0x01,       // Generic Desktop, Keyboard
    0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7,       //   modifier keys
    0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, //
    0x08, 0x81, 0x02,                         //   8 x 1 bit, Input (Var)
    0x95, 0x01, 0x75, 0x08, 0x81, 0x01,       //   reserved byte
    0x95, 0x06, 0x75, 0x08, 0x15, 0x00, 0x25, //
    0x65, 0x05, 0x07, 0x19, 0x00, 0x29, 0x65, //
    0x81, 0x00,                               //   6 key codes, Input (Array)
    0xC0};

FakeInterface MakeStrip(const std::wstring &path, const uint8_t *descriptor,
                        size_t length, int reports) {
  FakeInterface strip;
  strip.path = path;
  strip.vendorId = outlet_model::VENDOR_ID;
  strip.productId = outlet_model::PRODUCT_ID;
  strip.descriptor.assign(descriptor, descriptor + length);
  outlet_model::OutletReports contents;
  outlet_model::InitializeReports(&contents);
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

FakeInterface MakeThirteenCapsInterface(const std::wstring &path) {
  size_t length = 0;
  const uint8_t *descriptor = outlet_model::ThirteenCapsDescriptor(&length);
  return MakeStrip(path, descriptor, length, outlet_model::REPORT_COUNT - 1);
}

FakeInterface MakeForeignInterface(const std::wstring &path, USHORT vendorId,
                                   USHORT productId) {
  FakeInterface device;
  device.path = path;
  device.vendorId = vendorId;
  device.productId = productId;
  device.descriptor.assign(KEYBOARD_DESCRIPTOR,
                           KEYBOARD_DESCRIPTOR + sizeof KEYBOARD_DESCRIPTOR);
  return device;
}

void SetSocketValue(FakeInterface *outlet, int socket, UCHAR value) {
  auto report = outlet->featureReports.find(
      static_cast<UCHAR>(outlet_model::SocketReportId(socket)));
  if (report != outlet->featureReports.end() && !report->second.empty())
    report->second[0] = value;
}

} // namespace simulated
