// The strip's USB/IP side against a fake vhci_hcd on the other end of a
// socketpair.
#include "tools/virtual_strip/usbip_device.h"
#include "tools/virtual_strip/usbip_session.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Writes big-endian, the byte order of USB/IP headers: 0x00010002 becomes 00 01 00 02. It
// overwrites in place, so the buffer must already reach at + 3.
void Put32(Bytes *bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    (*bytes)[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// The inverse of Put32. The casts come before the shifts because a plain byte would be promoted to
// a signed int, which a top byte of 0x80 or more would overflow.
uint32_t Get32(const Bytes &bytes, size_t at) {
  return static_cast<uint32_t>(bytes[at]) << 24 |
         static_cast<uint32_t>(bytes[at + 1]) << 16 |
         static_cast<uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
}

// What vhci_hcd sends: a CMD_SUBMIT (OUT data after the header) or a
// CMD_UNLINK.
Bytes Submit(uint32_t seqnum, uint32_t direction, uint32_t endpoint,
             const Bytes &setup, const Bytes &out = {}, uint32_t inLength = 0) {
  // Zero-filled, so the fields not set below, such as the packet count at 32, are sent as 0.
  Bytes message(USBIP_HEADER_SIZE, 0);
  Put32(&message, 0, USBIP_CMD_SUBMIT);
  Put32(&message, 4, seqnum);
  // Bus number in the upper half, device number in the lower: bus 1, device 2.
  Put32(&message, 8, 0x00010002);
  Put32(&message, 12, direction);
  Put32(&message, 16, endpoint);
  Put32(&message, 20, direction == 1 ? 0x200 : 0);
  // For IN this is the size of the host's buffer and no data follows; for OUT it is the number of
  // bytes appended after the header, and the two must agree or the reader loses its place in the
  // stream.
  Put32(&message, 24, direction == 1 ? inLength : out.size());
  // The setup field holds eight bytes. Interrupt transfers pass an empty setup and leave it at 0.
  for (size_t i = 0; i < setup.size() && i < 8; ++i)
    message[40 + i] = setup[i];
  message.insert(message.end(), out.begin(), out.end());
  return message;
}

Bytes Unlink(uint32_t seqnum, uint32_t victim) {
  Bytes message(USBIP_HEADER_SIZE, 0);
  Put32(&message, 0, USBIP_CMD_UNLINK);
  Put32(&message, 4, seqnum);
  Put32(&message, 8, 0x00010002);
  // The sequence number of the transfer to cancel. The unlink has one of its own at offset 4, and
  // its reply carries that one.
  Put32(&message, 20, victim);
  return message;
}

struct Reply {
  uint32_t command;
  uint32_t seqnum;
  // 0 or a negative errno value, sent as 32 bits and turned back into a signed number by
  // ReadReply.
  int32_t status;
  uint32_t actualLength;
  Bytes data;
};

// Reads one reply as vhci_hcd would: IN data follows only when `in`.
bool ReadReply(int fd, bool in, Reply *reply) {
  // Blocks until a whole header has arrived. The caller has to say whether data follows, because
  // the reply's direction field is 0 and an OUT reply reports a length without carrying any bytes.
  Bytes header(USBIP_HEADER_SIZE);
  if (ReadFully(fd, header.data(), header.size()) !=
      static_cast<ssize_t>(header.size()))
    return false;
  reply->command = Get32(header, 0);
  reply->seqnum = Get32(header, 4);
  reply->status = static_cast<int32_t>(Get32(header, 20));
  reply->actualLength = Get32(header, 24);
  // A device's reply leaves devid, direction, endpoint and the rest 0.
  for (size_t at : {8, 12, 16, 28, 32, 36, 40, 44})
    EXPECT_EQ(Get32(header, at), 0u) << "offset " << at;
  reply->data.assign(in ? reply->actualLength : 0, 0);
  return ReadFully(fd, reply->data.data(), reply->data.size()) ==
         static_cast<ssize_t>(reply->data.size());
}

// True only when the stream is open and empty: at its end recv returns 0, which doesn't count. A
// byte that is there gets consumed, so a false result spoils later reads.
bool Nothing(int fd) {
  uint8_t byte;
  return recv(fd, &byte, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN;
}

// Both ends of one connection. `options` and `endpoint` must be set before Open, which builds the
// state and the descriptors from them. The test owns `kernel`, and CloseUsbipSession deals with
// the session's end.
struct Fixture {
  int kernel = -1;
  bool endpoint = true;
  StripOptions options;
  StripState state;
  UsbipSession session;
};

void Open(Fixture *f) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  f->session.socket = pair[0];
  f->kernel = pair[1];
  InitializeStrip(f->options, &f->state);
  f->session.strip.identity.interruptEndpoint = f->endpoint;
  // The descriptor comes first, since its size is what the identity announces in the next
  // statement.
  f->session.strip.reportDescriptor = StripDescriptor(f->options);
  f->session.strip.identity.reportDescriptorLength =
      f->session.strip.reportDescriptor.size();
}

void Close(Fixture *f) {
  // Some tests close the session themselves to see the unplug, so this relies on a closed session
  // having a negative socket.
  if (f->session.socket >= 0)
    CloseUsbipSession(&f->session);
  close(f->kernel);
}

// Sends `message` and has the strip read and answer it.
UsbipAnswer Exchange(Fixture *f, const Bytes &message) {
  // Both ends run on one thread, which works because these small messages fit into the socket's
  // buffer. SendUsbipAnswer is called for pending transfers too, where it succeeds without writing
  // anything.
  UsbipAnswer answer;
  EXPECT_TRUE(WriteFully(f->kernel, message.data(), message.size()));
  EXPECT_EQ(ReceiveUsbipCommand(f->options, &f->state, &f->session, &answer),
            UsbipRead::Command);
  EXPECT_TRUE(SendUsbipAnswer(f->session, answer));
  return answer;
}

const Bytes GET_DEVICE = {0x80, 6, 0, 1, 0, 0, 18, 0};
// Setup packets as sent, low byte first: 3, 3 is wValue 0x0303, with the report ID before the
// feature type. The final 2, 0 is wLength, the ID and one value byte.
const Bytes GET_REPORT_3 = {0xA1, 1, 3, 3, 0, 0, 2, 0};
const Bytes GET_REPORT_6 = {0xA1, 1, 6, 3, 0, 0, 2, 0};
const Bytes GET_REPORT_9 = {0xA1, 1, 9, 3, 0, 0, 2, 0};
const Bytes SET_REPORT_3 = {0x21, 9, 3, 3, 0, 0, 2, 0};

TEST(UsbipSession, AnswersEachTransferAsAUsbDevice) {
  Fixture f;
  f.options.fail[9] = true;
  Open(&f);
  const Bytes device = UsbDeviceDescriptor(f.session.strip.identity);
  struct Case {
    const char *name;
    Bytes message;
    bool in;
    int32_t status;
    uint32_t actualLength;
    Bytes data;
  };
  // The cases share one session and run in order: the second read of report 3 returns the 3
  // written by the case before it.
  const Case cases[] = {
      {"device descriptor", Submit(1, 1, 0, GET_DEVICE, {}, 18), true, 0, 18,
       device},
      // The host's buffer bounds the reply, whatever wLength says.
      {"descriptor into 8 bytes", Submit(2, 1, 0, GET_DEVICE, {}, 8), true, 0,
       8, Bytes(device.begin(), device.begin() + 8)},
      {"get report 3",
       Submit(3, 1, 0, GET_REPORT_3, {}, 2),
       true,
       0,
       2,
       {3, 0}},
      // OUT: the length taken comes back, no data.
      {"set report 3", Submit(4, 0, 0, SET_REPORT_3, {3, 3}), false, 0, 2, {}},
      {"get report 3 again",
       Submit(5, 1, 0, GET_REPORT_3, {}, 2),
       true,
       0,
       2,
       {3, 3}},
      {"stall", Submit(6, 1, 0, GET_REPORT_9, {}, 2), true, -EPIPE, 0, {}},
      {"no endpoint 2", Submit(7, 0, 2, {}, {1, 2}), false, -EPIPE, 0, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Exchange(&f, c.message);
    Reply reply;
    ASSERT_TRUE(ReadReply(f.kernel, c.in, &reply));
    EXPECT_EQ(reply.command, USBIP_RET_SUBMIT);
    // The reply has to repeat the sequence number, the only thing that ties it to its request.
    EXPECT_EQ(reply.seqnum, Get32(c.message, 4));
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.actualLength, c.actualLength);
    EXPECT_EQ(reply.data, c.data);
    // Exactly one reply per transfer, with no stray bytes, such as data after an OUT reply.
    EXPECT_TRUE(Nothing(f.kernel));
  }
  Close(&f);
}

// A muted request and the interrupt endpoint stay pending until the kernel
// unlinks them; the unplug fails a pending control transfer.
TEST(UsbipSession, PendingTransfersAreUnlinkedOrFailedAtTheUnplug) {
  Fixture f;
  f.options.mute[6] = true;
  Open(&f);
  // The first interrupt transfer counts as an open, so the counts change; the second joins it and
  // changes nothing, which leaves openCount at 1. Muted reads are counted when they arrive,
  // although no reply goes out.
  EXPECT_TRUE(Exchange(&f, Submit(10, 1, 1, {}, {}, 8)).countsChanged);
  EXPECT_FALSE(Exchange(&f, Submit(11, 1, 1, {}, {}, 8)).countsChanged);
  EXPECT_TRUE(
      Exchange(&f, Submit(12, 1, 0, GET_REPORT_6, {}, 2)).countsChanged);
  EXPECT_TRUE(
      Exchange(&f, Submit(13, 1, 0, GET_REPORT_6, {}, 2)).countsChanged);
  EXPECT_TRUE(Nothing(f.kernel));
  EXPECT_EQ(f.state.openCount, 1u);
  EXPECT_EQ(f.state.getCounts[6], 2u);

  struct Case {
    uint32_t seqnum;
    uint32_t victim;
    int32_t status;
  };
  // The status says whether the unlink came in time: -ECONNRESET when the transfer was still
  // pending, 0 when there was nothing left to cancel. Unlinking 12 twice shows both.
  const Case unlinks[] = {
      {20, 12, -ECONNRESET}, // the muted request, after the kernel's timeout
      {21, 12, 0},           // gone already
      {22, 10, -ECONNRESET}, // the node closed: the interrupt transfer
      {23, 99, 0},           // never seen
  };
  for (const Case &c : unlinks) {
    SCOPED_TRACE(c.seqnum);
    Exchange(&f, Unlink(c.seqnum, c.victim));
    Reply reply;
    // The cancelled transfer gets no reply of its own; one would turn up here or in the next read
    // in place of the expected message.
    ASSERT_TRUE(ReadReply(f.kernel, false, &reply));
    EXPECT_EQ(reply.command, USBIP_RET_UNLINK);
    EXPECT_EQ(reply.seqnum, c.seqnum);
    EXPECT_EQ(reply.status, c.status);
  }
  // Pending: the interrupt transfer 11 and the muted request 13.
  CloseUsbipSession(&f.session);
  Reply reply;
  ASSERT_TRUE(ReadReply(f.kernel, true, &reply));
  EXPECT_EQ(reply.seqnum, 13u);
  EXPECT_EQ(reply.status, -EPROTO);
  EXPECT_EQ(reply.actualLength, 0u);
  uint8_t byte;
  // A result of 0 is the end of the stream, so interrupt transfer 11 was dropped without a reply,
  // unlike control transfer 13.
  EXPECT_EQ(ReadFully(f.kernel, &byte, 1), 0); // then the end
  Close(&f);
}

// As the real strip: the interface has no endpoint besides endpoint 0, so
// nothing is ever pending on one and the device never sees an open; a read
// that completes empty is a success of 0 bytes.
TEST(UsbipSession, WithoutAnEndpointOnlyTheControlPipeAnswers) {
  Fixture f;
  f.endpoint = false;
  f.options.emptyReads = 1;
  Open(&f);
  struct Case {
    const char *name;
    Bytes message;
    int32_t status;
    Bytes data;
  };
  // The empty read and the refused transfer both carry no data and differ only in status, 0
  // against -EPIPE. Just the first read is empty, so the next one returns {3, 0}.
  const Case cases[] = {
      {"interrupt IN", Submit(1, 1, 1, {}, {}, 8), -EPIPE, {}},
      {"empty read", Submit(2, 1, 0, GET_REPORT_3, {}, 2), 0, {}},
      {"read", Submit(3, 1, 0, GET_REPORT_3, {}, 2), 0, {3, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Exchange(&f, c.message);
    Reply reply;
    ASSERT_TRUE(ReadReply(f.kernel, true, &reply));
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.data, c.data);
  }
  EXPECT_EQ(f.state.openCount, 0u);
  EXPECT_TRUE(f.session.pending.empty());
  Close(&f);
}

TEST(UsbipSession, VanishLeavesTheRequestForTheUnplug) {
  Fixture f;
  f.options.vanishAfterRead = true;
  Open(&f);
  EXPECT_FALSE(Exchange(&f, Submit(1, 1, 0, GET_REPORT_3, {}, 2)).vanish);
  Reply reply;
  // The first reply has to be taken off the stream, or the check for silence below would find it.
  ASSERT_TRUE(ReadReply(f.kernel, true, &reply));
  // Nothing is sent for the request that meets the vanishing. It stays pending, and closing the
  // session then fails it with -EPROTO, as an unplugged device would.
  EXPECT_TRUE(Exchange(&f, Submit(2, 0, 0, SET_REPORT_3, {3, 3})).vanish);
  EXPECT_TRUE(Nothing(f.kernel));
  CloseUsbipSession(&f.session);
  ASSERT_TRUE(ReadReply(f.kernel, false, &reply));
  EXPECT_EQ(reply.seqnum, 2u);
  EXPECT_EQ(reply.status, -EPROTO);
  Close(&f);
}

// Headers whose lengths or fields the strip must not act on.
TEST(UsbipWire, RefusesMalformedHeaders) {
  struct Case {
    const char *name;
    size_t offset;
    uint32_t value;
  };
  // Each case overwrites one field of an otherwise valid header, so that field alone can be the
  // reason for the refusal. Endpoints go up to 15, and 0x10000 is the first length refused: 0xFFFF
  // is accepted further down.
  const Case cases[] = {
      {"a reply's command", 0, USBIP_RET_SUBMIT},
      {"unknown command", 0, 7},
      {"direction 2", 12, 2},
      {"endpoint 16", 16, 16},
      {"transfer of 64 KiB", 24, 0x10000},
      {"transfer of 4 GiB - 1", 24, 0xFFFFFFFF},
      {"isochronous packets", 32, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes header = Submit(1, 1, 0, GET_DEVICE, {}, 18);
    Put32(&header, c.offset, c.value);
    UsbipCommand command;
    EXPECT_FALSE(DecodeUsbipCommand(header.data(), &command));
  }
  // Four different bytes, so that a wrong byte order in decoding can't go unnoticed.
  Bytes header = Submit(0x01020304, 1, 1, GET_DEVICE, {}, 0xFFFF);
  Put32(&header, 32, 0xFFFFFFFF); // what some senders put for "no packets"
  UsbipCommand command;
  ASSERT_TRUE(DecodeUsbipCommand(header.data(), &command));
  EXPECT_EQ(command.seqnum, 0x01020304u);
  EXPECT_EQ(command.devid, 0x00010002u);
  EXPECT_EQ(command.endpoint, 1u);
  EXPECT_EQ(command.transferLength, 0xFFFFu);
  EXPECT_EQ(Bytes(command.setup, command.setup + 8), GET_DEVICE);
}

// The stream carries messages in pieces of any size; one ending inside a
// message is broken, one ending between messages closed.
TEST(UsbipWire, ReadsMessagesAcrossPiecesAndEnds) {
  Bytes message = Submit(5, 0, 0, SET_REPORT_3, {3, 3});
  struct Case {
    const char *name;
    // For the last case this is the full header and one of its two data bytes.
    size_t sent; // bytes before the kernel's end closes
    UsbipRead read;
  };
  const Case cases[] = {
      {"whole, in pieces", message.size(), UsbipRead::Command},
      {"nothing", 0, UsbipRead::Closed},
      {"inside the header", 20, UsbipRead::Broken},
      {"inside the data", USBIP_HEADER_SIZE + 1, UsbipRead::Broken},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    // Pieces of 7 bytes with pauses between them split the header over several reads; 20 bytes go
    // out as 7, 7 and 6. Closing the end afterwards is what lets the reader see a cut-off message
    // instead of waiting for more.
    std::thread kernel([&message, &c, &pair] {
      for (size_t at = 0; at < c.sent; at += 7) {
        size_t piece = std::min<size_t>(7, c.sent - at);
        WriteFully(pair[1], message.data() + at, piece);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      close(pair[1]);
    });
    UsbipCommand command;
    Bytes out;
    EXPECT_EQ(ReadUsbipCommand(pair[0], &command, &out), c.read);
    // The thread holds references to this iteration's variables and still writes to the pair, so
    // it must finish before either goes away.
    kernel.join();
    if (c.read == UsbipRead::Command) {
      EXPECT_EQ(command.seqnum, 5u);
      EXPECT_EQ(out, (Bytes{3, 3}));
    }
    close(pair[0]);
  }
}

TEST(VhciStatus, ListsTheFreeHighSpeedPorts) {
  // Free means state 004. The ss row has that state too but is a SuperSpeed port, and the hs rows
  // with 005 and 006 are taken, which leaves ports 1 and 2.
  const std::string status = "hub port sta spd dev      sockfd local_busid\n"
                             "hs  0000 006 001 00010002 000005 1-1\n"
                             "hs  0001 004 000 00000000 000000 0-0\n"
                             "hs  0002 004 000 00000000 000000 0-0\n"
                             "ss  0015 004 000 00000000 000000 0-0\n"
                             "hs  0003 005 001 00010002 000005 1-4\n";
  int ports[8];
  int count = 0;
  FreeVhciPorts(status, ports, 8, &count);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(ports[0], 1);
  EXPECT_EQ(ports[1], 2);
  // The limit bounds the count as well as the array, so two free ports are reported as one. Empty
  // text then sets the count back to 0 instead of leaving the old value.
  FreeVhciPorts(status, ports, 1, &count);
  EXPECT_EQ(count, 1);
  FreeVhciPorts("", ports, 8, &count);
  EXPECT_EQ(count, 0);
}

// The strip without an endpoint has no hidraw node and no serial: it finds
// its own USB device by the port it was plugged into.
TEST(VhciStatus, NamesTheDeviceOnAPort) {
  // A port yields a name only in state 006 and with a real bus ID: port 1 still shows 0-0, and
  // port 3 has a name but state 005. Port numbers are decimal despite the leading zeros, so 0012
  // is port 12.
  const std::string status = "hub port sta spd dev      sockfd local_busid\n"
                             "hs  0000 006 001 00010002 000005 1-1\n"
                             "hs  0001 006 001 00010003 000007 0-0\n"
                             "hs  0002 004 000 00000000 000000 0-0\n"
                             "hs  0003 005 001 00010002 000005 1-4\n"
                             "hs  0012 006 001 0001000e 000009 1-13\n";
  const struct {
    int port;
    bool found;
    const char *busId;
  } cases[] = {{0, true, "1-1"}, {1, false, ""},     {2, false, ""},
               {3, false, ""},   {12, true, "1-13"}, {7, false, ""}};
  for (const auto &c : cases) {
    // A failed lookup must leave the caller's string alone, which an initially empty string could
    // not show.
    std::string busId = "unchanged";
    EXPECT_EQ(VhciBusIdOfPort(status, c.port, &busId), c.found) << c.port;
    EXPECT_EQ(busId, c.found ? c.busId : "unchanged") << c.port;
  }
}

} // namespace
