#include "tools/virtual_strip/usb_requests.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct Transfer {
  const char *name;
  Bytes setup;
  Bytes out;
  UsbAnswer answer;
  Bytes data; // IN data
};

UsbStrip OutletStrip(const StripOptions &options) {
  UsbStrip strip;
  strip.identity.vendorId = 0x04B4;
  strip.identity.productId = 0xFD11;
  strip.identity.bcdDevice = 0x0123;
  strip.identity.manufacturer = "M";
  strip.identity.product = "P";
  strip.identity.serial = "S1";
  strip.identity.interruptEndpoint = true;
  strip.reportDescriptor = StripDescriptor(options);
  strip.identity.reportDescriptorLength = strip.reportDescriptor.size();
  return strip;
}

void Send(const StripOptions &options, StripState *state, UsbStrip *strip,
          const std::vector<Transfer> &transfers) {
  for (const Transfer &t : transfers) {
    SCOPED_TRACE(t.name);
    ASSERT_EQ(t.setup.size(), 8u);
    UsbReply reply = AnswerControlTransfer(
        options, state, strip, t.setup.data(), t.out.data(), t.out.size());
    EXPECT_EQ(reply.answer, t.answer);
    EXPECT_EQ(reply.data, t.data);
  }
}

// What usbhid and the hub driver ask while binding, and their limits.
TEST(UsbRequests, EnumerationSeesALowSpeedHidDevice) {
  StripOptions options;
  StripState state;
  InitializeStrip(options, &state);
  UsbStrip strip = OutletStrip(options);
  uint8_t rdLow = static_cast<uint8_t>(strip.reportDescriptor.size());
  uint8_t rdHigh = static_cast<uint8_t>(strip.reportDescriptor.size() >> 8);
  const Bytes device = {18,   1,    0x10, 0x01, 0, 0, 0, 8, 0xB4,
                        0x04, 0x11, 0xFD, 0x23, 1, 1, 2, 3, 1};
  const Bytes configuration = {
      9, 2,    34,   0,    1, 1, 0,    0x80,  75,     // configuration
      9, 4,    0,    0,    1, 3, 0,    0,     0,      // interface: HID
      9, 0x21, 0x10, 0x01, 0, 1, 0x22, rdLow, rdHigh, // HID
      7, 5,    0x81, 3,    8, 0, 10};                 // interrupt IN
  Send(
      options, &state, &strip,
      {
          {"device, 64",
           {0x80, 6, 0, 1, 0, 0, 64, 0},
           {},
           UsbAnswer::Done,
           device},
          {"device, 8",
           {0x80, 6, 0, 1, 0, 0, 8, 0},
           {},
           UsbAnswer::Done,
           Bytes(device.begin(), device.begin() + 8)},
          {"configuration, 9",
           {0x80, 6, 0, 2, 0, 0, 9, 0},
           {},
           UsbAnswer::Done,
           Bytes(configuration.begin(), configuration.begin() + 9)},
          {"configuration, 255",
           {0x80, 6, 0, 2, 0, 0, 255, 0},
           {},
           UsbAnswer::Done,
           configuration},
          {"configuration 1",
           {0x80, 6, 1, 2, 0, 0, 255, 0},
           {},
           UsbAnswer::Stall,
           {}},
          {"languages",
           {0x80, 6, 0, 3, 0, 0, 255, 0},
           {},
           UsbAnswer::Done,
           {4, 3, 0x09, 0x04}},
          {"serial",
           {0x80, 6, 3, 3, 0x09, 0x04, 255, 0},
           {},
           UsbAnswer::Done,
           {6, 3, 'S', 0, '1', 0}},
          {"serial, 2",
           {0x80, 6, 3, 3, 0x09, 0x04, 2, 0},
           {},
           UsbAnswer::Done,
           {6, 3}},
          {"string 4",
           {0x80, 6, 4, 3, 0x09, 0x04, 255, 0},
           {},
           UsbAnswer::Stall,
           {}},
          {"device qualifier",
           {0x80, 6, 0, 6, 0, 0, 10, 0},
           {},
           UsbAnswer::Stall,
           {}},
          {"not configured",
           {0x80, 8, 0, 0, 0, 0, 1, 0},
           {},
           UsbAnswer::Done,
           {0}},
          {"set configuration 2",
           {0x00, 9, 2, 0, 0, 0, 0, 0},
           {},
           UsbAnswer::Stall,
           {}},
          {"set configuration 1",
           {0x00, 9, 1, 0, 0, 0, 0, 0},
           {},
           UsbAnswer::Done,
           {}},
          {"configured", {0x80, 8, 0, 0, 0, 0, 1, 0}, {}, UsbAnswer::Done, {1}},
          {"set idle", {0x21, 0x0A, 0, 0, 0, 0, 0, 0}, {}, UsbAnswer::Done, {}},
          {"HID descriptor",
           {0x81, 6, 0, 0x21, 0, 0, 9, 0},
           {},
           UsbAnswer::Done,
           Bytes(configuration.begin() + 18, configuration.begin() + 27)},
          {"report descriptor",
           {0x81, 6, 0, 0x22, 0, 0, rdLow, rdHigh},
           {},
           UsbAnswer::Done,
           strip.reportDescriptor},
          {"report descriptor of interface 1",
           {0x81, 6, 0, 0x22, 1, 0, rdLow, rdHigh},
           {},
           UsbAnswer::Stall,
           {}},
          {"unknown request",
           {0x40, 0x33, 0, 0, 0, 0, 0, 0},
           {},
           UsbAnswer::Stall,
           {}},
      });
  EXPECT_EQ(strip.configuration, 1);
  // None of it is a report request.
  EXPECT_EQ(FormatStripCounts(state).find("get"), std::string::npos);
}

// What lsusb shows for real units: no serial string, no endpoint, 27 bytes
// of configuration.
TEST(UsbRequests, ByDefaultTheDescriptorsAreTheRealStrips) {
  StripOptions options;
  UsbStrip strip = OutletStrip(options);
  strip.identity.bcdDevice = options.bcdDevice;
  strip.identity.serial.clear();
  strip.identity.interruptEndpoint = false;
  uint8_t rdLow = static_cast<uint8_t>(strip.reportDescriptor.size());
  uint8_t rdHigh = static_cast<uint8_t>(strip.reportDescriptor.size() >> 8);
  EXPECT_EQ(UsbDeviceDescriptor(strip.identity),
            (Bytes{18, 1, 0x10, 0x01, 0, 0, 0, 8, 0xB4, 0x04, 0x11, 0xFD, 0x01,
                   1, 1, 2, 0, 1}));
  EXPECT_EQ(
      UsbConfigurationDescriptor(strip.identity),
      (Bytes{9, 2, 27, 0, 1, 1,    0,    0x80, 75, 9, 4,    0,     0,     0,
             3, 0, 0,  0, 9, 0x21, 0x10, 0x01, 0,  1, 0x22, rdLow, rdHigh}));
  std::vector<uint8_t> descriptor;
  EXPECT_FALSE(
      UsbStringDescriptor(strip.identity, USB_STRING_SERIAL, &descriptor));
}

TEST(UsbRequests, KeyboardIsABootInterface) {
  StripOptions options;
  options.model = StripModel::Keyboard;
  UsbStrip strip = OutletStrip(options);
  strip.identity.bootKeyboard = true;
  std::vector<uint8_t> configuration =
      UsbConfigurationDescriptor(strip.identity);
  ASSERT_EQ(configuration.size(), 34u);
  EXPECT_EQ(configuration[9 + 5], 3); // HID
  EXPECT_EQ(configuration[9 + 6], 1); // boot subclass
  EXPECT_EQ(configuration[9 + 7], 1); // keyboard
}

// Feature reports come from the strip's model: the report ID first, as
// usbhid hands it to hidraw, and cut to wLength.
TEST(UsbRequests, ReportsComeFromTheModel) {
  StripOptions options;
  options.mute[6] = true;
  options.fail[9] = true;
  StripState state;
  InitializeStrip(options, &state);
  UsbStrip strip = OutletStrip(options);
  Send(
      options, &state, &strip,
      {
          {"get 3", {0xA1, 1, 3, 3, 0, 0, 2, 0}, {}, UsbAnswer::Done, {3, 0}},
          {"set 3", {0x21, 9, 3, 3, 0, 0, 2, 0}, {3, 3}, UsbAnswer::Done, {}},
          {"get 3 again",
           {0xA1, 1, 3, 3, 0, 0, 2, 0},
           {},
           UsbAnswer::Done,
           {3, 3}},
          {"get 1, cut to 3",
           {0xA1, 1, 1, 3, 0, 0, 3, 0},
           {},
           UsbAnswer::Done,
           {1, 1, 2}},
          {"get 6, muted",
           {0xA1, 1, 6, 3, 0, 0, 2, 0},
           {},
           UsbAnswer::NoReply,
           {}},
          {"get 9, failing",
           {0xA1, 1, 9, 3, 0, 0, 2, 0},
           {},
           UsbAnswer::Stall,
           {}},
          {"get 15, undeclared",
           {0xA1, 1, 15, 3, 0, 0, 2, 0},
           {},
           UsbAnswer::Stall,
           {}},
          {"get input 3",
           {0xA1, 1, 3, 1, 0, 0, 2, 0},
           {},
           UsbAnswer::Stall,
           {}},
          {"set 3 short",
           {0x21, 9, 3, 3, 0, 0, 1, 0},
           {3},
           UsbAnswer::Stall,
           {}},
          {"set 3 cut by wLength",
           {0x21, 9, 3, 3, 0, 0, 1, 0},
           {3, 0},
           UsbAnswer::Stall,
           {}},
          // Taken and not counted, as uhid hands output reports over.
          {"set output", {0x21, 9, 0, 2, 0, 0, 1, 0}, {1}, UsbAnswer::Done, {}},
          {"get 3 of interface 1",
           {0xA1, 1, 3, 3, 1, 0, 2, 0},
           {},
           UsbAnswer::Stall,
           {}},
      });
  EXPECT_EQ(FormatStripCounts(state), "socket 1 3\n"
                                      "socket 2 0\n"
                                      "socket 3 0\n"
                                      "socket 4 0\n"
                                      "opened 0\n"
                                      "get 1 1\n"
                                      "get 3 3\n"
                                      "get 6 1\n"
                                      "get 9 1\n"
                                      "get 15 1\n"
                                      "set 3 3\n");
}

TEST(UsbRequests, VanishesAtTheRequestAfterAnAnsweredRead) {
  StripOptions options;
  options.vanishAfterRead = true;
  StripState state;
  InitializeStrip(options, &state);
  UsbStrip strip = OutletStrip(options);
  Send(
      options, &state, &strip,
      {
          {"get 3", {0xA1, 1, 3, 3, 0, 0, 2, 0}, {}, UsbAnswer::Done, {3, 0}},
          {"descriptor",
           {0x80, 6, 0, 1, 0, 0, 18, 0},
           {},
           UsbAnswer::Done,
           UsbDeviceDescriptor(strip.identity)},
          {"set 3", {0x21, 9, 3, 3, 0, 0, 2, 0}, {3, 3}, UsbAnswer::Vanish, {}},
      });
}

TEST(UsbRequests, StringsAreCutToWhatTheirLengthByteHolds) {
  UsbIdentity identity;
  identity.product = std::string(200, 'x');
  std::vector<uint8_t> descriptor;
  ASSERT_TRUE(UsbStringDescriptor(identity, USB_STRING_PRODUCT, &descriptor));
  EXPECT_EQ(descriptor.size(), 254u);
  EXPECT_EQ(descriptor[0], 254);
  EXPECT_FALSE(UsbStringDescriptor(identity, USB_STRING_SERIAL, &descriptor));
}

} // namespace
