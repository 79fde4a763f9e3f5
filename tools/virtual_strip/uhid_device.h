// The kernel side of the virtual strip: /dev/uhid and the hidraw node that
// the kernel makes for the device.
#pragma once

#include <linux/uhid.h>

#include <cstddef>
#include <cstdint>

struct UhidIdentity {
  uint16_t vendorId;
  uint16_t productId;
  uint16_t version;
  const char *name;
  const char *phys;
  const char *uniq;
};

// Opens /dev/uhid; -1 with errno set on failure.
int OpenUhid();

// Plugs the device in (UHID_CREATE2). False with errno set on failure.
bool CreateUhidDevice(int uhid, const UhidIdentity &identity,
                      const uint8_t *descriptor, size_t length);

// Reads one event; false with errno set when nothing could be read.
bool ReadUhidEvent(int uhid, uhid_event *event);

bool SendGetReportReply(int uhid, uint32_t requestId, bool failed,
                        const uint8_t *data, size_t size);
bool SendSetReportReply(int uhid, uint32_t requestId, bool failed);

// Unplugs the device (UHID_DESTROY).
void DestroyUhidDevice(int uhid);
