// kernel_floor: the least a task of Torvanel can cost on this kernel, the
// yardstick of bench/run.sh's real-kernel comparison. It takes Torvanel's
// command line and does only the kernel work the task needs: find the
// strip's node in sysfs (its uevent and report descriptor), open it, make
// the same feature transfers, close it, and write one line. Where no
// hidraw node is the strip, the strip's USB interface that no driver holds
// (as the real strip's): found in sysfs, its usbfs node opened, the
// interface claimed, its report descriptor read (which -c needs too) and
// the same feature transfers made on the control pipe, then released.
//
//   kernel_floor -c | -g SOCKET | -o SOCKET | -f SOCKET | -x
//
// Exit status as Torvanel's; 0 and a message on standard error when the
// strip is not there or a transfer fails.
#include "tools/outlet_model/outlet_model.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const int MAX_NODES = 256;
const char STRIP_ID[] = "HID_ID=0003:000004B4:0000FD11\n";

// Reads a small sysfs file; its length, or -1.
long ReadFile(const char *path, char *buffer, size_t capacity) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return -1;
  long length = read(fd, buffer, capacity);
  close(fd);
  return length;
}

// The number of the first hidraw node (in ascending order) that is the
// strip, or -1.
int FindStrip() {
  DIR *dir = opendir("/sys/class/hidraw");
  if (dir == nullptr)
    return -1;
  int numbers[MAX_NODES];
  int count = 0;
  for (dirent *entry = readdir(dir); entry != nullptr && count < MAX_NODES;
       entry = readdir(dir))
    if (std::strncmp(entry->d_name, "hidraw", 6) == 0)
      numbers[count++] = std::atoi(entry->d_name + 6);
  closedir(dir);
  for (int i = 1; i < count; ++i)
    for (int j = i; j > 0 && numbers[j - 1] > numbers[j]; --j) {
      int swapped = numbers[j];
      numbers[j] = numbers[j - 1];
      numbers[j - 1] = swapped;
    }
  for (int i = 0; i < count; ++i) {
    char path[96];
    char text[4096];
    std::snprintf(path, sizeof path, "/sys/class/hidraw/hidraw%d/device/uevent",
                  numbers[i]);
    long length = ReadFile(path, text, sizeof text - 1);
    if (length <= 0)
      continue;
    text[length] = '\0';
    if (std::strstr(text, STRIP_ID) == nullptr)
      continue;
    std::snprintf(path, sizeof path,
                  "/sys/class/hidraw/hidraw%d/device/report_descriptor",
                  numbers[i]);
    if (ReadFile(path, text, sizeof text) > 0)
      return numbers[i];
  }
  return -1;
}

// The strip over usbfs: its node (/dev/bus/usb/BBB/DDD) and the length of
// its report descriptor; false when no driverless interface 0 of class HID
// belongs to a 04b4:fd11 device.
bool FindUsbfsStrip(char *node, size_t capacity, unsigned *descriptorLength) {
  DIR *dir = opendir("/sys/bus/usb/devices");
  if (dir == nullptr)
    return false;
  bool found = false;
  for (dirent *entry = readdir(dir); entry != nullptr && !found;
       entry = readdir(dir)) {
    const char *colon = std::strchr(entry->d_name, ':');
    if (colon == nullptr || std::strcmp(colon, ":1.0") != 0)
      continue;
    char path[320];
    char text[4096];
    std::snprintf(path, sizeof path, "/sys/bus/usb/devices/%s/bInterfaceClass",
                  entry->d_name);
    if (ReadFile(path, text, sizeof text) < 2 ||
        std::strncmp(text, "03", 2) != 0)
      continue;
    std::snprintf(path, sizeof path, "/sys/bus/usb/devices/%s/driver",
                  entry->d_name);
    if (readlink(path, text, sizeof text) >= 0)
      continue;
    int deviceLength = static_cast<int>(colon - entry->d_name);
    const char *names[] = {"idVendor", "idProduct", "busnum", "devnum",
                           "descriptors"};
    long values[4] = {};
    long length = 0;
    for (int i = 0; i < 5; ++i) {
      std::snprintf(path, sizeof path, "/sys/bus/usb/devices/%.*s/%s",
                    deviceLength, entry->d_name, names[i]);
      length = ReadFile(path, text, sizeof text - 1);
      if (length <= 0)
        break;
      text[length] = '\0';
      if (i < 4)
        values[i] = std::strtol(text, nullptr, i < 2 ? 16 : 10);
    }
    if (length <= 0 || values[0] != 0x04B4 || values[1] != 0xFD11)
      continue;
    // The HID descriptor (9 bytes, type 0x21) holds the report
    // descriptor's length at offset 7.
    for (long at = 18; at + 9 <= length && !found;
         at += text[at] > 0 ? text[at] : 1)
      if (static_cast<unsigned char>(text[at + 1]) == 0x21) {
        *descriptorLength = static_cast<unsigned char>(text[at + 7]) |
                            static_cast<unsigned char>(text[at + 8]) << 8;
        std::snprintf(node, capacity, "/dev/bus/usb/%03ld/%03ld", values[2],
                      values[3]);
        found = true;
      }
  }
  closedir(dir);
  return found;
}

// A strip's node, open: hidraw's feature ioctls or usbfs' control pipe.
struct StripNode {
  int fd;
  bool usbfs;
};

int Control(int fd, bool in, unsigned char request, unsigned value,
            unsigned char *data, unsigned length) {
  usbdevfs_ctrltransfer transfer = {};
  transfer.bRequestType = in ? 0xA1 : 0x21;
  if (request == 0x06)
    transfer.bRequestType = 0x81; // standard, to the interface
  transfer.bRequest = request;
  transfer.wValue = static_cast<__u16>(value);
  transfer.wIndex = 0;
  transfer.wLength = static_cast<__u16>(length);
  transfer.timeout = 5000;
  transfer.data = data;
  return ioctl(fd, USBDEVFS_CONTROL, &transfer);
}

// One report as Torvanel reads it: its ID and its own length.
bool GetReport(StripNode node, int id, unsigned char *report) {
  report[0] = static_cast<unsigned char>(id);
  unsigned length = 1 + outlet_model::ReportPayloadLength(id);
  if (node.usbfs)
    return Control(node.fd, true, 0x01, 0x0300 | id, report, length) >= 2;
  return ioctl(node.fd, HIDIOCGFEATURE(length), report) >= 2;
}

bool SetReport(StripNode node, int id, unsigned char value) {
  unsigned char report[2] = {static_cast<unsigned char>(id), value};
  if (node.usbfs)
    return Control(node.fd, false, 0x09, 0x0300 | id, report, 2) == 2;
  return ioctl(node.fd, HIDIOCSFEATURE(2), report) == 2;
}

int Fail(const char *what) {
  std::perror(what);
  return 0;
}

// -g, -o, -f: the socket's report read, and written when it must change.
int Switch(StripNode fd, char task, int socket) {
  unsigned char report[2];
  int id = outlet_model::SocketReportId(socket);
  if (!GetReport(fd, id, report))
    return Fail("kernel_floor: HIDIOCGFEATURE");
  bool on = report[1] == 3;
  bool wanted = task == 'o' ? true : task == 'f' ? false : on;
  if (wanted != on && !SetReport(fd, id, wanted ? 3 : 0))
    return Fail("kernel_floor: HIDIOCSFEATURE");
  int status = wanted ? 1 : 2;
  std::printf("Socket %d: %d\n", socket, status);
  return status;
}

int Dump(StripNode fd) {
  unsigned char report[1 + 64];
  for (int id = 1; id <= outlet_model::REPORT_COUNT; ++id)
    if (!GetReport(fd, id, report))
      return Fail("kernel_floor: HIDIOCGFEATURE");
  std::puts("(dump)");
  return 1;
}

} // namespace

int main(int argc, char **argv) {
  bool alone = argc == 2 && (std::strcmp(argv[1], "-c") == 0 ||
                             std::strcmp(argv[1], "-x") == 0);
  bool socket = argc == 3 && std::strchr("gof", argv[1][1]) != nullptr &&
                argv[1][0] == '-' && argv[1][2] == '\0';
  if (!alone && !socket) {
    std::fputs("usage: kernel_floor -c | -g|-o|-f SOCKET | -x\n", stderr);
    return 0;
  }
  char task = argv[1][1];
  int node = FindStrip();
  char path[64];
  unsigned descriptorLength = 0;
  bool usbfs = node < 0 && FindUsbfsStrip(path, sizeof path, &descriptorLength);
  if (task == 'c' && !usbfs) {
    std::puts(node < 0 ? "No device found!" : "Device found!");
    return node < 0 ? 2 : 1;
  }
  if (node < 0 && !usbfs)
    return Fail("kernel_floor: no strip");
  if (!usbfs)
    std::snprintf(path, sizeof path, "/dev/hidraw%d", node);
  StripNode strip = {open(path, O_RDWR | O_CLOEXEC), usbfs};
  if (strip.fd < 0)
    return Fail(path);
  unsigned interface = 0;
  int status = 0;
  if (usbfs) {
    unsigned char descriptor[4096];
    if (descriptorLength > sizeof descriptor ||
        ioctl(strip.fd, USBDEVFS_CLAIMINTERFACE, &interface) != 0 ||
        Control(strip.fd, true, 0x06, 0x2200, descriptor, descriptorLength) < 0)
      status = Fail("kernel_floor: the report descriptor");
  }
  if (status == 0 && task == 'c') {
    std::puts("Device found!");
    status = 1;
  } else if (status == 0) {
    status =
        task == 'x' ? Dump(strip) : Switch(strip, task, std::atoi(argv[2]));
  }
  if (usbfs)
    ioctl(strip.fd, USBDEVFS_RELEASEINTERFACE, &interface);
  close(strip.fd);
  return status;
}
