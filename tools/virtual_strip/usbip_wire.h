// The USB/IP messages between vhci_hcd and the device: 48-byte big-endian
// headers, OUT data after a CMD_SUBMIT, IN data after a RET_SUBMIT.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <vector>

const uint32_t USBIP_CMD_SUBMIT = 1;
const uint32_t USBIP_CMD_UNLINK = 2;
const uint32_t USBIP_RET_SUBMIT = 3;
const uint32_t USBIP_RET_UNLINK = 4;
const size_t USBIP_HEADER_SIZE = 48;
// A control transfer's wLength is 16 bits; no endpoint of ours takes more.
const uint32_t USBIP_MAX_TRANSFER = 0xFFFF;

struct UsbipCommand {
  uint32_t command = 0;
  uint32_t seqnum = 0;
  uint32_t devid = 0;
  uint32_t direction = 0; // 0 OUT, 1 IN
  uint32_t endpoint = 0;
  // CMD_SUBMIT
  uint32_t transferFlags = 0;
  uint32_t transferLength = 0;
  uint32_t numberOfPackets = 0;
  uint8_t setup[8] = {};
  // CMD_UNLINK
  uint32_t unlinkSeqnum = 0;
};

enum class UsbipRead { Command, Closed, Broken };

// Decodes a header; false when it is no command a device can be sent or its
// lengths are out of bounds.
bool DecodeUsbipCommand(const uint8_t header[USBIP_HEADER_SIZE],
                        UsbipCommand *command);

// Reads one command and, for an OUT submit, its data into `out`. Closed: the
// kernel closed the connection between messages; Broken (errno set): a read
// failed, the stream ended inside a message or the message is malformed.
UsbipRead ReadUsbipCommand(int fd, UsbipCommand *command,
                           std::vector<uint8_t> *out);

void EncodeRetSubmit(uint32_t seqnum, int32_t status, uint32_t actualLength,
                     uint8_t header[USBIP_HEADER_SIZE]);
void EncodeRetUnlink(uint32_t seqnum, int32_t status,
                     uint8_t header[USBIP_HEADER_SIZE]);

// Writes a RET_SUBMIT; `inData` holds the actualLength bytes of an IN
// transfer, nullptr for an OUT one. False with errno set.
bool SendRetSubmit(int fd, uint32_t seqnum, int32_t status,
                   uint32_t actualLength, const uint8_t *inData);
bool SendRetUnlink(int fd, uint32_t seqnum, int32_t status);

// Whole-buffer reads and writes across partial transfers and EINTR. A read
// returns the bytes read: fewer than `size` at the end of the stream, -1
// on an error.
ssize_t ReadFully(int fd, uint8_t *buffer, size_t size);
bool WriteFully(int fd, const uint8_t *buffer, size_t size);
