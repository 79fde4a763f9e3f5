// The kernel side of the virtual strip over USB: a port of vhci_hcd, the
// USB/IP virtual host controller, with a socket in place of the network.
#pragma once

#include <cstdint>
#include <string>

const uint32_t USB_SPEED_LOW_VALUE = 1; // the strip is a low-speed device

// The high-speed ("hs") ports that a vhci status file lists as free, in
// order. A low- or full-speed device needs one of those.
void FreeVhciPorts(const std::string &status, int *ports, int capacity,
                   int *count);

// The name in sysfs ("1-1") of the USB device that a vhci status file
// lists on `port` once it is enumerated; false while the port has none.
bool VhciBusIdOfPort(const std::string &status, int port, std::string *busId);

// The same from vhci_hcd's status files.
bool ReadVhciBusId(int port, std::string *busId);

// Plugs a device into a free port: a socketpair whose one end vhci_hcd takes
// over. Returns our end, or -1 with `error` saying why.
int AttachToVhci(uint32_t speed, int *port, std::string *error);
