/*
 * Exchanges whole uhid_event records with the kernel's uhid driver over one file descriptor.
 * OpenUhid supplies that descriptor, CreateUhidDevice has to succeed before there is a device to
 * serve, and DestroyUhidDevice removes the device but leaves the descriptor open for the caller to
 * close. The functions that send fill a zeroed record and hand it to WriteEvent, which leaves the
 * cause of a failure in errno.
 */
#include "tools/virtual_strip/uhid_device.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

bool WriteEvent(int uhid, const uhid_event &event) {
  ssize_t written;
  do
    written = write(uhid, &event, sizeof event);
  while (written < 0 && errno == EINTR);
  if (written < 0)
    return false;
  // A short write sets no errno, so EIO stands in and false still comes with a cause.
  if (static_cast<size_t>(written) != sizeof event) {
    errno = EIO;
    return false;
  }
  return true;
}

// Copies at most size - 1 bytes and adds no terminator to longer text, so the field must be zeroed
// beforehand, as CreateUhidDevice does.
void CopyText(uint8_t *field, size_t size, const char *text) {
  std::strncpy(reinterpret_cast<char *>(field), text, size - 1);
}

} // namespace

int OpenUhid() { return open("/dev/uhid", O_RDWR | O_CLOEXEC); }

bool CreateUhidDevice(int uhid, const UhidIdentity &identity,
                      const uint8_t *descriptor, size_t length) {
  uhid_event event;
  std::memset(&event, 0, sizeof event);
  // Checked before the copy below, which would otherwise run past rd_data.
  if (length > sizeof event.u.create2.rd_data) {
    errno = EINVAL;
    return false;
  }
  event.type = UHID_CREATE2;
  uhid_create2_req &create = event.u.create2;
  CopyText(create.name, sizeof create.name, identity.name);
  CopyText(create.phys, sizeof create.phys, identity.phys);
  CopyText(create.uniq, sizeof create.uniq, identity.uniq);
  create.rd_size = static_cast<uint16_t>(length);
  create.bus = BUS_USB;
  create.vendor = identity.vendorId;
  create.product = identity.productId;
  create.version = identity.version;
  std::memcpy(create.rd_data, descriptor, length);
  return WriteEvent(uhid, event);
}

bool ReadUhidEvent(int uhid, uhid_event *event) {
  // The kernel's events can be shorter than the record.
  std::memset(event, 0, sizeof *event);
  ssize_t got;
  do
    got = read(uhid, event, sizeof *event);
  while (got < 0 && errno == EINTR);
  if (got < 0)
    return false;
  // Without its whole type an event cannot be told apart; a read of 0 bytes ends here too.
  if (got < static_cast<ssize_t>(sizeof event->type)) {
    errno = EIO;
    return false;
  }
  return true;
}

bool SendGetReportReply(int uhid, uint32_t requestId, bool failed,
                        const uint8_t *data, size_t size) {
  uhid_event event;
  std::memset(&event, 0, sizeof event);
  event.type = UHID_GET_REPORT_REPLY;
  // The kernel pairs the reply with its waiting request by this number, so it must come from that
  // request's event.
  event.u.get_report_reply.id = requestId;
  event.u.get_report_reply.err = failed ? EIO : 0;
  if (!failed) {
    // Nothing is sent in this case, so the request is still unanswered when false comes back.
    if (size > sizeof event.u.get_report_reply.data) {
      errno = EINVAL;
      return false;
    }
    event.u.get_report_reply.size = static_cast<uint16_t>(size);
    std::memcpy(event.u.get_report_reply.data, data, size);
  }
  return WriteEvent(uhid, event);
}

bool SendSetReportReply(int uhid, uint32_t requestId, bool failed) {
  uhid_event event;
  std::memset(&event, 0, sizeof event);
  event.type = UHID_SET_REPORT_REPLY;
  event.u.set_report_reply.id = requestId;
  event.u.set_report_reply.err = failed ? EIO : 0;
  return WriteEvent(uhid, event);
}

void DestroyUhidDevice(int uhid) {
  uhid_event event;
  std::memset(&event, 0, sizeof event);
  event.type = UHID_DESTROY;
  WriteEvent(uhid, event);
}
