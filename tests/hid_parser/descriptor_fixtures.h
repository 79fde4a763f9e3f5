// Small descriptors, each showing one way Windows turns items into caps.
#pragma once

#include "tests/hid_parser/parser_fixture.h"

// HID 1.11 appendix B.1: modifiers, a reserved byte, five LEDs and a
// six-key array.
Bytes BootKeyboardDescriptor();

// Three buttons, five bits of padding, then X, Y and Wheel in one item.
Bytes MouseDescriptor();

// No Report ID anywhere: an 8-bit input value and a 16-bit feature value.
Bytes UnnumberedDescriptor();
