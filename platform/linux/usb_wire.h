// What travels on a USB control pipe for a HID interface: the setup packet
// and the request numbers of USB 2.0 chapter 9 and HID 1.11 section 7.
// Plain constants, shared by the virtual strip, the tools that talk to it,
// the usbfs transport and the reading of sysfs descriptors.
#pragma once

#include <cstdint>

namespace usb_wire {

// bmRequestType
const uint8_t TO_DEVICE = 0x00;
const uint8_t TO_INTERFACE = 0x01;
const uint8_t TO_ENDPOINT = 0x02;
const uint8_t FROM_DEVICE = 0x80;
const uint8_t FROM_INTERFACE = 0x81;
const uint8_t FROM_ENDPOINT = 0x82;
const uint8_t CLASS_TO_INTERFACE = 0x21;
const uint8_t CLASS_FROM_INTERFACE = 0xA1;

// Standard bRequest
const uint8_t GET_STATUS = 0x00;
const uint8_t CLEAR_FEATURE = 0x01;
const uint8_t SET_FEATURE = 0x03;
const uint8_t SET_ADDRESS = 0x05;
const uint8_t GET_DESCRIPTOR = 0x06;
const uint8_t GET_CONFIGURATION = 0x08;
const uint8_t SET_CONFIGURATION = 0x09;
const uint8_t GET_INTERFACE = 0x0A;
const uint8_t SET_INTERFACE = 0x0B;

// HID class bRequest
const uint8_t HID_GET_REPORT = 0x01;
const uint8_t HID_GET_IDLE = 0x02;
const uint8_t HID_GET_PROTOCOL = 0x03;
const uint8_t HID_SET_REPORT = 0x09;
const uint8_t HID_SET_IDLE = 0x0A;
const uint8_t HID_SET_PROTOCOL = 0x0B;

// Descriptor types: the high byte of GET_DESCRIPTOR's wValue, and the
// second byte of each descriptor.
const uint8_t DESCRIPTOR_DEVICE = 0x01;
const uint8_t DESCRIPTOR_CONFIGURATION = 0x02;
const uint8_t DESCRIPTOR_STRING = 0x03;
const uint8_t DESCRIPTOR_INTERFACE = 0x04;
const uint8_t DESCRIPTOR_ENDPOINT = 0x05;
const uint8_t DESCRIPTOR_HID = 0x21;
const uint8_t DESCRIPTOR_REPORT = 0x22;

// Report types in the high byte of GET_REPORT's and SET_REPORT's wValue,
// the report ID in the low byte.
const uint8_t REPORT_INPUT = 1;
const uint8_t REPORT_OUTPUT = 2;
const uint8_t REPORT_FEATURE = 3;

// A setup packet by its fields; on the wire little-endian, 8 bytes.
struct Setup {
  uint8_t requestType;
  uint8_t request;
  uint16_t value;
  uint16_t index;
  uint16_t length;
};

inline Setup DecodeSetup(const uint8_t *bytes) {
  return {bytes[0], bytes[1], static_cast<uint16_t>(bytes[2] | bytes[3] << 8),
          static_cast<uint16_t>(bytes[4] | bytes[5] << 8),
          static_cast<uint16_t>(bytes[6] | bytes[7] << 8)};
}

inline void EncodeSetup(const Setup &setup, uint8_t *bytes) {
  bytes[0] = setup.requestType;
  bytes[1] = setup.request;
  bytes[2] = static_cast<uint8_t>(setup.value);
  bytes[3] = static_cast<uint8_t>(setup.value >> 8);
  bytes[4] = static_cast<uint8_t>(setup.index);
  bytes[5] = static_cast<uint8_t>(setup.index >> 8);
  bytes[6] = static_cast<uint8_t>(setup.length);
  bytes[7] = static_cast<uint8_t>(setup.length >> 8);
}

inline uint16_t ReportValue(uint8_t type, uint8_t reportId) {
  return static_cast<uint16_t>(type << 8 | reportId);
}

} // namespace usb_wire
