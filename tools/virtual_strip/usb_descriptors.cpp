/*
 * Turns a UsbIdentity into the byte blocks a host reads during enumeration, with 16-bit fields low
 * byte first. The functions keep no state, so the same identity gives the same bytes each time.
 * The configuration block embeds the output of UsbHidDescriptor, which keeps the HID descriptor
 * identical whichever way the host asks for it.
 */
#include "tools/virtual_strip/usb_descriptors.h"

#include "platform/linux/usb_wire.h"

namespace {

using usb_wire::DESCRIPTOR_CONFIGURATION;
using usb_wire::DESCRIPTOR_DEVICE;
using usb_wire::DESCRIPTOR_ENDPOINT;
using usb_wire::DESCRIPTOR_HID;
using usb_wire::DESCRIPTOR_INTERFACE;
using usb_wire::DESCRIPTOR_REPORT;
using usb_wire::DESCRIPTOR_STRING;
const size_t HID_DESCRIPTOR_LENGTH = 9;

void Append16(std::vector<uint8_t> *bytes, uint16_t value) {
  bytes->push_back(static_cast<uint8_t>(value));
  bytes->push_back(static_cast<uint8_t>(value >> 8));
}

} // namespace

std::vector<uint8_t> UsbDeviceDescriptor(const UsbIdentity &identity) {
  std::vector<uint8_t> d = {18, DESCRIPTOR_DEVICE};
  Append16(&d, 0x0110);                              // USB 1.1
  d.insert(d.end(), {0, 0, 0, USB_EP0_PACKET_SIZE}); // class in the interface
  Append16(&d, identity.vendorId);
  Append16(&d, identity.productId);
  Append16(&d, identity.bcdDevice);
  // Index 0 tells the host that there is no serial string. UsbStringDescriptor tests the same
  // condition, and the two must stay in step.
  uint8_t serial = identity.serial.empty() ? 0 : USB_STRING_SERIAL;
  d.insert(d.end(), {USB_STRING_MANUFACTURER, USB_STRING_PRODUCT, serial, 1});
  return d;
}

std::vector<uint8_t> UsbHidDescriptor(const UsbIdentity &identity) {
  std::vector<uint8_t> d = {HID_DESCRIPTOR_LENGTH, DESCRIPTOR_HID};
  Append16(&d, 0x0110);                         // HID 1.10, as the real strip
  d.insert(d.end(), {0, 1, DESCRIPTOR_REPORT}); // no country, one descriptor
  Append16(&d, static_cast<uint16_t>(identity.reportDescriptorLength));
  return d;
}

std::vector<uint8_t> UsbConfigurationDescriptor(const UsbIdentity &identity) {
  uint8_t endpoints = identity.interruptEndpoint ? 1 : 0;
  // Must equal the bytes appended below, as the host reads the block by this length: 9 + 9 + 9 =
  // 27, or 34 with the endpoint's 7.
  const uint16_t total = 9 + 9 + HID_DESCRIPTOR_LENGTH + 7 * endpoints;
  std::vector<uint8_t> d = {9, DESCRIPTOR_CONFIGURATION};
  Append16(&d, total);
  // One interface; bus powered, 150 mA.
  d.insert(d.end(), {1, USB_CONFIGURATION_VALUE, 0, 0x80, 75});
  uint8_t boot = identity.bootKeyboard ? 1 : 0;
  d.insert(d.end(),
           {9, DESCRIPTOR_INTERFACE, 0, 0, endpoints, 0x03, boot, boot, 0});
  std::vector<uint8_t> hid = UsbHidDescriptor(identity);
  d.insert(d.end(), hid.begin(), hid.end());
  if (endpoints != 0) {
    // Interrupt IN, 8 bytes every 10 ms.
    d.insert(d.end(), {7, DESCRIPTOR_ENDPOINT, USB_INTERRUPT_ENDPOINT, 0x03});
    Append16(&d, 8);
    d.push_back(10);
  }
  return d;
}

bool UsbStringDescriptor(const UsbIdentity &identity, uint8_t index,
                         std::vector<uint8_t> *descriptor) {
  // Replaces whatever the caller's vector held. The length is a placeholder until the text is in;
  // for an unknown index the function returns false with just these two bytes left, which are no
  // usable descriptor.
  descriptor->assign({0, DESCRIPTOR_STRING});
  if (index == 0) {
    Append16(descriptor, USB_LANGUAGE_EN_US);
  } else {
    const std::string *text =
        index == USB_STRING_MANUFACTURER ? &identity.manufacturer
        : index == USB_STRING_PRODUCT    ? &identity.product
        : index == USB_STRING_SERIAL && !identity.serial.empty()
            ? &identity.serial
            : nullptr;
    if (text == nullptr)
      return false;
    // UTF-16LE of ASCII text; the descriptor's length is one byte.
    for (size_t i = 0; i < text->size() && descriptor->size() + 2 <= 255; ++i)
      Append16(descriptor, static_cast<uint8_t>((*text)[i]));
  }
  (*descriptor)[0] = static_cast<uint8_t>(descriptor->size());
  return true;
}
