// Reads a PE image (Torvanel.exe from the zip) as Windows' loader and
// Explorer would and prints what the windows stage checks, one fact a line:
//   machine x64
//   timestamp 1797639463
//   flag DYNAMIC_BASE                  (one line per DllCharacteristics bit)
//   seh-table 0 0                      (x86: SEHandlerTable and its count)
//   import KERNEL32.dll CloseHandle    (one line per imported function)
//   fixed FileVersion 0.1.0.0          (the version resource's fixed part)
//   string 040904B0 ProductName Torvanel
//   translation 0409 04B0
//   manifest 1 1033 1234               (RT_MANIFEST: name, language, size)
// With --manifest it prints the manifest's bytes alone instead. A native
// program of its own, so that the check depends on no tool that knows PE.
//   pe_report [--manifest] IMAGE.exe
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Holds the whole file in memory plus what ParseHeaders derives from it. optionalHeader and
// sections are offsets into bytes, not addresses in the loaded image. Until ParseHeaders has set
// sectionCount, FindFileOffset has no section to search and gives 0 for every address.
struct Image {
  std::vector<unsigned char> bytes;
  bool pe32plus = false;
  size_t optionalHeader = 0;
  size_t sections = 0;
  unsigned sectionCount = 0;
};

// Only a failed open returns false. An empty file still returns true and is turned down later by
// the size check in ParseHeaders.
bool ReadFile(const char *path, std::vector<unsigned char> &bytes) {
  std::FILE *file = std::fopen(path, "rb");
  if (file == nullptr)
    return false;
  unsigned char chunk[65536];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
    bytes.insert(bytes.end(), chunk, chunk + got);
  std::fclose(file);
  return true;
}

// Out-of-range reads give 0: the checks then fail on the value, never crash.
uint32_t ReadU16(const Image &image, size_t at) {
  if (at + 2 > image.bytes.size())
    return 0;
  return image.bytes[at] | image.bytes[at + 1] << 8;
}

// Joins two little-endian halves, each with its own range check, so a value cut off by the end of
// the file keeps its low half and reads 0 for the rest.
uint32_t ReadU32(const Image &image, size_t at) {
  return ReadU16(image, at) | ReadU16(image, at + 2) << 16;
}

uint64_t ReadU64(const Image &image, size_t at) {
  return ReadU32(image, at) | uint64_t{ReadU32(image, at + 4)} << 32;
}

// The file offset of an image-relative address, 0 for none.
size_t FindFileOffset(const Image &image, uint32_t rva) {
  for (unsigned i = 0; i < image.sectionCount; ++i) {
    // A section header takes 40 bytes, with the section's image-relative start at 12, its size in
    // the file at 16 and its file offset at 20.
    size_t header = image.sections + 40 * i;
    uint32_t start = ReadU32(image, header + 12);
    uint32_t size = ReadU32(image, header + 16);
    uint32_t raw = ReadU32(image, header + 20);
    // The size in the file is the bound, so an address in a part that exists only in memory is not
    // found. With start 0x1000, size 0x200 and raw 0x400, address 0x1010 gives 0x410, while 0x1200
    // is already outside.
    if (rva >= start && rva < start + size)
      return raw + (rva - start);
  }
  return 0;
}

std::string ReadAsciiz(const Image &image, size_t at) {
  std::string text;
  while (at < image.bytes.size() && image.bytes[at] != 0)
    text += static_cast<char>(image.bytes[at++]);
  return text;
}

// UTF-16 text as ASCII, '?' for the rest; count 0 reads to the terminator.
std::string ReadUtf16(const Image &image, size_t at, size_t count) {
  std::string text;
  for (size_t i = 0; count == 0 || i < count; ++i) {
    uint32_t unit = ReadU16(image, at + 2 * i);
    // ReadU16 gives 0 past the end of the file, so a text without a terminator also ends here even
    // when count is 0.
    if (unit == 0 || at + 2 * i >= image.bytes.size())
      break;
    // Each UTF-16 unit adds exactly one character, and PrintVersionNode relies on this when it
    // works out a key's byte length from the string's size.
    text += unit < 128 ? static_cast<char>(unit) : '?';
  }
  return text;
}

// Looks up a data directory entry by index; an index at or beyond the count stored in the optional
// header yields 0 for both outputs. ParseHeaders must have run first.
void GetDirectory(const Image &image, unsigned index, uint32_t &rva,
                  uint32_t &size) {
  // PE32+ widens four stack and heap sizes from 4 to 8 bytes, which moves the count and the
  // entries 16 bytes further on. Entry 2 of a PE32+ image is thus at 112 + 16 = 128.
  size_t count = image.optionalHeader + (image.pe32plus ? 108 : 92);
  size_t entry = image.optionalHeader + (image.pe32plus ? 112 : 96) + 8 * index;
  rva = index < ReadU32(image, count) ? ReadU32(image, entry) : 0;
  size = index < ReadU32(image, count) ? ReadU32(image, entry + 4) : 0;
}

// Checks both signatures and sets the offsets that the other readers depend on, so it has to
// succeed before any Print function is called.
bool ParseHeaders(Image &image) {
  // 64 bytes is the size of the DOS header, whose last field, at 60, holds the offset of the PE
  // header read next.
  if (image.bytes.size() < 64 || image.bytes[0] != 'M' || image.bytes[1] != 'Z')
    return false;
  size_t pe = ReadU32(image, 60);
  if (ReadU32(image, pe) != 0x4550)
    return false;
  image.sectionCount = ReadU16(image, pe + 6);
  // The optional header follows the 4-byte signature and the 20-byte file header. Its length is
  // stored in the file header, and the section table starts right after it.
  image.optionalHeader = pe + 24;
  image.pe32plus = ReadU16(image, image.optionalHeader) == 0x20b;
  image.sections = image.optionalHeader + ReadU16(image, pe + 20);
  return true;
}

void PrintHeaders(const Image &image) {
  size_t pe = ReadU32(image, 60);
  uint32_t machine = ReadU16(image, pe + 4);
  std::printf("machine %s\n", machine == 0x8664  ? "x64"
                              : machine == 0x14c ? "x86"
                                                 : "other");
  std::printf("timestamp %lu\n",
              static_cast<unsigned long>(ReadU32(image, pe + 8)));
  // Indexed by bit number, so flags of 0x8160 (bits 5, 6, 8 and 15) print HIGH_ENTROPY_VA,
  // DYNAMIC_BASE, NX_COMPAT and TERMINAL_SERVER_AWARE.
  static const char *const flagNames[16] = {
      nullptr,        nullptr,
      nullptr,        nullptr,
      nullptr,        "HIGH_ENTROPY_VA",
      "DYNAMIC_BASE", "FORCE_INTEGRITY",
      "NX_COMPAT",    "NO_ISOLATION",
      "NO_SEH",       "NO_BIND",
      "APPCONTAINER", "WDM_DRIVER",
      "GUARD_CF",     "TERMINAL_SERVER_AWARE"};
  // Offset 70 holds for both formats, because the fields that differ in width before it add up to
  // the same length and the widened sizes come after it.
  uint32_t flags = ReadU16(image, image.optionalHeader + 70);
  for (unsigned bit = 0; bit < 16; ++bit)
    if (flags & (1u << bit))
      std::printf("flag %s\n", flagNames[bit] ? flagNames[bit] : "reserved");
  uint32_t rva, size;
  // Directory 10 is the load configuration. In its 32-bit layout the handler table and count
  // occupy bytes 64 to 71, hence the minimum size of 72; with a smaller one no seh-table line is
  // printed.
  GetDirectory(image, 10, rva, size);
  size_t config = rva ? FindFileOffset(image, rva) : 0;
  if (!image.pe32plus && config != 0 && size >= 72)
    std::printf("seh-table %lu %lu\n",
                static_cast<unsigned long>(ReadU32(image, config + 64)),
                static_cast<unsigned long>(ReadU32(image, config + 68)));
}

void PrintImports(const Image &image) {
  uint32_t rva, size;
  GetDirectory(image, 1, rva, size);
  size_t descriptor = rva ? FindFileOffset(image, rva) : 0;
  // Descriptors are 20 bytes each and the list ends at one whose DLL name address is 0, which is
  // also what a read past the end of the file gives.
  for (; descriptor != 0 && ReadU32(image, descriptor + 12) != 0;
       descriptor += 20) {
    std::string dll = ReadAsciiz(
        image, FindFileOffset(image, ReadU32(image, descriptor + 12)));
    // The lookup table is preferred because it keeps names and ordinals; the address table at 16
    // serves when a linker left the first field 0.
    uint32_t thunks = ReadU32(image, descriptor);
    if (thunks == 0)
      thunks = ReadU32(image, descriptor + 16);
    size_t at = FindFileOffset(image, thunks);
    size_t step = image.pe32plus ? 8 : 4;
    for (; at != 0; at += step) {
      uint64_t thunk = image.pe32plus ? ReadU64(image, at) : ReadU32(image, at);
      if (thunk == 0)
        break;
      // The top bit of a thunk, 63 or 31 by format, marks an import by ordinal held in the low 16
      // bits. Otherwise the thunk is the address of a 2-byte hint followed by the name, hence the
      // + 2 below.
      uint64_t ordinalFlag = image.pe32plus ? uint64_t{1} << 63 : 1u << 31;
      if (thunk & ordinalFlag)
        std::printf("import %s #%lu\n", dll.c_str(),
                    static_cast<unsigned long>(thunk & 0xffff));
      else
        std::printf(
            "import %s %s\n", dll.c_str(),
            ReadAsciiz(image,
                       FindFileOffset(image, static_cast<uint32_t>(thunk)) + 2)
                .c_str());
    }
  }
}

// One node of VS_VERSIONINFO: length, value length, type, key, value,
// children, each part aligned to 4 bytes from the resource's start.
void PrintVersionNode(const Image &image, size_t start, size_t at, size_t end,
                      const std::string &table) {
  while (at + 6 <= end) {
    size_t length = ReadU16(image, at);
    size_t valueLength = ReadU16(image, at + 2);
    uint32_t type = ReadU16(image, at + 4);
    // A node shorter than its own 6-byte header would keep the loop from advancing, and one
    // running past end would leave its parent.
    if (length < 6 || at + length > end)
      return;
    std::string key = ReadUtf16(image, at + 6, 0);
    size_t value = at + 6 + 2 * (key.size() + 1);
    // Padding counts from start, not from the file's beginning. For VS_VERSION_INFO at the start,
    // 6 + 2 * 16 = 38 is rounded up to 40.
    value += (4 - (value - start) % 4) % 4;
    // Text nodes give their value length in UTF-16 units, binary ones in bytes.
    size_t valueBytes = type == 1 ? 2 * valueLength : valueLength;
    size_t children = value + valueBytes;
    children += (4 - (children - start) % 4) % 4;
    if (key == "VS_VERSION_INFO" && valueBytes >= 52 &&
        ReadU32(image, value) == 0xfeef04bd) {
      // A version is two 32-bit words, high one first, each holding two 16-bit parts: 0x00000001
      // and 0 print as 0.1.0.0.
      auto print = [&](const char *name, size_t offset) {
        uint32_t high = ReadU32(image, value + offset);
        uint32_t low = ReadU32(image, value + offset + 4);
        std::printf("fixed %s %u.%u.%u.%u\n", name, high >> 16, high & 0xffff,
                    low >> 16, low & 0xffff);
      };
      print("FileVersion", 8);
      print("ProductVersion", 16);
      std::printf(
          "fixed FileFlags %lu\nfixed FileOS 0x%lx\nfixed FileType %lu\n",
          static_cast<unsigned long>(ReadU32(image, value + 28)),
          static_cast<unsigned long>(ReadU32(image, value + 32)),
          static_cast<unsigned long>(ReadU32(image, value + 36)));
    } else if (key == "Translation") {
      for (size_t i = 0; i + 4 <= valueBytes; i += 4)
        std::printf("translation %04X %04X\n", ReadU16(image, value + i),
                    ReadU16(image, value + i + 2));
    } else if (!table.empty() && type == 1) {
      std::printf("string %s %s %s\n", table.c_str(), key.c_str(),
                  ReadUtf16(image, value, valueLength).c_str());
    }
    // A string table is recognised by its shape, an 8-character key such as 040904B0 with no
    // value. Its key is handed down to label the strings inside, and once a table is set no deeper
    // node can replace it.
    bool isTable =
        table.empty() && key.size() == 8 && type == 1 && valueLength == 0;
    PrintVersionNode(image, start, children, at + length,
                     isTable ? key : table);
    at += length;
    at += (4 - (at - start) % 4) % 4;
  }
}

// The resource tree: type, name, language, then the data.
void PrintResources(const Image &image, bool manifestOnly) {
  uint32_t rva, size;
  GetDirectory(image, 2, rva, size);
  size_t root = rva ? FindFileOffset(image, rva) : 0;
  if (root == 0)
    return;
  // Lists a directory's entries as pairs of identifier and offset. The 16-byte header ends with
  // the counts of named and numbered entries, and the 8-byte entries of both kinds follow in one
  // array.
  auto entries = [&](size_t directory) {
    std::vector<std::pair<uint32_t, uint32_t>> list;
    unsigned count =
        ReadU16(image, directory + 12) + ReadU16(image, directory + 14);
    for (unsigned i = 0; i < count; ++i)
      list.emplace_back(ReadU32(image, directory + 16 + 8 * i),
                        ReadU32(image, directory + 20 + 8 * i));
    return list;
  };
  for (auto type : entries(root)) {
    // The high bit marks an offset to a subdirectory. Type and name entries without it are
    // skipped, since the walk expects data only at the language level.
    if (!(type.second & 0x80000000))
      continue;
    for (auto name : entries(root + (type.second & 0x7fffffff))) {
      if (!(name.second & 0x80000000))
        continue;
      for (auto language : entries(root + (name.second & 0x7fffffff))) {
        size_t leaf = root + (language.second & 0x7fffffff);
        // Directory offsets count from root, but the leaf stores an image-relative address, so
        // this one has to go through FindFileOffset.
        size_t data = FindFileOffset(image, ReadU32(image, leaf));
        uint32_t bytes = ReadU32(image, leaf + 4);
        if (manifestOnly) {
          // Type 24 is the manifest and 16, below, the version resource. The range check comes
          // first because fwrite reads the bytes directly, without the bounds checks of the Read
          // functions.
          if (type.first == 24 && data + bytes <= image.bytes.size())
            std::fwrite(image.bytes.data() + data, 1, bytes, stdout);
          continue;
        }
        if (type.first == 16)
          PrintVersionNode(image, data, data, data + bytes, "");
        else if (type.first == 24)
          std::printf("manifest %lu %lu %lu\n",
                      static_cast<unsigned long>(name.first),
                      static_cast<unsigned long>(language.first),
                      static_cast<unsigned long>(bytes));
        else
          std::printf("resource %lu %lu %lu %lu\n",
                      static_cast<unsigned long>(type.first),
                      static_cast<unsigned long>(name.first),
                      static_cast<unsigned long>(language.first),
                      static_cast<unsigned long>(bytes));
      }
    }
  }
}

} // namespace

// Returns 2 for wrong usage, 1 for a file that cannot be opened or lacks the PE signatures, and 0
// otherwise. The image is the last argument in both accepted forms.
int main(int argc, char **argv) {
  bool manifestOnly = argc == 3 && std::string(argv[1]) == "--manifest";
  if (argc != 2 && !manifestOnly) {
    std::fprintf(stderr, "usage: pe_report [--manifest] IMAGE.exe\n");
    return 2;
  }
  Image image;
  if (!ReadFile(argv[argc - 1], image.bytes) || !ParseHeaders(image)) {
    std::fprintf(stderr, "pe_report: %s: not a readable PE image\n",
                 argv[argc - 1]);
    return 1;
  }
  if (!manifestOnly) {
    PrintHeaders(image);
    PrintImports(image);
  }
  PrintResources(image, manifestOnly);
  return 0;
}
