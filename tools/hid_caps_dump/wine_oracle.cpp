// The second opinion: Wine's hidparse.sys turns each descriptor of the
// corpus files into preparsed data, with no device involved, and Wine's
// hid.dll answers the HidP_ queries on it. Prints the same format as
// hid_caps_dump does for our parser.
//   wine_oracle.exe CORPUS_FILE...
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <string>

#include "tools/hid_caps_dump/dump_entry.h"
#include "vocabulary/hid_platform.h"

namespace {

// hidpddi.h's records (the WDK's; mingw-w64 does not ship them).
struct HIDP_COLLECTION_DESC {
  // Field order and types must match the library's own layout, since hidparse.sys fills these
  // records in binary form.
  USAGE UsagePage;
  USAGE Usage;
  UCHAR CollectionNumber;
  UCHAR Reserved[15];
  USHORT InputLength;
  USHORT OutputLength;
  USHORT FeatureLength;
  USHORT PreparsedDataLength;
  PHIDP_PREPARSED_DATA PreparsedData;
};

struct HIDP_REPORT_IDS {
  UCHAR ReportID;
  UCHAR CollectionNumber;
  USHORT InputLength;
  USHORT OutputLength;
  USHORT FeatureLength;
};

// Nothing here reads this record; it keeps HIDP_DEVICE_DESC at the size the library expects to
// write.
struct HIDP_GETCOLDESC_DBG {
  ULONG BreakOffset;
  ULONG ErrorCode;
  ULONG Args[6];
};

// Filled by getCollectionDescription. The two Length fields count array elements, not bytes, and
// bound the loops in ParseWithWine.
struct HIDP_DEVICE_DESC {
  HIDP_COLLECTION_DESC *CollectionDesc;
  ULONG CollectionDescLength;
  HIDP_REPORT_IDS *ReportIDs;
  ULONG ReportIDsLength;
  HIDP_GETCOLDESC_DBG Dbg;
};

const int NON_PAGED_POOL = 0;

// NTAPI has to stay on both types: on 32-bit x86 a wrong calling convention would unbalance the
// stack.
typedef NTSTATUS(NTAPI *GetCollectionDescriptionFunction)(
    PUCHAR descriptor, ULONG length, int poolType, HIDP_DEVICE_DESC *device);
typedef void(NTAPI *FreeCollectionDescriptionFunction)(
    HIDP_DEVICE_DESC *device);

// LoadHidparse sets both pointers; the struct then travels to ParseWithWine and ReleaseWine as the
// parser's context.
struct Hidparse {
  GetCollectionDescriptionFunction getCollectionDescription;
  FreeCollectionDescriptionFunction freeCollectionDescription;
};

// By full path: LoadLibraryW(L"hidparse.sys") alone does not find it.
bool LoadHidparse(Hidparse *hidparse) {
  wchar_t path[MAX_PATH];
  UINT length = GetSystemDirectoryW(path, MAX_PATH);
  const wchar_t name[] = L"\\drivers\\hidparse.sys";
  // GetSystemDirectoryW returns 0 on failure and the size it needs when the buffer is too small,
  // so one test covers both. `name` counts 22 characters with its terminator: a directory of 238
  // characters still fits MAX_PATH (260), one of 239 does not.
  if (length == 0 || length + sizeof name / sizeof name[0] > MAX_PATH)
    return false;
  std::wstring full = std::wstring(path) + name;
  HMODULE module = LoadLibraryW(full.c_str());
  if (module == nullptr)
    return false;
  // The module is never unloaded, because both pointers lead into it.
  hidparse->getCollectionDescription =
      reinterpret_cast<GetCollectionDescriptionFunction>(
          reinterpret_cast<void *>(
              GetProcAddress(module, "HidP_GetCollectionDescription")));
  hidparse->freeCollectionDescription =
      reinterpret_cast<FreeCollectionDescriptionFunction>(
          reinterpret_cast<void *>(
              GetProcAddress(module, "HidP_FreeCollectionDescription")));
  // Requiring both exports here lets the parse and release functions call them without a check.
  return hidparse->getCollectionDescription != nullptr &&
         hidparse->freeCollectionDescription != nullptr;
}

void ParseWithWine(void *context, const std::vector<uint8_t> &descriptor,
                   ParsedDescriptor *parsed) {
  Hidparse *hidparse = static_cast<Hidparse *>(context);
  // On the heap and zeroed: the record must outlive this function, until ReleaseWine gets it back
  // through `owner`.
  HIDP_DEVICE_DESC *device = new HIDP_DEVICE_DESC();
  std::vector<uint8_t> bytes = descriptor;
  bytes.push_back(0); // a valid pointer for an empty descriptor
  // The length comes from `descriptor`, not `bytes`, so the added zero stays out of the parse.
  NTSTATUS status = hidparse->getCollectionDescription(
      bytes.data(), static_cast<ULONG>(descriptor.size()), NON_PAGED_POOL,
      device);
  // Windows documents STATUS_SUCCESS; Wine returns HIDP_STATUS_SUCCESS.
  if (status < 0) {
    // Error codes have the top bit set and so are negative. `owner` is still null here, which
    // makes the later ReleaseWine return at once and this the only delete.
    delete device;
    return;
  }
  parsed->owner = device;
  parsed->accepted = true;
  // These pointers are borrowed from the device record; ReleaseWine drops them together with it.
  for (ULONG i = 0; i < device->CollectionDescLength; ++i)
    parsed->collections.push_back(device->CollectionDesc[i].PreparsedData);
  // Walking the IDs in order gives an ascending list whatever order the library used, and the
  // break keeps the first record of an ID listed twice.
  for (int id = 0; id < 256; ++id) {
    for (ULONG i = 0; i < device->ReportIDsLength; ++i) {
      const HIDP_REPORT_IDS &r = device->ReportIDs[i];
      if (r.ReportID == id) {
        parsed->reportIds.push_back(
            {r.ReportID, r.InputLength, r.OutputLength, r.FeatureLength});
        break;
      }
    }
  }
}

void ReleaseWine(void *context, ParsedDescriptor *parsed) {
  HIDP_DEVICE_DESC *device = static_cast<HIDP_DEVICE_DESC *>(parsed->owner);
  if (device == nullptr)
    return;
  // The library must free what the record points to before the record itself goes.
  static_cast<Hidparse *>(context)->freeCollectionDescription(device);
  delete device;
  parsed->owner = nullptr;
  parsed->collections.clear();
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: wine_oracle.exe CORPUS_FILE...\n");
    return 2;
  }
  Hidparse hidparse = {nullptr, nullptr};
  if (!LoadHidparse(&hidparse)) {
    std::fprintf(stderr, "wine_oracle: cannot load hidparse.sys (%lu)\n",
                 static_cast<unsigned long>(GetLastError()));
    return 1;
  }
  // The dump is compared byte for byte: no "\r\n".
  _setmode(_fileno(stdout), _O_BINARY);
  const DescriptorParser wine = {&hidparse, ParseWithWine, ReleaseWine};
  for (int i = 1; i < argc; ++i) {
    // Each file is read and dumped before the next is opened, so a file that fails ends the run
    // after the earlier dumps were written.
    std::vector<CorpusEntry> entries;
    std::string error;
    if (!ReadCorpusFile(argv[i], &entries, &error)) {
      std::fprintf(stderr, "wine_oracle: %s\n", error.c_str());
      return 1;
    }
    for (const CorpusEntry &entry : entries) {
      std::string dump = DumpEntry(entry, wine);
      std::fwrite(dump.data(), 1, dump.size(), stdout);
    }
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
