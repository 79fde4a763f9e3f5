/*
 * Turns the virtual strip's command line into a StripOptions and holds the help text.
 * ParseStripOptions walks argv once, left to right: flags set their field directly, while options
 * with a value pass through small parsers that refuse bad text instead of clamping it. Two matters
 * wait until the walk ends because they depend on the chosen model: the one-byte limit on --raw
 * and the default vendor and product IDs. The first error ends the walk with a message and leaves
 * the options partly filled, so they are meant for use only after StripParse::Run. The USB limits
 * on the serial are checked separately, by CheckUsbOptions.
 */
#include "tools/virtual_strip/strip_options.h"

#include "tools/outlet_model/outlet_model.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Used for --keyboard when no --id is given. The help text spells the pair out as 1209:0001, so
// the two have to change together.
const uint16_t KEYBOARD_VENDOR_ID = 0x1209; // pid.codes test range
const uint16_t KEYBOARD_PRODUCT_ID = 0x0001;

// Whole-text decimal (or 0x hex) number within [low, high]. long long: a
// 32-bit long holds no socket value above 0x7FFFFFFF.
bool ParseNumber(const char *text, long long low, long long high,
                 long long *value) {
  // strtoll turns an empty string into 0 with `end` on the terminator, which the test below would
  // accept; "--raw 1=" would then mean "--raw 1=0".
  if (text == nullptr || *text == '\0')
    return false;
  char *end = nullptr;
  // strtoll sets errno on overflow but never clears it, so a value left by an earlier call would
  // make a good number look out of range.
  errno = 0;
  // Base 0 lets the prefix choose the base: "16" and "0x10" both give 16, and a leading 0 means
  // octal, so "010" gives 8.
  long long number = std::strtoll(text, &end, 0);
  // Text without digits leaves `end` at the start and trailing text such as "12x" leaves it at the
  // x; either way *end is not the terminator. `value` is written only on success.
  if (errno != 0 || *end != '\0' || number < low || number > high)
    return false;
  *value = number;
  return true;
}

// Takes a length because the vendor half of "VVVV:PPPP" ends at the colon, not at a terminator. It
// reads bare digits only: no sign, space or 0x prefix gets through, unlike in ParseNumber.
bool ParseHex16(const char *text, size_t length, uint16_t *value) {
  // At most four digits means at most 0xFFFF, so the cast at the end loses nothing. Fewer are
  // fine: "1" is 0x0001.
  if (length == 0 || length > 4)
    return false;
  unsigned number = 0;
  for (size_t i = 0; i < length; ++i) {
    char c = text[i];
    unsigned digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return false;
    // For "04B4" the number goes 0, 4, 75, 1204, which is 0x04B4.
    number = number * 16 + digit;
  }
  *value = static_cast<uint16_t>(number);
  return true;
}

// "VVVV:PPPP" in hexadecimal.
bool ParseDeviceId(const char *text, uint16_t *vendor, uint16_t *product) {
  // Splits at the first colon; a second one lands in the product half, where ParseHex16 refuses it
  // as a non-digit.
  const char *colon = std::strchr(text, ':');
  if (colon == nullptr)
    return false;
  // The vendor is stored before the product is parsed, so a failure such as "1209:xyz" can leave
  // `vendor` changed. The caller gives up on false, so the half-set pair is not used.
  return ParseHex16(text, colon - text, vendor) &&
         ParseHex16(colon + 1, std::strlen(colon + 1), product);
}

// "N=V": socket 1 to 4, a value of up to 32 bits (the model decides).
bool ParseSocketValue(const char *text, StripOptions *options) {
  const char *equals = std::strchr(text, '=');
  // Exactly one character may stand before the equals sign, so "12=3" and "=3" fail. The upper
  // bound follows SOCKET_COUNT: with 4 sockets it is the character '4'.
  if (equals == nullptr || equals - text != 1 || text[0] < '1' ||
      text[0] > '0' + outlet_model::SOCKET_COUNT)
    return false;
  long long value = 0;
  // Accepts all 32 bits whatever the model, because --32-bit-sockets may come later on the command
  // line. ParseStripOptions applies the one-byte limit after its loop.
  if (!ParseNumber(equals + 1, 0, 0xFFFFFFFFLL, &value))
    return false;
  // Sockets count from 1 and the array from 0: "3=255" stores 255 in socketValues[2]. A repeated
  // socket overwrites its earlier value.
  options->socketValues[text[0] - '1'] = static_cast<uint32_t>(value);
  return true;
}

// Has to agree with the branches of ParseStripOptions. An option with a branch there but no name
// here is reported as unknown; one named here without a branch is swallowed together with its
// value, with no error.
bool TakesValue(const std::string &option) {
  for (const char *name :
       {"--id", "--mute", "--fail", "--raw", "--reply-as", "--lifetime",
        "--counts", "--ready", "--serial", "--transport", "--bcd-device",
        "--empty-reads", "--empty-every", "--stall-sets", "--stall-descriptor"})
    if (option == name)
      return true;
  return false;
}

// "A=B": report IDs, 0 to 255 each.
bool ParseReplyAs(const char *text, StripOptions *options) {
  std::string pair = text;
  size_t equals = pair.find('=');
  long long asked = 0;
  long long sent = 0;
  // The npos test has to come first, since the later operands compute positions from `equals`.
  // Both numbers are parsed before anything is stored, so a bad pair changes nothing. "3=6=7"
  // fails because "6=7" is not a whole number.
  if (equals == std::string::npos ||
      !ParseNumber(pair.substr(0, equals).c_str(), 0, 255, &asked) ||
      !ParseNumber(pair.c_str() + equals + 1, 0, 255, &sent))
    return false;
  // A separate flag marks the entry as set because 0 is itself a valid ID to send. "3=6" sets
  // replyOther[3] and makes replyAs[3] 6.
  options->replyOther[asked] = true;
  options->replyAs[asked] = static_cast<uint8_t>(sent);
  return true;
}

struct ModelFlag {
  const char *name;
  StripModel model;
};

// Options that choose what the strip presents itself as. A new model flag needs only a row here,
// plus its help text, and no branch in ParseStripOptions.
const ModelFlag MODEL_FLAGS[] = {
    {"--thirteen", StripModel::ThirteenCaps},
    {"--keyboard", StripModel::Keyboard},
    {"--empty-descriptor", StripModel::EmptyDescriptor},
    {"--255-reports", StripModel::EveryReportId},
    {"--bare-reports", StripModel::BareReports},
    {"--two-item-sockets", StripModel::TwoItemSockets},
    {"--32-bit-sockets", StripModel::WideSockets},
};

// Returns false with the options untouched when the name is no model flag, so the caller can go on
// to its other branches.
bool TakeModelFlag(const std::string &option, StripOptions *options) {
  for (const ModelFlag &flag : MODEL_FLAGS)
    if (option == flag.name) {
      // There is one model at a time and the last flag wins: "--keyboard --thirteen" gives
      // ThirteenCaps.
      options->model = flag.model;
      return true;
    }
  return false;
}

} // namespace

// `error` is set only when the result is StripParse::Error. Fields whose option is absent keep
// what the caller put in them, except the vendor and product IDs, which are always set before Run
// is returned.
StripParse ParseStripOptions(int argc, char **argv, StripOptions *options,
                             std::string *error) {
  // Remembers that --id was seen, so that the defaults after the loop don't overwrite it, even
  // when a model flag follows it.
  bool idGiven = false;
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    // Only a look ahead: null at the last argument, and otherwise whatever comes next, even text
    // that looks like an option. "--serial --keyboard" therefore makes "--keyboard" the serial.
    const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
    // Assumes a value until a flag's branch clears it. A new flag that forgets to do so would make
    // the loop skip the argument after it.
    bool takesValue = true;
    long long number = 0;
    if (option == "-h" || option == "--help") {
      // Help wins over anything after it, but an error in an earlier argument has already been
      // returned by then.
      return StripParse::Help;
    } else if (TakeModelFlag(option, options)) {
      takesValue = false;
    } else if (option == "--vanish-after-read") {
      options->vanishAfterRead = true;
      takesValue = false;
    } else if (option == "--short-replies") {
      options->shortReplies = true;
      takesValue = false;
    } else if (option == "--pad-descriptor") {
      options->padDescriptor = true;
      takesValue = false;
    } else if (option == "--record-sets") {
      options->recordSets = true;
      takesValue = false;
    } else if (option == "--endpoint") {
      options->interruptEndpoint = true;
      takesValue = false;
    } else if (!TakesValue(option)) {
      *error = "unknown option " + option;
      // Unknown names are caught before the test for a missing value, so a misspelt option in last
      // place is reported as unknown, not as lacking a value.
      return StripParse::Error;
    } else if (value == nullptr) {
      *error = option + " needs a value";
      return StripParse::Error;
    } else if (option == "--id") {
      if (!ParseDeviceId(value, &options->vendorId, &options->productId)) {
        *error =
            "--id wants VVVV:PPPP in hexadecimal, not " + std::string(value);
        return StripParse::Error;
      }
      idGiven = true;
    } else if (option == "--mute" || option == "--fail") {
      // The number becomes an index into the per-ID tables, so its range has to stay within one
      // byte. Repeating the option adds further IDs, and one ID may be in both tables.
      if (!ParseNumber(value, 0, 255, &number)) {
        *error = option + " wants a report ID from 0 to 255, not " + value;
        return StripParse::Error;
      }
      (option == "--mute" ? options->mute : options->fail)[number] = true;
    } else if (option == "--raw") {
      if (!ParseSocketValue(value, options)) {
        *error = "--raw wants SOCKET=VALUE with socket 1 to 4 and a one-byte "
                 "value (0 to 255), not " +
                 std::string(value);
        return StripParse::Error;
      }
    } else if (option == "--reply-as") {
      if (!ParseReplyAs(value, options)) {
        *error = "--reply-as wants ASKED=SENT, two report IDs from 0 to 255, "
                 "not " +
                 std::string(value);
        return StripParse::Error;
      }
    } else if (option == "--lifetime") {
      // The limit is 31536000 seconds, a 365-day year, which also fits a 32-bit long in the cast
      // below. 0 is refused.
      if (!ParseNumber(value, 1, 86400 * 365, &number)) {
        *error =
            "--lifetime wants a number of seconds, not " + std::string(value);
        return StripParse::Error;
      }
      options->lifetimeSeconds = static_cast<long>(number);
    } else if (option == "--transport") {
      std::string name = value;
      if (name != "uhid" && name != "usb") {
        *error = "--transport wants uhid or usb, not " + name;
        return StripParse::Error;
      }
      options->transport =
          name == "usb" ? StripTransport::Usb : StripTransport::Uhid;
    } else if (option == "--bcd-device") {
      // Read as a plain number, not as BCD digits: release 1.01 is written 0x0101 or 257, and
      // "101" would give 0x0065.
      if (!ParseNumber(value, 0, 0xFFFF, &number)) {
        *error = "--bcd-device wants a number from 0 to 0xFFFF, not " +
                 std::string(value);
        return StripParse::Error;
      }
      options->bcdDevice = static_cast<uint16_t>(number);
    } else if (option == "--empty-reads" || option == "--stall-sets" ||
               option == "--empty-every" || option == "--stall-descriptor") {
      // --empty-every gives an interval, for which 0 has no meaning. The other three count the
      // first N requests, where 0 simply means none.
      long long low = option == "--empty-every" ? 1 : 0;
      if (!ParseNumber(value, low, 0xFFFFFFFFLL, &number)) {
        *error = option + " wants a count from " + std::to_string(low) +
                 ", not " + value;
        return StripParse::Error;
      }
      uint32_t count = static_cast<uint32_t>(number);
      if (option == "--empty-reads")
        options->emptyReads = count;
      else if (option == "--empty-every")
        options->emptyEvery = count;
      else if (option == "--stall-descriptor")
        options->stallDescriptors = count;
      else
        options->stallSets = count;
    } else if (option == "--counts") {
      options->countsPath = value;
    } else if (option == "--ready") {
      options->readyPath = value;
    } else if (option == "--serial") {
      // Counts bytes, not characters, so a serial in UTF-8 reaches the limit sooner. 63 bytes and
      // a terminator fill the 64-byte uniq field of uhid. Which characters are allowed depends on
      // the transport and is left to CheckUsbOptions.
      if (std::strlen(value) >= 64) {
        *error = "--serial takes at most 63 bytes";
        return StripParse::Error;
      }
      options->serial = value;
    }
    // Steps over the value just used, so the loop's own increment lands on the next option: with
    // --id at 1 and its value at 2, the walk goes on at 3.
    if (takesValue)
      ++i;
  }
  // Only 32-bit sockets hold more than a byte; the value is checked once
  // the model is known, whatever the order of the options.
  for (uint32_t raw : options->socketValues)
    if (raw > 255 && options->model != StripModel::WideSockets) {
      *error = "--raw wants a one-byte value (0 to 255) unless "
               "--32-bit-sockets is given";
      return StripParse::Error;
    }
  // Waits for the end of the loop because the model decides the defaults: "--keyboard" alone gives
  // 1209:0001, while "--keyboard --id 04B4:FD11" keeps the given pair in either order.
  if (!idGiven) {
    bool keyboard = options->model == StripModel::Keyboard;
    options->vendorId = keyboard ? KEYBOARD_VENDOR_ID : outlet_model::VENDOR_ID;
    options->productId =
        keyboard ? KEYBOARD_PRODUCT_ID : outlet_model::PRODUCT_ID;
  }
  return StripParse::Run;
}

// ParseStripOptions doesn't call this, so a caller that settles on USB has to. An empty serial
// passes. Bytes above 0x7F are refused whether char is signed (they are negative, below 0x20) or
// unsigned (they are above 0x7E).
bool CheckUsbOptions(const StripOptions &options, std::string *error) {
  // The serial goes out as a USB string descriptor and comes back as
  // HID_UNIQ, which must match for the node to be found.
  for (char c : options.serial)
    if (c < 0x20 || c > 0x7E) {
      *error = "--serial over USB takes printable ASCII only";
      return false;
    }
  return true;
}

// One string literal with static lifetime, which the caller must not free. Its ranges and defaults
// are typed by hand, so a changed limit or a new option in ParseStripOptions has to be repeated
// here.
const char *StripUsageText() {
  return "Usage: virtual_strip [OPTION]...\n"
         "Presents a virtual USB outlet strip (HID, 04B4:FD11, four sockets)\n"
         "until it is stopped (Ctrl-C, SIGTERM) or its lifetime ends. The\n"
         "sockets keep their state while it runs; requests are counted per\n"
         "report ID.\n"
         "\n"
         "Transport:\n"
         "  --transport uhid     through /dev/uhid (needs root or access to\n"
         "                       /dev/uhid, and the modules uhid and\n"
         "                       hid-generic); the default where /dev/uhid\n"
         "                       exists\n"
         "  --transport usb      as a low-speed USB device on a port of\n"
         "                       vhci_hcd, the USB/IP virtual host controller\n"
         "                       (needs root and the module vhci-hcd; usbhid\n"
         "                       and hid-generic for --endpoint): every\n"
         "                       report request is a control transfer, with\n"
         "                       USB's timeouts and errors; the default where\n"
         "                       there is no /dev/uhid\n"
         "  --endpoint           over USB, give the interface an interrupt IN\n"
         "                       endpoint. Without it the strip enumerates as\n"
         "                       the real one does (no endpoint, no serial\n"
         "                       string, bcdDevice 1.01): usbhid refuses it,\n"
         "                       no hidraw node appears, and it is reached\n"
         "                       through usbfs (/dev/bus/usb/BBB/DDD) only\n"
         "\n"
         "Device:\n"
         "  --raw N=V            socket N (1-4) starts with raw value V "
         "(0-255;\n"
         "                       3 is on, anything else off); repeatable\n"
         "  --thirteen           declare 13 feature values (report 14 "
         "missing)\n"
         "  --empty-descriptor   a report descriptor of 0 bytes (uhid refuses\n"
         "                       to create it; over USB the device is plugged\n"
         "                       in, usbhid refuses to bind it and no hidraw\n"
         "                       node appears)\n"
         "  --255-reports        feature reports 1 to 255, one byte each\n"
         "  --bare-reports       14 feature reports without data: each is its\n"
         "                       report ID alone (FeatureReportByteLength 1)\n"
         "  --two-item-sockets   each socket report holds two 8-bit fields\n"
         "  --32-bit-sockets     each socket report holds one 32-bit field;\n"
         "                       --raw then takes values up to 0xFFFFFFFF\n"
         "  --pad-descriptor     fill the descriptor up to the kernel's limit\n"
         "                       of 4096 bytes (with dataless usages)\n"
         "  --keyboard           a foreign device: a keyboard, 1209:0001\n"
         "  --id VVVV:PPPP       vendor and product ID in hexadecimal\n"
         "  --serial TEXT        the device's serial (HID_UNIQ; over USB the\n"
         "                       serial number string, printable ASCII; over\n"
         "                       USB without --endpoint none by default)\n"
         "  --bcd-device N       the USB device's bcdDevice, over uhid the\n"
         "                       HID version (default 0x0101)\n"
         "\n"
         "Faults:\n"
         "  --mute ID            never answer requests for report ID (the\n"
         "                       kernel gives up after about 5 s; over USB it\n"
         "                       then unlinks the transfer); repeatable\n"
         "  --fail ID            answer requests for report ID with an error\n"
         "                       (over USB a stall); repeatable\n"
         "  --reply-as A=B       answer a read of report A with report B\n"
         "                       (its ID and payload); repeatable\n"
         "  --short-replies      answer reads with half the payload bytes "
         "that\n"
         "                       the descriptor declares\n"
         "  --vanish-after-read  after the next answered read, unplug at the\n"
         "                       following request (left unanswered; over USB\n"
         "                       failed with a protocol error, as a device\n"
         "                       pulled out mid-transfer) or after 1 s\n"
         "                       without one, and exit\n"
         "  --empty-reads N      answer the first N feature reads with\n"
         "                       success and 0 bytes\n"
         "  --empty-every K      answer every K-th feature read so\n"
         "  --stall-sets N       answer the first N feature writes with an\n"
         "                       error (over USB a stall), as a switch that\n"
         "                       the strip refuses\n"
         "  --stall-descriptor N over USB, stall the first N reads of the\n"
         "                       report descriptor (usbhid reads it while\n"
         "                       binding, a usbfs client on each run)\n"
         "\n"
         "Running:\n"
         "  --lifetime SECONDS   unplug and exit after this long\n"
         "  --counts FILE        keep FILE up to date (rewritten before each\n"
         "                       answer): \"socket N VALUE\" lines, \"opened "
         "N\"\n"
         "                       (opens of the device while nobody had it "
         "open;\n"
         "                       over USB: submits of the interrupt IN\n"
         "                       endpoint while none was pending; without\n"
         "                       one the device never sees an open: 0),\n"
         "                       \"output N\" once output reports came (a\n"
         "                       keyboard's LEDs, or writes to the node),\n"
         "                       then \"get ID N\" and \"set ID N\" lines for\n"
         "                       every report ID asked for, \"descriptor N\"\n"
         "                       once the report descriptor was read over\n"
         "                       USB, and with --record-sets a \"set-order\"\n"
         "                       line: ID:VALUE of each write answered with\n"
         "                       success, in the order they came\n"
         "  --record-sets        keep the order of the writes (see --counts)\n"
         "  --ready FILE         write the node's name under /dev to FILE "
         "once\n"
         "                       it exists: hidrawN, or without --endpoint\n"
         "                       bus/usb/BBB/DDD once the kernel has probed\n"
         "                       the interface; over USB a second line holds\n"
         "                       the USB device's name in sysfs (1-1). Over\n"
         "                       USB about 0.5 s after the attach, longer\n"
         "                       while other USB devices enumerate\n"
         "  -h, --help           show this text\n"
         "\n"
         "SIGUSR1 handles what the kernel has queued, rewrites the counts "
         "file\n"
         "and prints the counts on standard output; so does the exit.\n"
         "SIGUSR2 puts every report back as it was at the start (the\n"
         "--raw values included) and rewrites the counts file; the counts\n"
         "go on.\n"
         "Over USB the unplug closes the connection to vhci_hcd, and the\n"
         "strip exits once the kernel has removed its node.\n"
         "Exit status: 0 after a normal end, 1 when the device could not be\n"
         "set up (or the kernel dropped it), 2 for a wrong command line.\n";
}
