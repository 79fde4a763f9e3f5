// A device that is not the outlet: the boot keyboard of HID 1.11 appendix
// B.1, as the parser's tests, the simulated platform, the fuzzers and the
// virtual strip present it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace boot_keyboard {

// Modifiers, a reserved byte and six key codes in; five LEDs out; no
// feature reports.
const uint8_t *ReportDescriptor(size_t *length);

} // namespace boot_keyboard
