// The hidraw node that the kernel makes for the virtual strip, found by
// the serial it was given (HID_UNIQ: uhid's uniq, USB's serial number).
#pragma once

#include <string>

// The name ("hidraw3") of the hidraw node whose HID device carries `uniq`
// as HID_UNIQ; false while there is none.
bool FindHidrawNode(const std::string &uniq, std::string *node);
