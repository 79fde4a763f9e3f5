// kernel_floor: the least a task of Torvanel can cost on this kernel, the
// yardstick of bench/run.sh's real-kernel comparison. It takes Torvanel's
// command line and does only the kernel work the task needs: find the
// strip's node in sysfs (its uevent and report descriptor), open it, make
// the same feature transfers, close it, and write one line.
//
//   kernel_floor -c | -g SOCKET | -o SOCKET | -f SOCKET | -x
//
// Exit status as Torvanel's; 0 and a message on standard error when the
// strip is not there or a transfer fails.
#include "tools/outlet_model/outlet_model.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/hidraw.h>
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

// One report as Torvanel reads it: its ID and its own length.
bool GetReport(int fd, int id, unsigned char *report) {
  report[0] = static_cast<unsigned char>(id);
  size_t length = 1 + outlet_model::ReportPayloadLength(id);
  return ioctl(fd, HIDIOCGFEATURE(length), report) >= 2;
}

bool SetReport(int fd, int id, unsigned char value) {
  unsigned char report[2] = {static_cast<unsigned char>(id), value};
  return ioctl(fd, HIDIOCSFEATURE(2), report) == 2;
}

int Fail(const char *what) {
  std::perror(what);
  return 0;
}

// -g, -o, -f: the socket's report read, and written when it must change.
int Switch(int fd, char task, int socket) {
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

int Dump(int fd) {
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
  if (task == 'c') {
    std::puts(node < 0 ? "No device found!" : "Device found!");
    return node < 0 ? 2 : 1;
  }
  if (node < 0)
    return Fail("kernel_floor: no strip");
  char path[32];
  std::snprintf(path, sizeof path, "/dev/hidraw%d", node);
  int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0)
    return Fail(path);
  int status = task == 'x' ? Dump(fd) : Switch(fd, task, std::atoi(argv[2]));
  close(fd);
  return status;
}
