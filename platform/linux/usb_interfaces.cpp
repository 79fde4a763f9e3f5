#include "platform/linux/usb_interfaces.h"

#include "platform/hid_parser/grow_list.h"
#include "platform/linux/error_codes.h"
#include "platform/linux/sysfs_files.h"
#include "platform/linux/usb_wire.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <limits.h>
#include <unistd.h>

namespace {

const ULONG USB_CLASS_HID = 0x03;
// USB allows five tiers of hubs below the root.
const size_t MAX_PORTS = 7;

// A sysfs name: "1-4.2" is a device (bus 1, port 4, then port 2 of the hub
// there), "1-4.2:1.0" its interface 0 of configuration 1.
struct UsbName {
  unsigned bus;
  // Only the first portCount entries count; ParseUsbName leaves the others 0.
  unsigned ports[MAX_PORTS];
  size_t portCount;
  bool isInterface;
  // This and interfaceNumber stay 0 for a device name, so isInterface must be checked before they
  // mean anything.
  unsigned configuration;
  unsigned interfaceNumber;
};

// The decimal number in text[*at..) up to the next of `ends` or the text's
// end, which it stores in *end; advances *at past it.
bool TakeNumber(const char *text, size_t *at, const char *ends, unsigned *value,
                char *end) {
  size_t start = *at;
  // With an empty `ends` nothing matches, so the number must fill the whole rest of the text.
  while (text[*at] != '\0' && std::strchr(ends, text[*at]) == nullptr)
    ++*at;
  *end = text[*at];
  if (!ParseDecimal(text + start, *at - start, value))
    return false;
  // The delimiter is stepped over but the terminating NUL is not, so a further call on finished
  // text finds zero characters and fails instead of reading beyond it.
  if (*end != '\0')
    ++*at;
  return true;
}

bool ParseUsbName(const char *name, UsbName *parsed) {
  *parsed = UsbName{};
  size_t at = 0;
  char end = 0;
  // This also turns away root hubs such as "usb1", whose name does not start with a number and a
  // dash.
  if (!TakeNumber(name, &at, "-", &parsed->bus, &end) || end != '-')
    return false;
  // "1-4.2:1.0" takes 4 (ended by a dot), then 2 (ended by the colon), which leaves the loop;
  // configuration 1 and interface 0 follow. "1-4.2" ends the loop at the NUL and is a device.
  do {
    // The count is tested before the slot is used, so an eighth port fails the parse instead of
    // writing past the array.
    if (parsed->portCount == MAX_PORTS ||
        !TakeNumber(name, &at, ".:", &parsed->ports[parsed->portCount++], &end))
      return false;
  } while (end == '.');
  parsed->isInterface = end == ':';
  return !parsed->isInterface ||
         (TakeNumber(name, &at, ".", &parsed->configuration, &end) &&
          end == '.' &&
          TakeNumber(name, &at, "", &parsed->interfaceNumber, &end));
}

// A strict ordering, as std::sort requires: equal names give false both ways. isInterface is not
// compared, because the sorted list holds interfaces only.
bool ComesBefore(const UsbName &a, const UsbName &b) {
  if (a.bus != b.bus)
    return a.bus < b.bus;
  // Ports are compared as numbers, so 1-2 sorts before 1-10, which plain text order would reverse.
  // A path that is the start of another comes first: 1-4 before 1-4.2.
  if (!std::equal(a.ports, a.ports + a.portCount, b.ports,
                  b.ports + b.portCount))
    return std::lexicographical_compare(a.ports, a.ports + a.portCount, b.ports,
                                        b.ports + b.portCount);
  if (a.configuration != b.configuration)
    return a.configuration < b.configuration;
  return a.interfaceNumber < b.interfaceNumber;
}

// A HID interface that usbfs may claim: no kernel driver is bound to it,
// or usbfs is (a process holds it for the moment).
bool IsDriverlessHid(const char *interfaceDir) {
  ULONG interfaceClass = 0;
  if (ReadHexAttribute(interfaceDir, "bInterfaceClass", &interfaceClass) !=
          ERROR_SUCCESS ||
      interfaceClass != USB_CLASS_HID)
    return false;
  char link[PATH_MAX];
  char target[PATH_MAX];
  if (!JoinPath(link, sizeof(link), interfaceDir, "driver"))
    return false;
  // readlink writes no terminator, so one byte is held back for the NUL added below.
  ssize_t length = readlink(link, target, sizeof(target) - 1);
  // A missing link is the unbound state. Any other failure counts as held, and the interface is
  // passed over.
  if (length < 0)
    return errno == ENOENT;
  target[length] = '\0';
  const char *slash = std::strrchr(target, '/');
  // The link leads to the driver's directory, so only its last component is the driver's name.
  return std::strcmp(slash != nullptr ? slash + 1 : target, "usbfs") == 0;
}

// Keeps the parsed numbers beside the entry for sorting; only the entry is handed to the caller.
struct FoundInterface {
  UsbName name;
  UsbInterfaceEntry entry;
};

// A root hub's interface ("1-0:1.0") is a hub, never HID: its name says so
// before anything is read.
bool IsRootHubInterface(const char *name) {
  // The dash matters: "1-10:1.0" contains "10:" but not "-0:", so port 10 is not mistaken for a
  // root hub.
  return std::strstr(name, "-0:") != nullptr;
}

// Reads the driverless HID interfaces of the directory into *found. The
// kernel names a device after its bus number and port path, so the bus
// number comes from the name.
DWORD CollectInterfaces(DIR *dir, const char *usbDevicesDir,
                        hidparser::GrowList<FoundInterface> *found) {
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart. It
    // must be cleared on each round, because the checks below set it: an unbound interface leaves
    // ENOENT behind.
    errno = 0;
    const dirent *entry = readdir(dir);
    if (entry == nullptr)
      return errno != 0 ? MapErrnoToWin32(errno) : ERROR_SUCCESS;
    FoundInterface item = {};
    char interfaceDir[PATH_MAX];
    char deviceDir[PATH_MAX];
    // Name checks come first, so most unsuitable entries cost no file access. A failed check skips
    // just this entry, so a device unplugged during the scan drops out without failing the
    // listing. The sysfs entry is a link into the device tree, where the interface's directory
    // lies inside its device's, so ".." reaches devnum.
    if (IsRootHubInterface(entry->d_name) ||
        std::strlen(entry->d_name) >= USB_NAME_CAPACITY ||
        !ParseUsbName(entry->d_name, &item.name) || !item.name.isInterface ||
        !JoinPath(interfaceDir, sizeof(interfaceDir), usbDevicesDir,
                  entry->d_name) ||
        !JoinPath(deviceDir, sizeof(deviceDir), interfaceDir, "..") ||
        !IsDriverlessHid(interfaceDir) ||
        ReadDecimalAttribute(deviceDir, "devnum", &item.entry.id.device) !=
            ERROR_SUCCESS)
      continue;
    item.entry.id.bus = item.name.bus;
    item.entry.id.interfaceNumber = item.name.interfaceNumber;
    // Fits because names of USB_NAME_CAPACITY characters or more were skipped above.
    std::strcpy(item.entry.name, entry->d_name);
    // Items already added stay in the list on failure; the caller releases it either way.
    if (!hidparser::AppendItem(found, item))
      return ERROR_NOT_ENOUGH_MEMORY;
  }
}

// The sysfs name of the device with these bus and device numbers.
DWORD FindDeviceName(const char *usbDevicesDir, const UsbInterfaceId &id,
                     char *name, size_t capacity) {
  DIR *dir = opendir(usbDevicesDir);
  if (dir == nullptr)
    return ERROR_FILE_NOT_FOUND;
  DWORD result = ERROR_FILE_NOT_FOUND;
  while (const dirent *entry = readdir(dir)) {
    UsbName parsed;
    char deviceDir[PATH_MAX];
    unsigned bus = 0, device = 0;
    // Both numbers must match, since device numbers are unique only within one bus. A device whose
    // attributes cannot be read is passed over and the search continues.
    if (ParseUsbName(entry->d_name, &parsed) && !parsed.isInterface &&
        JoinPath(deviceDir, sizeof(deviceDir), usbDevicesDir, entry->d_name) &&
        ReadDecimalAttribute(deviceDir, "busnum", &bus) == ERROR_SUCCESS &&
        ReadDecimalAttribute(deviceDir, "devnum", &device) == ERROR_SUCCESS &&
        bus == id.bus && device == id.device &&
        std::strlen(entry->d_name) < capacity) {
      // The name must be copied before closedir, because the entry belongs to the directory
      // stream.
      std::strcpy(name, entry->d_name);
      result = ERROR_SUCCESS;
      break;
    }
  }
  closedir(dir);
  return result;
}

// The interface's sysfs name, found by searching the directory for its
// device; interfaces exist for the active configuration only.
DWORD FindInterfaceName(const char *usbDevicesDir, const UsbInterfaceId &id,
                        char *name, size_t capacity) {
  char deviceName[NAME_MAX + 1];
  char deviceDir[PATH_MAX];
  unsigned configuration = 0;
  // All failures become ERROR_FILE_NOT_FOUND, including a bConfigurationValue that holds no
  // number: without an active configuration there is no interface to name.
  if (FindDeviceName(usbDevicesDir, id, deviceName, sizeof(deviceName)) !=
          ERROR_SUCCESS ||
      !JoinPath(deviceDir, sizeof(deviceDir), usbDevicesDir, deviceName) ||
      ReadDecimalAttribute(deviceDir, "bConfigurationValue", &configuration) !=
          ERROR_SUCCESS)
    return ERROR_FILE_NOT_FOUND;
  // Device "1-4.2", configuration 1 and interface 0 give "1-4.2:1.0". The name is built, not
  // looked up; a directory that does not exist fails later, when ReadUsbInterface reads its class.
  int written = std::snprintf(name, capacity, "%s:%u.%u", deviceName,
                              configuration, id.interfaceNumber);
  return written >= 0 && static_cast<size_t>(written) < capacity
             ? ERROR_SUCCESS
             : ERROR_FILE_NOT_FOUND;
}

// The device part of an interface's name ("1-4.2" of "1-4.2:1.0").
bool TakeDeviceName(const char *interfaceName, char *name, size_t capacity) {
  const char *colon = std::strchr(interfaceName, ':');
  size_t length = colon != nullptr ? static_cast<size_t>(colon - interfaceName)
                                   : std::strlen(interfaceName);
  // A length equal to capacity is refused too, since the NUL needs a byte of its own.
  if (length >= capacity)
    return false;
  std::memcpy(name, interfaceName, length);
  name[length] = '\0';
  return true;
}

// The report descriptor's length from the device's raw descriptors.
DWORD ReadDescriptorLength(const char *deviceDir, const char *interfaceDir,
                           unsigned configuration, unsigned interfaceNumber,
                           ULONG *length) {
  unsigned alternate = 0;
  // An unreadable setting counts as 0, the default one, rather than failing the whole lookup.
  if (ReadDecimalAttribute(interfaceDir, "bAlternateSetting", &alternate) !=
      ERROR_SUCCESS)
    alternate = 0;
  char path[PATH_MAX];
  if (!JoinPath(path, sizeof(path), deviceDir, "descriptors"))
    return ERROR_FILE_NOT_FOUND;
  // The device descriptor and configurations of up to 64 KiB.
  const size_t capacity = 18 + 65535;
  UCHAR *bytes = static_cast<UCHAR *>(std::malloc(capacity));
  if (bytes == nullptr)
    return ERROR_NOT_ENOUGH_MEMORY;
  size_t read = 0;
  DWORD result = ReadSmallFile(path, bytes, capacity, &read);
  // The parse runs only on a complete read, so a file error keeps its own code and
  // ERROR_INVALID_DATA is left for contents that are too long or lack the descriptor.
  if (result == ERROR_SUCCESS &&
      !FindReportDescriptorLength(bytes, read, configuration, interfaceNumber,
                                  alternate, length))
    result = ERROR_INVALID_DATA;
  std::free(bytes);
  return result;
}

} // namespace

DWORD ListUsbHidInterfaces(const char *usbDevicesDir, UsbInterfaceEntry **list,
                           size_t *count) {
  *list = nullptr;
  *count = 0;
  DIR *dir = opendir(usbDevicesDir);
  if (dir == nullptr) {
    // No USB support: nothing present.
    if (errno == ENOENT || errno == ENOTDIR)
      return ERROR_SUCCESS;
    return MapErrnoToWin32(errno);
  }
  hidparser::GrowList<FoundInterface> found;
  hidparser::InitializeList(&found);
  DWORD result = CollectInterfaces(dir, usbDevicesDir, &found);
  closedir(dir);
  size_t foundCount = found.count;
  // An empty result skips the allocation and succeeds with a null list and count 0; malloc(0) may
  // return null, which would look like a lack of memory.
  if (result == ERROR_SUCCESS && foundCount > 0) {
    // readdir promises no order, so sorting is what keeps the list the same from one call to the
    // next.
    std::sort(found.items, found.items + foundCount,
              [](const FoundInterface &a, const FoundInterface &b) {
                return ComesBefore(a.name, b.name);
              });
    *list = static_cast<UsbInterfaceEntry *>(
        std::malloc(foundCount * sizeof(UsbInterfaceEntry)));
    if (*list == nullptr)
      result = ERROR_NOT_ENOUGH_MEMORY;
  }
  if (result == ERROR_SUCCESS) {
    for (size_t i = 0; i < foundCount; ++i)
      (*list)[i] = found.items[i].entry;
    *count = foundCount;
  }
  // Reached after success and failure alike, so the working list never outlives the call.
  hidparser::ReleaseList(&found);
  return result;
}

DWORD ReadUsbInterface(const char *usbDevicesDir, const UsbInterfaceId &id,
                       UsbInterfaceFacts *facts) {
  *facts = UsbInterfaceFacts{};
  char interfaceName[USB_NAME_CAPACITY];
  if (FindInterfaceName(usbDevicesDir, id, interfaceName,
                        sizeof(interfaceName)) != ERROR_SUCCESS)
    return ERROR_FILE_NOT_FOUND;
  UsbName parsed;
  char deviceName[USB_NAME_CAPACITY];
  char path[PATH_MAX];
  char interfaceDir[PATH_MAX];
  if (!ParseUsbName(interfaceName, &parsed) ||
      !TakeDeviceName(interfaceName, deviceName, sizeof(deviceName)) ||
      !JoinPath(path, sizeof(path), usbDevicesDir, deviceName) ||
      !JoinPath(interfaceDir, sizeof(interfaceDir), usbDevicesDir,
                interfaceName))
    return ERROR_FILE_NOT_FOUND;
  facts->deviceDir = CopyString(path);
  if (facts->deviceDir == nullptr)
    return ERROR_NOT_ENOUGH_MEMORY;
  ULONG vendor = 0, product = 0, version = 0;
  DWORD result = ERROR_FILE_NOT_FOUND;
  if (IsDriverlessHid(interfaceDir))
    result = ReadHexAttribute(facts->deviceDir, "idVendor", &vendor);
  if (result == ERROR_SUCCESS)
    result = ReadHexAttribute(facts->deviceDir, "idProduct", &product);
  if (result == ERROR_SUCCESS)
    result = ReadDevAttribute(facts->deviceDir, &facts->node);
  if (result != ERROR_SUCCESS) {
    std::free(facts->deviceDir);
    facts->deviceDir = nullptr;
    return result;
  }
  if (ReadHexAttribute(facts->deviceDir, "bcdDevice", &version) !=
          ERROR_SUCCESS ||
      version > 0xFFFF)
    version = 0;
  facts->vendor = static_cast<USHORT>(vendor);
  facts->product = static_cast<USHORT>(product);
  facts->version = static_cast<USHORT>(version);
  facts->descriptorResult =
      ReadDescriptorLength(facts->deviceDir, interfaceDir, parsed.configuration,
                           id.interfaceNumber, &facts->descriptorLength);
  return ERROR_SUCCESS;
}

bool FindReportDescriptorLength(const UCHAR *descriptors, size_t length,
                                unsigned configuration,
                                unsigned interfaceNumber, unsigned alternate,
                                ULONG *reportLength) {
  // The device descriptor first, then whole configurations.
  if (length < 18 || descriptors[0] < 18)
    return false;
  size_t at = descriptors[0];
  while (at + 9 <= length) {
    size_t total = descriptors[at + 2] | (descriptors[at + 3] << 8);
    if (descriptors[at + 1] != usb_wire::DESCRIPTOR_CONFIGURATION || total < 9)
      return false;
    size_t end = std::min(length, at + total);
    if (descriptors[at + 5] != configuration) {
      at += total;
      continue;
    }
    bool inInterface = false;
    for (size_t item = at; item + 2 <= end;) {
      size_t itemLength = descriptors[item];
      if (itemLength < 2 || item + itemLength > end)
        return false;
      UCHAR type = descriptors[item + 1];
      if (type == usb_wire::DESCRIPTOR_INTERFACE && itemLength >= 9)
        inInterface = descriptors[item + 2] == interfaceNumber &&
                      descriptors[item + 3] == alternate;
      if (type == usb_wire::DESCRIPTOR_HID && inInterface && itemLength >= 6) {
        // bNumDescriptors at 5, then (type, length) triples from 6.
        for (size_t k = 0; k < descriptors[item + 5]; ++k) {
          size_t entry = item + 6 + 3 * k;
          if (entry + 3 > item + itemLength)
            break;
          if (descriptors[entry] == usb_wire::DESCRIPTOR_REPORT) {
            *reportLength = descriptors[entry + 1] |
                            (static_cast<ULONG>(descriptors[entry + 2]) << 8);
            return true;
          }
        }
        return false;
      }
      item += itemLength;
    }
    return false;
  }
  return false;
}
