// e2e_feature: feature transfers straight on a node, to see which errno the
// kernel gives for a transport's fault (the program itself shows only the
// Windows code it becomes):
//
//   e2e_feature NODE get ID [set ID VALUE]...
//
// NODE is a hidraw node, or a USB device's usbfs node (/dev/bus/usb/BBB/DDD),
// whose interface 0 then gets the HID class requests on the control pipe.
// Each transfer is made as the program makes it (the report ID in byte 0,
// a one-byte payload) and prints one line: "get 3: 03 00", "set 3: ok", or
// "get 9: Broken pipe". Exit status 0, or 1 when the node cannot be opened
// or the command line is wrong.
#include "platform/linux/usb_wire.h"

#include <fcntl.h>
#include <linux/hidraw.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const unsigned CONTROL_TIMEOUT_MS = 5000; // usbhid's

// A HID class request on interface 0: GET_REPORT or SET_REPORT.
int ControlTransfer(int fd, bool set, unsigned char *report) {
  usbdevfs_ctrltransfer transfer = {};
  transfer.bRequestType =
      set ? usb_wire::CLASS_TO_INTERFACE : usb_wire::CLASS_FROM_INTERFACE;
  transfer.bRequest = set ? usb_wire::HID_SET_REPORT : usb_wire::HID_GET_REPORT;
  transfer.wValue = usb_wire::ReportValue(usb_wire::REPORT_FEATURE, report[0]);
  transfer.wIndex = 0;
  transfer.wLength = 2;
  transfer.timeout = CONTROL_TIMEOUT_MS;
  transfer.data = report;
  return ioctl(fd, USBDEVFS_CONTROL, &transfer);
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 4) {
    std::fputs("usage: e2e_feature NODE get ID [set ID VALUE]...\n", stderr);
    return 1;
  }
  bool usbfs = std::strncmp(argv[1], "/dev/bus/usb/", 13) == 0;
  int fd = open(argv[1], O_RDWR | O_CLOEXEC);
  unsigned interface = 0;
  if (fd >= 0 && usbfs && ioctl(fd, USBDEVFS_CLAIMINTERFACE, &interface) != 0) {
    int saved = errno;
    close(fd);
    fd = -1;
    errno = saved;
  }
  if (fd < 0) {
    std::fprintf(stderr, "e2e_feature: %s: %s\n", argv[1],
                 std::strerror(errno));
    return 1;
  }
  int status = 0;
  for (int i = 2; i < argc && status == 0;) {
    bool set = std::strcmp(argv[i], "set") == 0;
    if ((!set && std::strcmp(argv[i], "get") != 0) ||
        i + (set ? 2 : 1) >= argc) {
      std::fputs("e2e_feature: get ID or set ID VALUE\n", stderr);
      status = 1;
      break;
    }
    unsigned char report[2] = {
        static_cast<unsigned char>(std::atoi(argv[i + 1])),
        static_cast<unsigned char>(set ? std::atoi(argv[i + 2]) : 0)};
    int id = report[0];
    int result = usbfs ? ControlTransfer(fd, set, report)
                 : set ? ioctl(fd, HIDIOCSFEATURE(2), report)
                       : ioctl(fd, HIDIOCGFEATURE(2), report);
    if (result < 0)
      std::printf("%s %d: %s\n", argv[i], id, std::strerror(errno));
    else if (set)
      std::printf("set %d: ok\n", id);
    else
      std::printf("get %d: %02x %02x\n", id, report[0], report[1]);
    i += set ? 3 : 2;
  }
  if (usbfs)
    ioctl(fd, USBDEVFS_RELEASEINTERFACE, &interface);
  close(fd);
  return status;
}
