// The usbfs node of the virtual strip without an endpoint: no driver binds
// its interface, so /dev/bus/usb/BBB/DDD is all the kernel offers for it.
#pragma once

#include <string>

// The node's name under /dev ("bus/usb/001/002") of the USB device
// `busId` ("1-1") once its first interface is there and the node exists;
// false until then.
bool FindUsbfsNode(const std::string &busId, std::string *node);

// True once the kernel has removed the USB device `busId` and its node.
bool UsbDeviceGone(const std::string &busId, const std::string &node);
