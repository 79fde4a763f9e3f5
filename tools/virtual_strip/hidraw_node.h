// The hidraw node that the kernel makes for the virtual strip, found by
// the serial it was given (HID_UNIQ: uhid's uniq, USB's serial number).
#pragma once

#include <string>
#include <vector>

// The HID devices ("0003:04B4:FD11.0002") with a hidraw node that carry
// `uniq` as HID_UNIQ. A device unplugged a moment ago can still be there.
std::vector<std::string> HidDevicesWithUniq(const std::string &uniq);

// The name ("hidraw3") of the hidraw node whose HID device carries `uniq`
// as HID_UNIQ and is none of `stale`; false while there is none. The
// kernel never gives a HID device's name twice, so `stale` stays apart
// even when a node's name is given again.
bool FindHidrawNode(const std::string &uniq,
                    const std::vector<std::string> &stale, std::string *node);
