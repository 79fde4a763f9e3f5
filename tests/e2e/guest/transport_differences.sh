# shellcheck shell=sh
# Where the transport changes what Torvanel sees, and why: the one list of
# per-transport differences. Scenarios never name a transport; they ask
# `differ KEY` for the value of the transport under test. A new transport is
# one more column here (and a name in matrix.sh's list).
#
# difference KEY UHID USB WHY

difference() {
  eval "DIFF_${1}_uhid=\$2 DIFF_${1}_usb=\$3"
}

# differ KEY: the value for $TRANSPORT.
differ() {
  eval "printf '%s' \"\$DIFF_${1}_$TRANSPORT\""
}

difference strip_options "" "--transport usb" \
  "uhid is the virtual strip's default where /dev/uhid exists"

# Error codes of the kernel's errors (platform/linux/ERROR_CODES.md).
difference code_never_answers 31 121 \
  "uhid gives up on an unanswered request after 5 s with EIO; usbhid's \
control transfer times out after 5 s with ETIMEDOUT"
difference code_answers_with_error 31 31 \
  "uhid passes the device's error on as EIO; on USB the strip stalls the \
request and the kernel says EPIPE, which Windows reports as 31 too"
difference code_unplugged_in_request 31 31 \
  "uhid fails the request pending at the unplug with EIO; on USB the strip \
fails it with a protocol error (EPROTO) as it goes"

# A report descriptor of 0 bytes: how the strip ends, and its message.
difference empty_descriptor_exit 1 1 \
  "uhid refuses to create the device; usbhid refuses to bind it"
difference empty_descriptor_message \
  "virtual_strip: cannot create the device: Invalid argument" \
  "virtual_strip: cannot create the device: Invalid argument" \
  "the strip reports what the kernel said"
