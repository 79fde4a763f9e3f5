/*
 * Attaches a device to the kernel's vhci_hcd through its sysfs files. AttachToVhci reads the
 * status files for free ports, offers one end of a new socketpair to a port and returns the other
 * end, over which the caller then speaks USB/IP. Enumeration happens after that, so ReadVhciBusId
 * is to be asked repeatedly until the port has a bus ID. The two functions that parse status text
 * do no I/O and work on a string.
 */
#include "tools/virtual_strip/usbip_device.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace {

const char VHCI_DIR[] = "/sys/devices/platform/vhci_hcd.0";
const int VHCI_CONTROLLERS = 8; // status, status.1 ... status.7
const int PORT_CAPACITY = 256;
const int VDEV_ST_NULL = 4; // a port with nothing attached
const int VDEV_ST_USED = 6; // a port whose device the kernel has

// Reads in chunks up to the end of the file, since sysfs files do not report their real content
// size. False means only that the file could not be opened.
bool ReadText(const std::string &path, std::string *text) {
  FILE *file = std::fopen(path.c_str(), "re");
  if (file == nullptr)
    return false;
  char chunk[4096];
  size_t got;
  text->clear();
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
    text->append(chunk, got);
  std::fclose(file);
  return true;
}

// EBUSY when the port was taken since the status was read.
bool WriteAttach(int port, int sockfd, uint32_t speed) {
  std::string path = std::string(VHCI_DIR) + "/attach";
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  // Any device ID will do: the kernel only echoes it in its commands.
  std::string line = std::to_string(port) + " " + std::to_string(sockfd) + " " +
                     std::to_string(0x10000 + port + 2) + " " +
                     std::to_string(speed);
  ssize_t written;
  do
    written = write(fd, line.data(), line.size());
  while (written < 0 && errno == EINTR);
  // close may change errno, and the caller needs the value from write to recognise EBUSY.
  int saved = errno;
  close(fd);
  errno = saved;
  return written == static_cast<ssize_t>(line.size());
}

} // namespace

// Stores at most capacity ports and overwrites count, even when nothing is found.
void FreeVhciPorts(const std::string &status, int *ports, int capacity,
                   int *count) {
  *count = 0;
  std::istringstream lines(status);
  std::string line;
  while (std::getline(lines, line) && *count < capacity) {
    std::istringstream fields(line);
    std::string hub;
    long port = -1;
    long state = -1;
    // The heading ("hub port sta ...") fails the number reads.
    if (!(fields >> hub >> port >> state) || hub != "hs" || port < 0 ||
        port > 0xFFFF)
      continue;
    // A line that starts "hs 0003 004" stores port 3; the numbers are read as decimal despite
    // their leading zeros.
    if (state == VDEV_ST_NULL)
      ports[(*count)++] = static_cast<int>(port);
  }
}

// Leaves busId untouched when it returns false.
bool VhciBusIdOfPort(const std::string &status, int port, std::string *busId) {
  std::istringstream lines(status);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    // The columns between state and name are read as plain text only to get past them.
    std::string hub, speed, devid, sockfd, name;
    long number = -1;
    long state = -1;
    if (!(fields >> hub >> number >> state >> speed >> devid >> sockfd >>
          name) ||
        number != port)
      continue;
    // "0-0" until the kernel has addressed the device.
    if (state != VDEV_ST_USED || name == "0-0")
      return false;
    *busId = name;
    return true;
  }
  return false;
}

bool ReadVhciBusId(int port, std::string *busId) {
  std::string dir = VHCI_DIR;
  // A status file that is missing or does not list the port with a bus ID is passed over, so fewer
  // controllers than the limit do no harm.
  for (int controller = 0; controller < VHCI_CONTROLLERS; ++controller) {
    std::string status;
    std::string name =
        controller == 0 ? "/status" : "/status." + std::to_string(controller);
    if (ReadText(dir + name, &status) && VhciBusIdOfPort(status, port, busId))
      return true;
  }
  return false;
}

// On success the caller owns the returned socket and port is set; on failure port is unchanged and
// no socket stays open.
int AttachToVhci(uint32_t speed, int *port, std::string *error) {
  std::string dir = VHCI_DIR;
  if (access((dir + "/attach").c_str(), F_OK) != 0) {
    *error = "vhci_hcd is not there (" + dir +
             "/attach is missing); load the module vhci-hcd";
    return -1;
  }
  int ports[PORT_CAPACITY];
  int count = 0;
  // Stops at the first controller with a free port; the ports of later ones are not collected.
  for (int controller = 0; controller < VHCI_CONTROLLERS && count == 0;
       ++controller) {
    std::string status;
    std::string name =
        controller == 0 ? "/status" : "/status." + std::to_string(controller);
    if (ReadText(dir + name, &status))
      FreeVhciPorts(status, ports, PORT_CAPACITY, &count);
  }
  if (count == 0) {
    *error = "vhci_hcd has no free port";
    return -1;
  }
  for (int i = 0; i < count; ++i) {
    // Each try gets a fresh pair, because both ends of the last one are closed after a failed
    // attach.
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
      *error = std::string("socketpair: ") + std::strerror(errno);
      return -1;
    }
    bool attached = WriteAttach(ports[i], pair[1], speed);
    // Saved before the closes below, which may overwrite errno.
    int saved = errno;
    // The kernel holds its own reference to its end.
    close(pair[1]);
    if (attached) {
      *port = ports[i];
      return pair[0];
    }
    // Reached only when the attach failed, so this end has no use any more.
    close(pair[0]);
    // Another strip may have taken the port meanwhile: try the next one.
    if (saved != EBUSY) {
      *error = "cannot attach to vhci_hcd port " + std::to_string(ports[i]) +
               ": " + std::strerror(saved);
      return -1;
    }
  }
  *error = "every free vhci_hcd port was taken meanwhile";
  return -1;
}
