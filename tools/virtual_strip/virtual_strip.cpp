// virtual_strip: a virtual USB outlet strip over Linux uhid or as a USB
// device on vhci_hcd, for trying the tool and scripts without the hardware,
// and for the end-to-end tests.
#include "tools/virtual_strip/hidraw_node.h"
#include "tools/virtual_strip/strip_options.h"
#include "tools/virtual_strip/strip_reports.h"
#include "tools/virtual_strip/uhid_device.h"
#include "tools/virtual_strip/usbfs_node.h"
#include "tools/virtual_strip/usbip_device.h"
#include "tools/virtual_strip/usbip_session.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// How long Serve waits for the device node before it gives up with exit code 1.
const int NODE_WAIT_MS = 10000;
const int NODE_POLL_MS = 5;
// How long Serve lets a set vanishArmed stand before it unplugs the strip itself, in case no later
// request does.
const int VANISH_GRACE_MS = 1000;
// Upper limit for the wait in UnplugUsb, so a node that stays cannot hang the exit.
const int NODE_GONE_WAIT_MS = 3000;
// usbhid refuses an interface without an endpoint at once, with no request
// the strip could see: the node is announced once the interface has been
// there this long.
const int PROBE_SETTLE_MS = 50;

// Everything one run shares between the event loop and its handlers. main fills in the options and
// the transport flags, RunStrip the identity and the device. Only one of uhid and usb.socket is
// opened; a descriptor of -1 is not open, and main closes what is left open at the end.
struct StripRun {
  StripOptions options;
  StripState state;
  bool overUsb = false;
  bool usbfs = false; // over USB without an endpoint: no hidraw node
  int uhid = -1;
  UsbipSession usb;
  int port = -1; // of vhci_hcd
  long long attachedMs = 0;
  int signals = -1;
  std::string uniq;
  std::vector<std::string> staleDevices; // ours from an earlier run
  std::string node;                      // under /dev; empty until it exists
  std::string busId; // over USB: the device's name in sysfs, once known
  // Time of the first sighting of the usbfs node, -1 before it; PROBE_SETTLE_MS is measured from
  // here.
  long long interfaceSeenMs = -1;
  bool started = false; // uhid: a driver started it; USB: configured
  bool done = false;
  int exitCode = 0;
};

// Stops at the maximum instead of wrapping to 0, which would read as no events at all.
void Saturate(uint32_t *count) {
  if (*count != UINT32_MAX)
    ++*count;
}

// The monotonic clock keeps the deadlines in place when the system time is changed. 12 s and
// 345678901 ns give 12345.
long long NowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

// Replaces the file as a whole so that a reader never sees half of it.
bool WriteFileAtomically(const std::string &path, const std::string &text) {
  std::string temporary = path + ".tmp";
  FILE *file = std::fopen(temporary.c_str(), "we");
  if (file == nullptr)
    return false;
  bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // fclose comes first in the condition so that the file is closed even after a short write. It
  // also flushes the buffer, so a full disk may show up only here.
  written = std::fclose(file) == 0 && written;
  // The temporary file lies beside the target, on the same file system as a rename needs. A
  // failure removes it and leaves the old file as it was.
  if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

// Without a counts path there is nothing to do. A failed write is only reported: the strip goes on
// serving.
void SaveCounts(const StripRun &run) {
  if (run.options.countsPath.empty())
    return;
  if (!WriteFileAtomically(run.options.countsPath,
                           FormatStripCounts(run.state)))
    std::fprintf(stderr, "virtual_strip: cannot write %s: %s\n",
                 run.options.countsPath.c_str(), std::strerror(errno));
}

void PrintCounts(const StripRun &run) {
  std::fputs(FormatStripCounts(run.state).c_str(), stdout);
  std::fflush(stdout);
}

// Without a hidraw node yet there is nothing to wait for, so an empty name counts as gone and an
// early unplug returns at once.
bool NodeGone(const StripRun &run) {
  if (run.usbfs)
    return UsbDeviceGone(run.busId, run.node);
  return run.node.empty() ||
         access(("/sys/class/hidraw/" + run.node).c_str(), F_OK) != 0;
}

void UnplugUsb(StripRun *run) {
  CloseUsbipSession(&run->usb);
  // The hub takes the device away a moment later; once the strip has
  // exited, its node is gone, as after uhid's synchronous destroy.
  long long until = NowMs() + NODE_GONE_WAIT_MS;
  while (!NodeGone(*run) && NowMs() < until)
    usleep(NODE_POLL_MS * 1000);
}

// Only removes the device. Unlike Unplug it does not set done, so the error paths in Serve that
// call it return their own exit code.
void Detach(StripRun *run) {
  if (run->overUsb)
    UnplugUsb(run);
  else
    DestroyUhidDevice(run->uhid);
}

// Ends the run: Serve leaves its loop once done is set. exitCode is left alone, so a planned
// unplug exits with 0.
void Unplug(StripRun *run, const char *why) {
  Detach(run);
  std::printf("virtual_strip: unplugged (%s)\n", why);
  run->done = true;
}

// The model decides between data, an error reply, silence and an unplug. Silence leaves the
// request waiting in the kernel; an unplug also sends no reply, as the device goes away under the
// reader.
void HandleGetReport(StripRun *run, const uhid_get_report_req &request) {
  uint8_t reply[STRIP_REPLY_CAPACITY];
  size_t size = 0;
  StripAnswer answer =
      AnswerGetReport(run->options, &run->state, request.rnum,
                      request.rtype == UHID_FEATURE_REPORT, reply, &size);
  // Counted before the answer: whoever reads the file after the answer sees
  // this request in it.
  SaveCounts(*run);
  if (answer == StripAnswer::Vanish)
    Unplug(run, "vanished after the read");
  else if (answer != StripAnswer::NoReply &&
           !SendGetReportReply(run->uhid, request.id,
                               answer == StripAnswer::ReplyError, reply, size))
    std::fprintf(stderr, "virtual_strip: cannot answer a read: %s\n",
                 std::strerror(errno));
}

void HandleSetReport(StripRun *run, const uhid_set_report_req &request) {
  // The size comes from the event, so it is limited to the array that holds the data before the
  // model reads that many bytes.
  size_t size = request.size;
  if (size > sizeof request.data)
    size = sizeof request.data;
  StripAnswer answer =
      AnswerSetReport(run->options, &run->state, request.rnum,
                      request.rtype == UHID_FEATURE_REPORT, request.data, size);
  SaveCounts(*run);
  if (answer == StripAnswer::Vanish)
    Unplug(run, "vanished after the read");
  else if (answer != StripAnswer::NoReply &&
           !SendSetReportReply(run->uhid, request.id,
                               answer == StripAnswer::ReplyError))
    std::fprintf(stderr, "virtual_strip: cannot answer a write: %s\n",
                 std::strerror(errno));
}

// Handles a single event per call, as Serve and DrainDeviceEvents poll again before the next one.
// A failed read ends the run with exit code 1.
void HandleUhidEvent(StripRun *run) {
  uhid_event event;
  if (!ReadUhidEvent(run->uhid, &event)) {
    std::fprintf(stderr, "virtual_strip: reading /dev/uhid: %s\n",
                 std::strerror(errno));
    run->done = true;
    run->exitCode = 1;
    return;
  }
  switch (event.type) {
  case UHID_START:
    run->started = true;
    break;
  case UHID_OPEN:
    Saturate(&run->state.openCount);
    SaveCounts(*run);
    break;
  case UHID_GET_REPORT:
    HandleGetReport(run, event.u.get_report);
    break;
  case UHID_SET_REPORT:
    HandleSetReport(run, event.u.set_report);
    break;
  // Output reports are only counted: uhid expects no reply to them, unlike to the get and set
  // requests above.
  case UHID_OUTPUT:
    CountOutputReport(&run->state);
    SaveCounts(*run);
    break;
  default: // close, stop
    break;
  }
}

// The USB counterpart of HandleUhidEvent, also one command per call. The order is decide, save the
// counts, answer, then unplug if the answer asks for it. Closed and Broken both end the run with
// exit code 1, since the connection cannot be used any more.
void HandleUsbipCommand(StripRun *run) {
  UsbipAnswer answer;
  switch (ReceiveUsbipCommand(run->options, &run->state, &run->usb, &answer)) {
  case UsbipRead::Command:
    break;
  case UsbipRead::Closed:
    std::fprintf(stderr, "virtual_strip: vhci_hcd dropped the device\n");
    run->done = true;
    run->exitCode = 1;
    return;
  case UsbipRead::Broken:
    std::fprintf(stderr, "virtual_strip: reading from vhci_hcd: %s\n",
                 std::strerror(errno));
    run->done = true;
    run->exitCode = 1;
    return;
  }
  // A configuration other than 0 means that the host has configured the device. The flag is never
  // taken back, so it tells whether that happened at least once.
  if (run->usb.strip.configuration != 0)
    run->started = true;
  // Counted before the answer, as over uhid.
  if (answer.countsChanged)
    SaveCounts(*run);
  if (!SendUsbipAnswer(run->usb, answer))
    std::fprintf(stderr, "virtual_strip: cannot answer vhci_hcd: %s\n",
                 std::strerror(errno));
  // The answer sent above was of kind None and wrote nothing; the transfer is still pending, and
  // the unplug fails it with -EPROTO.
  if (answer.vanish)
    Unplug(run, "vanished after the read");
}

int DeviceFd(const StripRun &run) {
  return run.overUsb ? run.usb.socket : run.uhid;
}

void HandleDeviceEvent(StripRun *run) {
  if (run->overUsb)
    HandleUsbipCommand(run);
  else
    HandleUhidEvent(run);
}

// Handles what the kernel has queued already: whatever a finished client
// did is then in the counts.
void DrainDeviceEvents(StripRun *run) {
  // A timeout of 0 only looks at what is there and never waits. The loop also tests done, because
  // a handled event may unplug the strip and close the descriptor.
  pollfd fd = {DeviceFd(*run), POLLIN, 0};
  while (!run->done && poll(&fd, 1, 0) > 0 && (fd.revents & POLLIN))
    HandleDeviceEvent(run);
}

void HandleSignal(StripRun *run) {
  signalfd_siginfo info;
  // A failed read gives -1, which differs from the size as well, so info is used only when it was
  // filled completely.
  if (read(run->signals, &info, sizeof info) != sizeof info)
    return;
  if (info.ssi_signo == SIGUSR1) {
    DrainDeviceEvents(run);
    SaveCounts(*run);
    PrintCounts(*run);
  } else if (info.ssi_signo == SIGUSR2) {
    // Drained before the restore, so that a write queued earlier is applied first and cannot undo
    // the restored reports.
    DrainDeviceEvents(run);
    RestoreStripReports(run->options, &run->state);
    SaveCounts(*run);
  } else
    Unplug(run, "stopped by a signal");
}

void AnnounceNode(StripRun *run) {
  // The ready file holds the node name on the first line and, over USB, the bus id on a second
  // one.
  std::string ready = run->node + "\n";
  if (run->overUsb) {
    // The usbfs path has read the bus id already while it searched; the hidraw path finds its node
    // by serial and needs it only now.
    if (run->busId.empty())
      ReadVhciBusId(run->port, &run->busId);
    ready += run->busId + "\n";
    std::printf("virtual_strip: ready as /dev/%s (%04X:%04X, %s%s, usb %s, "
                "vhci_hcd port %d, %lld ms after the attach)\n",
                run->node.c_str(), run->options.vendorId,
                run->options.productId,
                run->uniq.empty() ? "no serial" : "serial ", run->uniq.c_str(),
                run->busId.c_str(), run->port, NowMs() - run->attachedMs);
  } else {
    std::printf("virtual_strip: ready as /dev/%s (%04X:%04X, serial %s)\n",
                run->node.c_str(), run->options.vendorId,
                run->options.productId, run->uniq.c_str());
  }
  std::fflush(stdout);
  // Written last, when the node exists and its name is known, so a script can wait for this file
  // and then open the node.
  if (!run->options.readyPath.empty() &&
      !WriteFileAtomically(run->options.readyPath, ready))
    std::fprintf(stderr, "virtual_strip: cannot write %s: %s\n",
                 run->options.readyPath.c_str(), std::strerror(errno));
}

// Looks for our own node and announces it once it is there: the hidraw
// node by our serial, or without an endpoint the usbfs node of the device
// on our vhci_hcd port.
void WatchForNode(StripRun *run) {
  std::string node;
  // sysfs can list the node before its entry under /dev exists, so both are checked. A miss just
  // returns, and Serve calls again after NODE_POLL_MS.
  if (!run->usbfs) {
    if (!FindHidrawNode(run->uniq, run->staleDevices, &node) ||
        access(("/dev/" + node).c_str(), F_OK) != 0)
      return;
  } else {
    // The tests run from left to right: nothing is looked up before the device is configured, the
    // bus id is read until it is known once, and the usbfs search then uses it.
    if (!run->started ||
        (run->busId.empty() && !ReadVhciBusId(run->port, &run->busId)) ||
        !FindUsbfsNode(run->busId, &node))
      return;
    long long now = NowMs();
    // Set on the first sighting only. If that is at 1000 ms, the polls up to 1049 return and the
    // first one from 1050 on announces the node.
    if (run->interfaceSeenMs < 0)
      run->interfaceSeenMs = now;
    if (now - run->interfaceSeenMs < PROBE_SETTLE_MS)
      return;
  }
  run->node = node;
  AnnounceNode(run);
}

// signalfd delivers only signals that are blocked; unblocked, they would end the process by
// default and leave no time for an orderly unplug. Returns -1 if either step fails.
int BlockSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGUSR1);
  sigaddset(&set, SIGUSR2);
  if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0)
    return -1;
  return signalfd(-1, &set, SFD_CLOEXEC);
}

// The event loop. Each pass looks for the node until it is found, checks the deadlines, then
// sleeps in poll until a device event, a signal or the nearest deadline. It returns the exit code,
// and on each way out the device has been detached or its connection has failed.
int Serve(StripRun *run) {
  long long start = NowMs();
  // -1 stands for no limit. The long long factor keeps a long lifetime from overflowing an int.
  long long end = run->options.lifetimeSeconds > 0
                      ? start + run->options.lifetimeSeconds * 1000LL
                      : -1;
  long long vanishBy = -1;
  // usbhid refuses a report descriptor of 0 bytes, as it would a real
  // device's: the device stays plugged in without a node.
  bool nodeless =
      run->overUsb && !run->usbfs && run->usb.strip.reportDescriptor.empty();
  if (nodeless) {
    std::printf("virtual_strip: attached with a report descriptor of 0 "
                "bytes, which usbhid refuses: no hidraw node will appear\n");
    std::fflush(stdout);
  }
  while (!run->done) {
    long long now = NowMs();
    if (run->node.empty() && !nodeless) {
      WatchForNode(run);
      // Checked after the search, so a node found on the last pass still counts. The message uses
      // started to tell a device that no driver took from one that lacks only its node.
      if (run->node.empty() && now - start > NODE_WAIT_MS) {
        if (run->usbfs)
          std::fprintf(stderr, "virtual_strip: no usbfs node after %d s (%s)\n",
                       NODE_WAIT_MS / 1000,
                       run->started ? "the device was configured"
                                    : "the device was never configured");
        else if (run->overUsb)
          std::fprintf(stderr,
                       "virtual_strip: no hidraw node after %d s (%s); are "
                       "usbhid and hid-generic loaded?\n",
                       NODE_WAIT_MS / 1000,
                       run->started ? "the device was configured"
                                    : "the device was never configured");
        else
          std::fprintf(stderr,
                       "virtual_strip: no hidraw node after %d s (%s); is "
                       "hid-generic loaded?\n",
                       NODE_WAIT_MS / 1000,
                       run->started ? "the device was started"
                                    : "no driver started the device");
        Detach(run);
        return 1;
      }
    }
    // Set once, at the first pass that sees the flag; later passes must not push the deadline
    // back.
    if (run->state.vanishArmed && vanishBy < 0)
      vanishBy = now + VANISH_GRACE_MS;
    if (vanishBy >= 0 && now >= vanishBy) {
      Unplug(run, "vanished after the read");
      break;
    }
    if (end >= 0 && now >= end) {
      Unplug(run, "lifetime over");
      break;
    }
    // -1 makes poll sleep without limit. While the node is missing the loop has to wake by itself,
    // as nothing on the two descriptors reports its arrival.
    long long wait = -1;
    if (run->node.empty() && !nodeless)
      wait = NODE_POLL_MS;
    // Takes the nearest deadline. With the node found, a lifetime ending in 2000 ms and a vanish
    // due in 700, the wait is 700; while the node is still missing it stays 5. No difference is
    // negative, because a deadline already reached has left the loop above.
    for (long long deadline : {end, vanishBy})
      if (deadline >= 0 && (wait < 0 || deadline - now < wait))
        wait = deadline - now;
    pollfd fds[2] = {{DeviceFd(*run), POLLIN, 0}, {run->signals, POLLIN, 0}};
    int ready = poll(fds, 2, static_cast<int>(wait));
    // An interrupted poll is no failure: ready is negative, so neither handler runs and the loop
    // starts over with a new wait.
    if (ready < 0 && errno != EINTR) {
      std::perror("virtual_strip: poll");
      Detach(run);
      return 1;
    }
    if (ready > 0 && (fds[1].revents & POLLIN))
      HandleSignal(run);
    if (ready > 0 && !run->done &&
        (fds[0].revents & (POLLIN | POLLERR | POLLHUP)))
      HandleDeviceEvent(run);
  }
  return run->exitCode;
}

// Returns string literals, so the pointer kept in an identity stays valid for the whole run.
const char *ProductName(const StripOptions &options) {
  return options.model == StripModel::Keyboard
             ? "Virtual keyboard (virtual_strip)"
             : "Virtual outlet strip (virtual_strip)";
}

// On failure an opened uhid descriptor stays in run, and main closes it.
bool CreateUhid(StripRun *run) {
  run->uhid = OpenUhid();
  if (run->uhid < 0) {
    std::fprintf(stderr,
                 "virtual_strip: cannot open /dev/uhid: %s (root and the "
                 "uhid module are needed)\n",
                 std::strerror(errno));
    return false;
  }
  // Must outlive the CreateUhidDevice call, because the identity only points into this string and
  // into uniq.
  std::string phys = "virtual_strip/" + std::to_string(getpid());
  UhidIdentity identity = {run->options.vendorId,  run->options.productId,
                           run->options.bcdDevice, ProductName(run->options),
                           phys.c_str(),           run->uniq.c_str()};
  std::vector<uint8_t> descriptor = StripDescriptor(run->options);
  if (!CreateUhidDevice(run->uhid, identity, descriptor.data(),
                        descriptor.size())) {
    std::fprintf(stderr, "virtual_strip: cannot create the device: %s\n",
                 std::strerror(errno));
    return false;
  }
  return true;
}

bool AttachUsb(StripRun *run) {
  // A reference into the session, so the model answers from what is set here. All of it is set
  // before the attach, after which the kernel may ask for descriptors at once.
  UsbIdentity &identity = run->usb.strip.identity;
  identity.vendorId = run->options.vendorId;
  identity.productId = run->options.productId;
  identity.bcdDevice = run->options.bcdDevice;
  identity.bootKeyboard = run->options.model == StripModel::Keyboard;
  identity.interruptEndpoint = !run->usbfs;
  identity.manufacturer = "virtual_strip";
  identity.product = ProductName(run->options);
  identity.serial = run->uniq;
  run->usb.strip.reportDescriptor = StripDescriptor(run->options);
  // Taken from the descriptor stored just before; the length the device announces has to match the
  // bytes it later returns.
  identity.reportDescriptorLength = run->usb.strip.reportDescriptor.size();
  std::string error;
  run->usb.socket = AttachToVhci(USB_SPEED_LOW_VALUE, &run->port, &error);
  if (run->usb.socket < 0) {
    std::fprintf(stderr, "virtual_strip: %s\n", error.c_str());
    return false;
  }
  run->attachedMs = NowMs();
  return true;
}

// The order matters: the state and the serial are ready before the device exists, because the
// first requests can arrive as soon as it does.
int RunStrip(StripRun *run) {
  InitializeStrip(run->options, &run->state);
  // Without an endpoint the strip has no serial string unless one is
  // given, as the real strip: it finds its device by its port instead.
  run->uniq = run->options.serial.empty() && !run->usbfs
                  ? "VSTRIP-" + std::to_string(getpid())
                  : run->options.serial;
  // Collected before our own device is created, or it would be in the list too and be passed over
  // in the search for its node.
  if (!run->usbfs)
    run->staleDevices = HidDevicesWithUniq(run->uniq);
  if (!(run->overUsb ? AttachUsb(run) : CreateUhid(run)))
    return 1;
  // Makes the counts file exist before the first event is handled.
  SaveCounts(*run);
  int exitCode = Serve(run);
  PrintCounts(*run);
  return exitCode;
}

} // namespace

// Exit codes: 0 after help or a planned end, 2 for bad options, 1 for a failure while setting up
// or running.
int main(int argc, char **argv) {
  StripRun run;
  std::string error;
  switch (ParseStripOptions(argc, argv, &run.options, &error)) {
  case StripParse::Help:
    std::fputs(StripUsageText(), stdout);
    return 0;
  case StripParse::Error:
    std::fprintf(stderr, "virtual_strip: %s\nTry 'virtual_strip --help'.\n",
                 error.c_str());
    return 2;
  case StripParse::Run:
    break;
  }
  // Settled before the flags below are derived from it. Auto takes uhid when its device file
  // exists and USB otherwise; whether the file can be opened shows only later.
  if (run.options.transport == StripTransport::Auto)
    run.options.transport = access("/dev/uhid", F_OK) == 0
                                ? StripTransport::Uhid
                                : StripTransport::Usb;
  run.overUsb = run.options.transport == StripTransport::Usb;
  run.usbfs = run.overUsb && !run.options.interruptEndpoint;
  if (run.overUsb && !CheckUsbOptions(run.options, &error)) {
    std::fprintf(stderr, "virtual_strip: %s\nTry 'virtual_strip --help'.\n",
                 error.c_str());
    return 2;
  }
  // Before the device is created, so that a signal during the attach waits in the descriptor for
  // Serve instead of ending the process.
  run.signals = BlockSignals();
  if (run.signals < 0) {
    std::perror("virtual_strip: signals");
    return 1;
  }
  int exitCode = RunStrip(&run);
  if (run.uhid >= 0)
    close(run.uhid);
  // An unplug has closed this socket already and set it to -1; it is still open only when the run
  // ended without one.
  if (run.usb.socket >= 0)
    close(run.usb.socket);
  close(run.signals);
  return exitCode;
}
