// Report descriptors as people annotate them, in the two forms the real
// devices' reference files use; the parser's conformance tests and the
// comparison corpus read the same files through this one reader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The lines of a text file, without their line ends (LF or CRLF).
bool ReadTextLines(const std::string &path, std::vector<std::string> *lines);

// The descriptor bytes of an annotated dump. Files that list items as
// "0x05, 0x01, // Usage Page" give the bytes before each comment (every
// 0xNN token there, whatever else the line holds); the others give them at
// the end of each annotated line ("Usage Page (Generic Desktop) 05 01").
// False when the file cannot be read or holds no byte.
bool ReadAnnotatedDescriptor(const std::string &path,
                             std::vector<uint8_t> *bytes);
