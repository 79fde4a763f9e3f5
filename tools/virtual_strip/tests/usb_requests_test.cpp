/*
 * Replays control transfers against the virtual strip's endpoint 0 logic in memory, without a
 * kernel or a device, and checks the verdict and bytes of the answers. The transfer tests build a
 * StripState and a UsbStrip from the same options and hand both to Send, which runs a table of
 * requests in order. Rows share that state, so a set changes what a later get returns. Other tests
 * call the descriptor builders directly.
 */
#include "platform/linux/usb_wire.h"
#include "tools/virtual_strip/usb_requests.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

const UsbAnswer DONE = UsbAnswer::Done;
const UsbAnswer STALL = UsbAnswer::Stall;

using usb_wire::Setup;

// One control transfer and the strip's answer: `in` is the data it sends
// back, `out` what the host sends with the request.
struct Transfer {
  const char *name;
  // Fields in wire order: request type, request, value, index, length. {0x80, 6, 0x0100, 0, 64}
  // asks the device for up to 64 bytes of descriptor type 1, index 0.
  Setup setup;
  UsbAnswer answer;
  Bytes in;
  Bytes out = {};
};

// The two bytes of bcdDevice differ, so a swapped order would show in the descriptor. Only the
// report descriptor and its length follow the options; a test that needs another identity changes
// the fields afterwards.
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

// The expectations are non-fatal, so one failing row does not hide the rest. Data is compared for
// refusals too: a stall must carry none.
void Send(const StripOptions &options, StripState *state, UsbStrip *strip,
          const std::vector<Transfer> &transfers) {
  for (const Transfer &t : transfers) {
    SCOPED_TRACE(t.name);
    uint8_t setup[8];
    usb_wire::EncodeSetup(t.setup, setup);
    UsbReply reply = AnswerControlTransfer(options, state, strip, setup,
                                           t.out.data(), t.out.size());
    EXPECT_EQ(reply.answer, t.answer);
    EXPECT_EQ(reply.data, t.in);
  }
}

// What usbhid and the hub driver ask while binding, and their limits.
TEST(UsbRequests, EnumerationSeesALowSpeedHidDevice) {
  StripOptions options;
  StripState state;
  InitializeStrip(options, &state);
  UsbStrip strip = OutletStrip(options);
  uint16_t rdLength = static_cast<uint16_t>(strip.reportDescriptor.size());
  uint8_t rdLow = static_cast<uint8_t>(rdLength);
  uint8_t rdHigh = static_cast<uint8_t>(rdLength >> 8);
  const Bytes device = {18,   1,    0x10, 0x01, 0, 0, 0, 8, 0xB4,
                        0x04, 0x11, 0xFD, 0x23, 1, 1, 2, 3, 1};
  // The total of 34 is 9 + 9 + 9 + 7, and 75 counts units of 2 mA.
  const Bytes configuration = {
      9, 2,    34,   0,    1, 1, 0,    0x80,  75,     // configuration
      9, 4,    0,    0,    1, 3, 0,    0,     0,      // interface: HID
      9, 0x21, 0x10, 0x01, 0, 1, 0x22, rdLow, rdHigh, // HID
      7, 5,    0x81, 3,    8, 0, 10};                 // interrupt IN
  // Order matters around SET_CONFIGURATION: the value reads 0 before it and 1 after. A cut reply
  // keeps the full length in its first byte: the serial "S1" takes 2 + 2 * 2 = 6 bytes, and a
  // 2-byte read still says 6. The HID descriptor is bytes 18 to 26 of the configuration block,
  // behind two descriptors of 9 bytes.
  Send(options, &state, &strip,
       {
           {"device, 64", {0x80, 6, 0x0100, 0, 64}, DONE, device},
           {"device, 8",
            {0x80, 6, 0x0100, 0, 8},
            DONE,
            Bytes(device.begin(), device.begin() + 8)},
           {"configuration, 9",
            {0x80, 6, 0x0200, 0, 9},
            DONE,
            Bytes(configuration.begin(), configuration.begin() + 9)},
           {"configuration, 255",
            {0x80, 6, 0x0200, 0, 255},
            DONE,
            configuration},
           {"configuration 1", {0x80, 6, 0x0201, 0, 255}, STALL, {}},
           {"languages", {0x80, 6, 0x0300, 0, 255}, DONE, {4, 3, 0x09, 0x04}},
           {"serial",
            {0x80, 6, 0x0303, 0x0409, 255},
            DONE,
            {6, 3, 'S', 0, '1', 0}},
           {"serial, 2", {0x80, 6, 0x0303, 0x0409, 2}, DONE, {6, 3}},
           {"string 4", {0x80, 6, 0x0304, 0x0409, 255}, STALL, {}},
           {"device qualifier", {0x80, 6, 0x0600, 0, 10}, STALL, {}},
           {"not configured", {0x80, 8, 0, 0, 1}, DONE, {0}},
           {"set configuration 2", {0x00, 9, 2, 0, 0}, STALL, {}},
           {"set configuration 1", {0x00, 9, 1, 0, 0}, DONE, {}},
           {"configured", {0x80, 8, 0, 0, 1}, DONE, {1}},
           {"set idle", {0x21, 0x0A, 0, 0, 0}, DONE, {}},
           {"HID descriptor",
            {0x81, 6, 0x2100, 0, 9},
            DONE,
            Bytes(configuration.begin() + 18, configuration.begin() + 27)},
           {"report descriptor",
            {0x81, 6, 0x2200, 0, rdLength},
            DONE,
            strip.reportDescriptor},
           {"report descriptor of interface 1",
            {0x81, 6, 0x2200, 1, rdLength},
            STALL,
            {}},
           {"unknown request", {0x40, 0x33, 0, 0, 0}, STALL, {}},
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
  // Takes the 7-byte endpoint descriptor away, hence 34 - 7 = 27 bytes and an endpoint count of 0
  // below.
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
  // Fatal, because the subscripts below would run past a shorter block. The interface descriptor
  // starts at byte 9, so its class, subclass and protocol are bytes 14, 15 and 16.
  ASSERT_EQ(configuration.size(), 34u);
  EXPECT_EQ(configuration[9 + 5], 3); // HID
  EXPECT_EQ(configuration[9 + 6], 1); // boot subclass
  EXPECT_EQ(configuration[9 + 7], 1); // keyboard
}

// Feature reports come from the strip's model: the report ID first, as
// usbhid hands it to hidraw, and cut to wLength.
TEST(UsbRequests, ReportsComeFromTheModel) {
  StripOptions options;
  // Both arrays are indexed by report ID: a read of report 6 gets no answer, one of report 9 an
  // error.
  options.mute[6] = true;
  options.fail[9] = true;
  StripState state;
  InitializeStrip(options, &state);
  UsbStrip strip = OutletStrip(options);
  // The value's high byte is the report type and its low byte the ID: 0x0303 is feature report 3,
  // 0x0103 input report 3. In the row cut by wLength two bytes are passed but the setup announces
  // one, so the model sees only the ID and refuses.
  Send(options, &state, &strip,
       {
           {"get 3", {0xA1, 1, 0x0303, 0, 2}, DONE, {3, 0}},
           {"set 3", {0x21, 9, 0x0303, 0, 2}, DONE, {}, {3, 3}},
           {"get 3 again", {0xA1, 1, 0x0303, 0, 2}, DONE, {3, 3}},
           {"get 1, cut to 3", {0xA1, 1, 0x0301, 0, 3}, DONE, {1, 1, 2}},
           {"get 6, muted", {0xA1, 1, 0x0306, 0, 2}, UsbAnswer::NoReply, {}},
           {"get 9, failing", {0xA1, 1, 0x0309, 0, 2}, STALL, {}},
           {"get 15, undeclared", {0xA1, 1, 0x030F, 0, 2}, STALL, {}},
           {"get input 3", {0xA1, 1, 0x0103, 0, 2}, STALL, {}},
           {"set 3 short", {0x21, 9, 0x0303, 0, 1}, STALL, {}, {3}},
           {"set 3 cut by wLength", {0x21, 9, 0x0303, 0, 1}, STALL, {}, {3, 0}},
           // Taken and counted apart, as uhid hands output reports over.
           {"set output", {0x21, 9, 0x0200, 0, 1}, DONE, {}, {1}},
           {"get 3 of interface 1", {0xA1, 1, 0x0303, 1, 2}, STALL, {}},
       });
  // Refused requests count too. "get 3 3" is the two feature reads plus the refused input read,
  // and "set 3 3" the good write plus the two short ones. The request to interface 1 is stalled
  // before it reaches the model, so it is not in these numbers. Socket 1 still holds 3, as the
  // short writes changed nothing.
  EXPECT_EQ(FormatStripCounts(state), "socket 1 3\n"
                                      "socket 2 0\n"
                                      "socket 3 0\n"
                                      "socket 4 0\n"
                                      "opened 0\n"
                                      "output 1\n"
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
  // The answered read arms the unplug, but a device descriptor does not go through the report
  // model, so it is still served. The next report request, here a set, is the one that vanishes.
  Send(options, &state, &strip,
       {
           {"get 3", {0xA1, 1, 0x0303, 0, 2}, DONE, {3, 0}},
           {"descriptor",
            {0x80, 6, 0x0100, 0, 18},
            DONE,
            UsbDeviceDescriptor(strip.identity)},
           {"set 3", {0x21, 9, 0x0303, 0, 2}, UsbAnswer::Vanish, {}, {3, 3}},
       });
}

// A busy or briefly failing strip: its report descriptor stalls a given
// number of times, then comes whole; the reads are counted.
TEST(UsbRequests, ReportDescriptorStallsAsAsked) {
  StripOptions options;
  options.stallDescriptors = 2;
  StripState state;
  InitializeStrip(options, &state);
  UsbStrip strip = OutletStrip(options);
  uint16_t length = static_cast<uint16_t>(strip.reportDescriptor.size());
  // The HID descriptor goes first to show that it neither uses up a stall nor counts. The final
  // count of 3 is the two stalled reads plus the answered one.
  Send(options, &state, &strip,
       {
           {"HID descriptor, not counted",
            {0x81, 6, 0x2100, 0, 9},
            DONE,
            UsbHidDescriptor(strip.identity)},
           {"first read", {0x81, 6, 0x2200, 0, length}, STALL, {}},
           {"second read", {0x81, 6, 0x2200, 0, length}, STALL, {}},
           {"third read",
            {0x81, 6, 0x2200, 0, length},
            DONE,
            strip.reportDescriptor},
       });
  EXPECT_EQ(FormatStripCounts(state), "socket 1 0\n"
                                      "socket 2 0\n"
                                      "socket 3 0\n"
                                      "socket 4 0\n"
                                      "opened 0\n"
                                      "descriptor 3\n");
}

TEST(UsbRequests, StringsAreCutToWhatTheirLengthByteHolds) {
  UsbIdentity identity;
  identity.product = std::string(200, 'x');
  std::vector<uint8_t> descriptor;
  // 200 characters would need 2 + 400 bytes. Pairs are added while they fit in 255, which ends at
  // 2 + 126 * 2 = 254.
  ASSERT_TRUE(UsbStringDescriptor(identity, USB_STRING_PRODUCT, &descriptor));
  EXPECT_EQ(descriptor.size(), 254u);
  EXPECT_EQ(descriptor[0], 254);
  EXPECT_FALSE(UsbStringDescriptor(identity, USB_STRING_SERIAL, &descriptor));
}

} // namespace
