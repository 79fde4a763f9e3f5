# shellcheck shell=sh
# Where the transport changes what Torvanel sees, and why: the one list of
# per-transport differences. Scenarios never name a transport; they ask
# `differ KEY` for the value of the transport under test. A new transport is
# one more column here (and a name in matrix.sh's list).
#
# The transports (the cells of the matrix):
#   uhid    the strip through /dev/uhid, hidraw over hid-generic
#   usbhid  a USB strip with an interrupt IN endpoint on vhci_hcd: usbhid
#           binds it, hidraw over usbhid's control transfers
#   usbfs   a USB strip as the real one enumerates (no endpoint, no serial
#           string): usbhid refuses it, and the program reaches it through
#           usbfs (/dev/bus/usb/BBB/DDD)
#
# difference KEY UHID USBHID USBFS WHY

# The cells, in this order; tests/e2e/try.sh offers them by these names.
# shellcheck disable=SC2034 # read by the scripts that source this file
TRANSPORT_NAMES="uhid usbhid usbfs"

difference() {
  eval "DIFF_${1}_uhid=\$2 DIFF_${1}_usbhid=\$3 DIFF_${1}_usbfs=\$4"
}

# differ KEY: the value for $TRANSPORT; a key the table lacks gives a text
# that no check accepts.
differ() {
  eval "printf '%s' \"\${DIFF_${1}_$TRANSPORT-(no $1 for $TRANSPORT)}\""
}

difference strip_options "--transport uhid" "--transport usb --endpoint" \
  "--transport usb" \
  "the virtual strip's options that pick the transport"
difference strip_serial yes yes no \
  "the real strip has no serial string; a strip over usbfs is told apart by \
its USB device (bus and device number) instead"
difference counts_opens yes yes no \
  "uhid tells the strip of an open (UHID_OPEN), usbhid's open submits the \
interrupt IN transfer; opening a usbfs node sends the device nothing"

# Error codes of the kernel's errors (platform/linux/ERROR_CODES.md).
difference code_never_answers 31 121 121 \
  "uhid gives up on an unanswered request after 5 s with EIO; usbhid's and \
usbfs' control transfers time out after 5 s with ETIMEDOUT"
difference code_answers_with_error 31 31 31 \
  "uhid passes the device's error on as EIO; on USB the strip stalls the \
request and the kernel says EPIPE, which Windows reports as 31 too"
difference code_unplugged_in_request 31 31 31 \
  "uhid fails the request pending at the unplug with EIO; on USB the strip \
fails it with a protocol error (EPROTO) as it goes"
difference code_stopped_in_request 31 121 121 \
  "a run stopped while it waits for an answer: uhid fails the request at \
the stop signal (EIO); a USB control transfer cannot be interrupted and \
times out first (ETIMEDOUT)"

# The kernel's errno behind those codes, seen on the node itself.
difference errno_answers_with_error "Input/output error" "Broken pipe" \
  "Broken pipe" \
  "uhid reports the device's error as EIO; a stalled control transfer is \
EPIPE"
difference errno_unplugged_in_request "Input/output error" "Protocol error" \
  "Protocol error" \
  "uhid fails the pending request with EIO; a transfer that breaks off as \
the device goes is EPROTO"

# A report descriptor of 0 bytes: whether the device is plugged in, how the
# strip ends (at once, or when it is stopped), and its first message (a
# shell pattern).
difference empty_descriptor_plugged no yes yes \
  "uhid refuses to create the device; a USB device is plugged in and \
enumerated before usbhid reads the descriptor (or, without an endpoint, \
refuses the interface)"
difference empty_descriptor_exit 1 0 0 \
  "uhid's refusal is the strip's failure; over USB the strip serves the \
device until it is stopped"
difference empty_descriptor_message \
  "virtual_strip: cannot create the device: Invalid argument" \
  "virtual_strip: attached with a report descriptor of 0 bytes, which usbhid refuses: no hidraw node will appear" \
  "virtual_strip: ready as /dev/bus/usb/*" \
  "the strip says what the kernel did: without an endpoint it has a usbfs \
node whatever its descriptor holds"

# HidD_GetAttributes' VersionNumber of a strip started with --bcd-device.
difference version_of_0A1B 0000 0A1B 0A1B \
  "a uhid device has no USB parent and so no bcdDevice"
difference version_of_0001 0000 0001 0001 \
  "a uhid device has no USB parent and so no bcdDevice"

# The nodes the packaged udev rule is applied to, and the mode a node has
# without it (devtmpfs').
difference udev_subsystem hidraw hidraw usb \
  "the program opens the hidraw node, or over usbfs the USB device's node"
difference node_mode 600 600 600 \
  "devtmpfs makes hidraw and usbfs nodes root-only"

# The device path after the node: a usbfs node is a whole USB device, and
# the path names its interface as Windows does (&mi_00).
difference path_suffix "" "" "&mi_00" \
  "a hidraw node is one HID interface; a usbfs node is the whole device"

# Without access to the strip's node, reading socket 1 (error 5 is
# ERROR_ACCESS_DENIED). Over usbfs the report descriptor of an interface
# that no driver holds is not in sysfs: it takes a request on the node,
# which the user cannot open, so discovery already fails, at the strip's
# capabilities.
CAPS_DENIED="Could not get information about the device's capabilities! Error code is 5.\nNo device found!\n"
difference check_without_access 'Device found!\n' 'Device found!\n' \
  "$CAPS_DENIED" \
  "over usbfs the descriptor needs the node"
difference check_without_access_exit 1 1 2 \
  "over usbfs the descriptor needs the node"
difference get_without_access \
  "Could not get the device's feature report 3! Error code is 5.\n" \
  "Could not get the device's feature report 3! Error code is 5.\n" \
  "$CAPS_DENIED" \
  "over usbfs the descriptor needs the node"

# A descriptor of 0 bytes (see empty_descriptor_plugged): nothing to list
# over uhid; over USB an interface that no driver holds, whose descriptor
# does not parse.
difference empty_descriptor_output 'No device found!\n' \
  "Could not get information about the device's capabilities! Error code is 87.\nNo device found!\n" \
  "Could not get information about the device's capabilities! Error code is 87.\nNo device found!\n" \
  "usbhid refuses the interface, which is then reached through usbfs"

# A feature report of its ID alone (FeatureReportByteLength 1): hidraw
# refuses a transfer shorter than 2 bytes before the device is asked
# (EINVAL, 87); usbfs asks the device, whose reply carries no data.
difference bare_report_read \
  "Could not get the device's feature report %d! Error code is 87.\n" \
  "Could not get the device's feature report %d! Error code is 87.\n" \
  "The device's feature report %d has no data but should have!" \
  "hidraw's length check; usbfs sends what it is given"
difference bare_report_asked no no yes \
  "hidraw's length check; usbfs sends what it is given"

# A strip replugged between discovery and the switch (guest/replug.sh):
# where the run is held (e2e_hold; NODE is the first strip's node), whether
# the second strip gets the first one's node, and what it sees.
difference replug_hold "open:NODE" "open:NODE" "control:2" \
  "a hidraw node is opened at the first feature report, after discovery; \
a usbfs node already in discovery, for the report descriptor, so there the \
hold is the switch's first request (the run's second control transfer; \
the lock and the claim were taken for the first)"
difference replug_same_node yes yes no \
  "hidraw hands out the lowest free number again; usbfs device numbers count \
up, so the first strip's path is gone and its open handle fails (ENODEV)"
difference replug_other_sees "opened 1" "opened 1" "" \
  "over hidraw the node of the same name is opened, found to be another \
device and closed; over usbfs the second strip's node is never opened"

# Two strips while the first is busy or briefly failing (guest/contention.sh).
difference runs_wait_for_a_lock no no yes \
  "over usbfs a run holds the strip's node lock and interface claim for its \
whole task, so another run (or any process that locks the node) makes it \
wait; hidraw takes requests from every open file"
difference run_reads_descriptor no no yes \
  "only over usbfs does the program read the report descriptor from the \
device; uhid has no such request, and usbhid reads it while binding"
difference descriptor_reads_after_a_stall "" 2 2 \
  "a descriptor read that stalls once is asked again: by the run over usbfs, \
by usbhid while binding; uhid has no such request"
