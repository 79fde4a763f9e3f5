// The USB descriptors of the virtual strip: by default those the real strip
// enumerates with (low speed, one HID interface without endpoints, no
// serial string), or the same with an interrupt IN endpoint, which usbhid
// needs before it binds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct UsbIdentity {
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  uint16_t bcdDevice = 0;
  bool bootKeyboard = false;      // interface subclass 1, protocol 1
  bool interruptEndpoint = false; // else bNumEndpoints 0, as the real strip
  std::string manufacturer;
  std::string product;
  std::string serial; // empty: iSerialNumber 0, as the real strip
  size_t reportDescriptorLength = 0;
};

// String descriptor indexes of the device descriptor.
const uint8_t USB_STRING_MANUFACTURER = 1;
const uint8_t USB_STRING_PRODUCT = 2;
const uint8_t USB_STRING_SERIAL = 3;
const uint16_t USB_LANGUAGE_EN_US = 0x0409;
// A low-speed device's endpoint 0 and its interrupt endpoint.
const uint8_t USB_EP0_PACKET_SIZE = 8;
const uint8_t USB_INTERRUPT_ENDPOINT = 0x81;
const uint8_t USB_CONFIGURATION_VALUE = 1;

std::vector<uint8_t> UsbDeviceDescriptor(const UsbIdentity &identity);

// Configuration, interface, HID and (with one) endpoint descriptors in one
// block.
std::vector<uint8_t> UsbConfigurationDescriptor(const UsbIdentity &identity);

// The HID class descriptor alone, as GET_DESCRIPTOR(HID) returns it.
std::vector<uint8_t> UsbHidDescriptor(const UsbIdentity &identity);

// String `index` (0: the language list); false for an index the device
// does not have.
bool UsbStringDescriptor(const UsbIdentity &identity, uint8_t index,
                         std::vector<uint8_t> *descriptor);
