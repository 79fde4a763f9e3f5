/*
 * Answers one control transfer at a time: the setup packet is decoded, dispatched on its request
 * type, and turned into a UsbReply. Standard requests are served from the UsbStrip, while reports
 * and report descriptor reads first go through the report model in StripState, which can refuse,
 * stay silent or unplug. Both objects are changed in place, so the answers depend on the requests
 * before. Requests that no case accepts are stalled.
 */
#include "tools/virtual_strip/usb_requests.h"

#include "platform/linux/usb_wire.h"

#include <algorithm>

namespace {

using namespace usb_wire;

// Cuts the data to the host's wLength: 18 bytes asked for with length 8 become 8, while a larger
// length leaves all 18. OUT transfers pass no data and 0.
UsbReply Done(std::vector<uint8_t> data, uint16_t length) {
  UsbReply reply;
  reply.answer = UsbAnswer::Done;
  if (data.size() > length)
    data.resize(length);
  reply.data = std::move(data);
  return reply;
}

// Relies on the defaults of UsbReply: a stall, no data, and not a report request.
UsbReply Stall() { return UsbReply(); }

// The value carries the type in its high byte and the index in its low byte: 0x0303 is string 3.
// The language in setup.index is not looked at.
UsbReply DeviceDescriptor(const UsbStrip &strip, const Setup &setup) {
  uint8_t type = static_cast<uint8_t>(setup.value >> 8);
  uint8_t index = static_cast<uint8_t>(setup.value);
  std::vector<uint8_t> descriptor;
  switch (type) {
  case DESCRIPTOR_DEVICE:
    return Done(UsbDeviceDescriptor(strip.identity), setup.length);
  case DESCRIPTOR_CONFIGURATION:
    // The index counts from 0 and is not the configuration's value, which is 1.
    if (index != 0)
      return Stall();
    return Done(UsbConfigurationDescriptor(strip.identity), setup.length);
  case DESCRIPTOR_STRING:
    if (!UsbStringDescriptor(strip.identity, index, &descriptor))
      return Stall();
    return Done(descriptor, setup.length);
  default: // a device qualifier among them: a full-speed device has none
    return Stall();
  }
}

UsbReply InterfaceDescriptor(const StripOptions &options, StripState *state,
                             const UsbStrip &strip, const Setup &setup) {
  if (setup.index != 0)
    return Stall();
  switch (setup.value >> 8) {
  case DESCRIPTOR_HID:
    return Done(UsbHidDescriptor(strip.identity), setup.length);
  case DESCRIPTOR_REPORT: {
    // The model is asked first because it may want this read to stall; an answer other than Reply
    // does so.
    UsbReply reply = AnswerDescriptorRead(options, state) == StripAnswer::Reply
                         ? Done(strip.reportDescriptor, setup.length)
                         : Stall();
    // Set on a stall as well, since a refused read is counted too.
    reply.reportRequest = true;
    return reply;
  }
  default:
    return Stall();
  }
}

// Fills in the verdict but no data; GetReport adds that itself for a completed read.
UsbReply FromStripAnswer(StripAnswer answer) {
  UsbReply reply;
  switch (answer) {
  case StripAnswer::Reply:
  case StripAnswer::ReplyEmpty: // the data stays empty
    reply.answer = UsbAnswer::Done;
    break;
  case StripAnswer::ReplyError:
    reply.answer = UsbAnswer::Stall;
    break;
  case StripAnswer::NoReply:
    reply.answer = UsbAnswer::NoReply;
    break;
  case StripAnswer::Vanish:
    reply.answer = UsbAnswer::Vanish;
    break;
  }
  reply.reportRequest = true;
  return reply;
}

UsbReply GetReport(const StripOptions &options, StripState *state,
                   const Setup &setup) {
  uint8_t data[STRIP_REPLY_CAPACITY];
  size_t size = 0;
  // The model gets the report ID and whether the type is feature. Other types are passed on as
  // well instead of being stalled here, so that the model can count them.
  UsbReply reply = FromStripAnswer(
      AnswerGetReport(options, state, static_cast<uint8_t>(setup.value),
                      setup.value >> 8 == REPORT_FEATURE, data, &size));
  if (reply.answer == UsbAnswer::Done)
    reply.data.assign(data, data + std::min<size_t>(size, setup.length));
  return reply;
}

// The model sees the smaller of the bytes received and wLength: {3, 0} with length 1 arrives as
// the ID alone.
UsbReply SetReport(const StripOptions &options, StripState *state,
                   const Setup &setup, const uint8_t *out, size_t size) {
  // Output reports (a keyboard's LEDs) are taken and counted, as uhid hands
  // them over without asking for an answer.
  if (setup.value >> 8 == REPORT_OUTPUT) {
    CountOutputReport(state);
    UsbReply reply = Done({}, 0);
    reply.reportRequest = true;
    return reply;
  }
  return FromStripAnswer(
      AnswerSetReport(options, state, static_cast<uint8_t>(setup.value),
                      setup.value >> 8 == REPORT_FEATURE, out,
                      std::min<size_t>(size, setup.length)));
}

UsbReply ClassRequest(const StripOptions &options, StripState *state,
                      UsbStrip *strip, const Setup &setup, const uint8_t *out,
                      size_t size) {
  // The low byte is the interface number. Testing it before the dispatch keeps requests for other
  // interfaces away from the model and its counts.
  if ((setup.index & 0xFF) != 0)
    return Stall();
  if (setup.requestType == CLASS_FROM_INTERFACE) {
    switch (setup.request) {
    case HID_GET_REPORT:
      return GetReport(options, state, setup);
    case HID_GET_IDLE:
      return Done({strip->idleRate}, setup.length);
    case HID_GET_PROTOCOL:
      return Done({strip->protocol}, setup.length);
    default:
      return Stall();
    }
  }
  // The caller passes only the two class request types, so what is left here goes to the
  // interface.
  switch (setup.request) {
  case HID_SET_REPORT:
    return SetReport(options, state, setup, out, size);
  case HID_SET_IDLE:
    // The rate is the high byte; the report ID in the low byte is ignored, so one rate covers all
    // reports.
    strip->idleRate = static_cast<uint8_t>(setup.value >> 8);
    return Done({}, 0);
  case HID_SET_PROTOCOL:
    // Tested before the cast, which would turn 0x0100 into 0.
    if (setup.value > 1)
      return Stall();
    strip->protocol = static_cast<uint8_t>(setup.value);
    return Done({}, 0);
  default:
    return Stall();
  }
}

} // namespace

// The request type byte combines direction, type and recipient, so the same request number can
// mean different things: GET_DESCRIPTOR to the device serves device, configuration and string
// descriptors, to the interface HID and report ones. `out` is used only by SET_REPORT.
UsbReply AnswerControlTransfer(const StripOptions &options, StripState *state,
                               UsbStrip *strip, const uint8_t setupBytes[8],
                               const uint8_t *out, size_t size) {
  Setup setup = DecodeSetup(setupBytes);
  switch (setup.requestType) {
  case CLASS_TO_INTERFACE:
  case CLASS_FROM_INTERFACE:
    return ClassRequest(options, state, strip, setup, out, size);
  case FROM_DEVICE:
    if (setup.request == GET_DESCRIPTOR)
      return DeviceDescriptor(*strip, setup);
    if (setup.request == GET_CONFIGURATION)
      return Done({strip->configuration}, setup.length);
    if (setup.request == GET_STATUS)
      return Done({0, 0}, setup.length); // bus powered, no remote wake-up
    return Stall();
  case FROM_INTERFACE:
    if (setup.request == GET_DESCRIPTOR)
      return InterfaceDescriptor(options, state, *strip, setup);
    if (setup.request == GET_INTERFACE && setup.index == 0)
      return Done({0}, setup.length);
    if (setup.request == GET_STATUS)
      return Done({0, 0}, setup.length);
    return Stall();
  case FROM_ENDPOINT:
    if (setup.request == GET_STATUS)
      return Done({0, 0}, setup.length);
    return Stall();
  case TO_DEVICE:
    // Accepts 0, which returns the strip to unconfigured, and 1. A higher value stalls and leaves
    // the current configuration as it was.
    if (setup.request == SET_CONFIGURATION &&
        setup.value <= USB_CONFIGURATION_VALUE) {
      strip->configuration = static_cast<uint8_t>(setup.value);
      return Done({}, 0);
    }
    if (setup.request == SET_ADDRESS) // vhci_hcd answers it itself
      return Done({}, 0);
    return Stall();
  case TO_INTERFACE:
    // Interface 0 has the single alternate setting 0, the one GET_INTERFACE reports, so there is
    // nothing to store.
    if (setup.request == SET_INTERFACE && setup.value == 0 && setup.index == 0)
      return Done({}, 0);
    return Stall();
  case TO_ENDPOINT:
    // Halt on the interrupt endpoint: nothing ever halts it.
    if (setup.request == CLEAR_FEATURE || setup.request == SET_FEATURE)
      return Done({}, 0);
    return Stall();
  default:
    return Stall();
  }
}
