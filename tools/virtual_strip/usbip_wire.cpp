/*
 * Converts USB/IP messages between bytes and structs and moves them over a stream socket. Reading
 * fetches a fixed-size header, decodes and bounds-checks it, and only then reads the OUT data
 * whose length it gave. Replies are built in one buffer and written whole. A short or failed
 * transfer leaves the stream at an unknown place in a message, so the caller cannot go on with
 * that connection.
 */
#include "tools/virtual_strip/usbip_wire.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

// The bytes are widened before the shift, because a top byte of 0x80 or more would overflow a
// signed int. For example 00 00 01 02 gives 258.
uint32_t Get32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

void Put32(uint8_t *p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value >> 24);
  p[1] = static_cast<uint8_t>(value >> 16);
  p[2] = static_cast<uint8_t>(value >> 8);
  p[3] = static_cast<uint8_t>(value);
}

void EncodeReply(uint32_t command, uint32_t seqnum, int32_t status,
                 uint32_t actualLength, uint8_t *header) {
  // Clears the fields that are not set below, so no stack bytes reach the socket. A negative
  // status goes out in two's complement: -32 becomes FF FF FF E0.
  std::memset(header, 0, USBIP_HEADER_SIZE);
  Put32(header, command);
  Put32(header + 4, seqnum);
  // devid, direction and endpoint stay 0 in a device's reply.
  Put32(header + 20, static_cast<uint32_t>(status));
  Put32(header + 24, actualLength);
}

} // namespace

ssize_t ReadFully(int fd, uint8_t *buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t got = read(fd, buffer + done, size - done);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      return -1;
    // End of the stream: the caller gets the bytes so far, and tells a clean end (0) from a cut
    // message (fewer than it asked for).
    if (got == 0)
      break;
    done += static_cast<size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

bool WriteFully(int fd, const uint8_t *buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    // A closed peer gives EPIPE here, not a SIGPIPE that ends the program.
    ssize_t put = send(fd, buffer + done, size - done, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR)
      continue;
    if (put < 0)
      return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

bool DecodeUsbipCommand(const uint8_t header[USBIP_HEADER_SIZE],
                        UsbipCommand *command) {
  *command = UsbipCommand();
  command->command = Get32(header);
  command->seqnum = Get32(header + 4);
  command->devid = Get32(header + 8);
  command->direction = Get32(header + 12);
  command->endpoint = Get32(header + 16);
  // An unlink uses the bytes from offset 20 for the number of the transfer to cancel, so it
  // returns before the submit fields are read from the same place. Its direction and endpoint are
  // not checked.
  if (command->command == USBIP_CMD_UNLINK) {
    command->unlinkSeqnum = Get32(header + 20);
    return true;
  }
  if (command->command != USBIP_CMD_SUBMIT || command->direction > 1 ||
      command->endpoint > 15)
    return false;
  command->transferFlags = Get32(header + 20);
  command->transferLength = Get32(header + 24);
  // The word at offset 28, the isochronous start frame, is skipped as unused.
  command->numberOfPackets = Get32(header + 32);
  std::memcpy(command->setup, header + 40, 8);
  // No isochronous endpoint here: packet descriptors would follow the data.
  return command->transferLength <= USBIP_MAX_TRANSFER &&
         (command->numberOfPackets == 0 ||
          command->numberOfPackets == 0xFFFFFFFF);
}

UsbipRead ReadUsbipCommand(int fd, UsbipCommand *command,
                           std::vector<uint8_t> *out) {
  uint8_t header[USBIP_HEADER_SIZE];
  // The buffer is reused between commands; without this an IN transfer would still see the data of
  // an earlier OUT one.
  out->clear();
  ssize_t got = ReadFully(fd, header, sizeof header);
  if (got == 0)
    return UsbipRead::Closed;
  if (got != static_cast<ssize_t>(sizeof header)) {
    // A short read is no system error and leaves errno as it was, so it is set here for the
    // caller's message.
    if (got >= 0)
      errno = EPROTO;
    return UsbipRead::Broken;
  }
  if (!DecodeUsbipCommand(header, command)) {
    errno = EPROTO;
    return UsbipRead::Broken;
  }
  if (command->command != USBIP_CMD_SUBMIT || command->direction != 0 ||
      command->transferLength == 0)
    return UsbipRead::Command;
  // The decoder has limited the length to 65535, so a bad header cannot cause a huge allocation.
  out->resize(command->transferLength);
  got = ReadFully(fd, out->data(), out->size());
  if (got != static_cast<ssize_t>(out->size())) {
    if (got >= 0)
      errno = EPROTO;
    return UsbipRead::Broken;
  }
  return UsbipRead::Command;
}

void EncodeRetSubmit(uint32_t seqnum, int32_t status, uint32_t actualLength,
                     uint8_t header[USBIP_HEADER_SIZE]) {
  EncodeReply(USBIP_RET_SUBMIT, seqnum, status, actualLength, header);
}

void EncodeRetUnlink(uint32_t seqnum, int32_t status,
                     uint8_t header[USBIP_HEADER_SIZE]) {
  EncodeReply(USBIP_RET_UNLINK, seqnum, status, 0, header);
}

bool SendRetSubmit(int fd, uint32_t seqnum, int32_t status,
                   uint32_t actualLength, const uint8_t *inData) {
  // An OUT reply reports the bytes taken in actualLength but carries none, so the message length
  // follows from inData and not from actualLength alone.
  size_t length = inData != nullptr ? actualLength : 0;
  // A 32-bit size_t cannot hold the header and every uint32_t length.
  if (length > SIZE_MAX - USBIP_HEADER_SIZE)
    return false;
  // One write per message keeps the header and its data together.
  std::vector<uint8_t> message(USBIP_HEADER_SIZE + length);
  EncodeRetSubmit(seqnum, status, actualLength, message.data());
  if (length != 0)
    std::memcpy(message.data() + USBIP_HEADER_SIZE, inData, length);
  return WriteFully(fd, message.data(), message.size());
}

bool SendRetUnlink(int fd, uint32_t seqnum, int32_t status) {
  uint8_t header[USBIP_HEADER_SIZE];
  EncodeRetUnlink(seqnum, status, header);
  return WriteFully(fd, header, sizeof header);
}
