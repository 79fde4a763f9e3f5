// Random well-formed report descriptors: one top-level application
// collection holding nested collections and main items of every kind, with
// the global and local items (and Push/Pop) that shape them. Reports stay
// short, fields at most 32 bits wide, and there are no delimiters or long
// items (Wine refuses or misreads those).
#include "tools/hid_caps_dump/corpus_sources.h"

#include <string>

namespace {

struct Generator {
  uint32_t state;
  std::vector<uint8_t> bytes;
  bool usesReportIds;
  uint8_t reportId;
  unsigned bits[3][16]; // per report type and ID, the ID byte excluded
  int depth;
};

uint32_t Next(Generator *g) {
  g->state ^= g->state << 13;
  g->state ^= g->state >> 17;
  g->state ^= g->state << 5;
  return g->state;
}

// 0 .. n-1
uint32_t Below(Generator *g, uint32_t n) { return Next(g) % n; }

bool Chance(Generator *g, uint32_t percent) { return Below(g, 100) < percent; }

// A short item with `value` in the fewest data bytes that hold it, as a
// signed or an unsigned number; now and then, for a global or main item, in
// a wider form than needed (a local usage in 4 bytes would name page 0).
void Item(Generator *g, uint8_t tagAndType, uint32_t value, bool isSigned) {
  int32_t asSigned = static_cast<int32_t>(value);
  int size;
  if (isSigned)
    size = asSigned >= -128 && asSigned <= 127       ? 1
           : asSigned >= -32768 && asSigned <= 32767 ? 2
                                                     : 4;
  else
    size = value <= 0xFF ? 1 : value <= 0xFFFF ? 2 : 4;
  bool local = (tagAndType & 0x0C) == 0x08;
  if (size < 4 && !local && Chance(g, 10))
    size *= 2;
  uint8_t sizeCode = size == 1 ? 1 : size == 2 ? 2 : 3;
  g->bytes.push_back(static_cast<uint8_t>(tagAndType | sizeCode));
  for (int i = 0; i < size; ++i)
    g->bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void ItemWithoutData(Generator *g, uint8_t prefix) {
  g->bytes.push_back(prefix);
}

const uint8_t USAGE_PAGE = 0x04, LOGICAL_MIN = 0x14, LOGICAL_MAX = 0x24,
              PHYSICAL_MIN = 0x34, PHYSICAL_MAX = 0x44, UNIT_EXPONENT = 0x54,
              UNIT = 0x64, REPORT_SIZE = 0x74, REPORT_ID = 0x84,
              REPORT_COUNT = 0x94, PUSH = 0xA4, POP = 0xB4;
const uint8_t USAGE = 0x08, USAGE_MIN = 0x18, USAGE_MAX = 0x28,
              DESIGNATOR_INDEX = 0x38, STRING_INDEX = 0x78;
const uint8_t INPUT = 0x80, OUTPUT = 0x90, FEATURE = 0xB0, COLLECTION = 0xA0,
              END_COLLECTION = 0xC0;

const uint32_t USAGE_PAGES[] = {0x01, 0x02, 0x06, 0x07, 0x08,   0x09,
                                0x0C, 0x0D, 0x0F, 0x14, 0xFF00, 0xFFA0};

uint32_t AnyUsagePage(Generator *g) {
  return USAGE_PAGES[Below(g, sizeof USAGE_PAGES / sizeof USAGE_PAGES[0])];
}

// Usages for one main item: none, up to `singles` single ones, or one
// range of up to `rangeLength` usages; sometimes extended (page in the high
// half). Returns how many.
uint32_t Usages(Generator *g, bool none, uint32_t singles, uint32_t rangeLength,
                bool *isRange) {
  *isRange = false;
  uint32_t kind = Below(g, 10);
  if (none)
    return 0;
  if (Chance(g, 15))
    Item(g, USAGE_PAGE, AnyUsagePage(g), false);
  if (kind <= 3) {
    uint32_t first = 1 + Below(g, 0x40);
    uint32_t last = first + Below(g, rangeLength);
    if (Chance(g, 10)) {
      uint32_t page = AnyUsagePage(g) << 16;
      Item(g, USAGE_MIN, page | first, false);
      Item(g, USAGE_MAX, page | last, false);
    } else {
      Item(g, USAGE_MIN, first, false);
      Item(g, USAGE_MAX, last, false);
    }
    *isRange = true;
    return last - first + 1;
  }
  uint32_t count = 1 + Below(g, singles < 3 ? singles : 3);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t usage = 1 + Below(g, 0x300);
    if (Chance(g, 8))
      usage |= AnyUsagePage(g) << 16;
    Item(g, USAGE, usage, false);
  }
  return count;
}

const uint32_t REPORT_SIZES[] = {1, 1, 1,  2,  3,  4,  5,  7,  8,  8,
                                 8, 8, 10, 12, 16, 16, 16, 20, 24, 32};

void MainItem(Generator *g) {
  uint32_t pick = Below(g, 10);
  int type = pick < 5 ? 0 : pick < 7 ? 1 : 2;
  const uint8_t tags[3] = {INPUT, OUTPUT, FEATURE};

  if (g->usesReportIds && Chance(g, 30)) {
    g->reportId = static_cast<uint8_t>(1 + Below(g, 15));
    Item(g, REPORT_ID, g->reportId, false);
  }
  uint32_t size =
      REPORT_SIZES[Below(g, sizeof REPORT_SIZES / sizeof REPORT_SIZES[0])];
  uint32_t count = Chance(g, 4) ? 0 : 1 + Below(g, 6);
  if (g->bits[type][g->reportId] + size * count > 60 * 8)
    return;

  bool array = Chance(g, 20);
  // Where Wine is known to part from Windows, or Windows is not on record,
  // there is nothing here (tests/oracle/known_differences.txt): no constant
  // arrays, no data items without usages, no more usages than fields in a
  // variable item, no 1-bit item with more fields than usages.
  bool constant = !array && Chance(g, 10);
  bool none = constant && Chance(g, 50);
  uint32_t fields = count == 0 ? 3 : count;
  bool isRange = false;
  uint32_t usages =
      Usages(g, none, array ? 3 : fields, array ? 12 : fields, &isRange);
  if (size == 1 && !array && !isRange && usages > 0)
    count = usages;
  g->bits[type][g->reportId] += size * count;
  Item(g, REPORT_SIZE, size, false);
  Item(g, REPORT_COUNT, count, false);
  if (Chance(g, 10))
    Item(g, STRING_INDEX, 1 + Below(g, 20), false);
  if (Chance(g, 5))
    Item(g, DESIGNATOR_INDEX, 1 + Below(g, 20), false);

  if (array) {
    // Wine reads array fields as if Logical Minimum were 1: mostly use 1.
    int32_t minimum = Chance(g, 85) ? 1 : static_cast<int32_t>(Below(g, 3));
    int32_t maximum = minimum + static_cast<int32_t>(usages) - 1 +
                      static_cast<int32_t>(Below(g, 3));
    Item(g, LOGICAL_MIN, static_cast<uint32_t>(minimum), true);
    Item(g, LOGICAL_MAX,
         static_cast<uint32_t>(maximum < minimum ? minimum : maximum), true);
  } else if (Chance(g, 70)) {
    int32_t minimum =
        Chance(g, 60) ? 0 : -static_cast<int32_t>(Below(g, 40000));
    int32_t maximum = static_cast<int32_t>(Below(g, 70000));
    Item(g, LOGICAL_MIN, static_cast<uint32_t>(minimum), true);
    if (Chance(g, 3)) {
      // "25 FF": 255 to Linux tools, -1 to Windows.
      g->bytes.push_back(0x25);
      g->bytes.push_back(0xFF);
    } else {
      Item(g, LOGICAL_MAX,
           static_cast<uint32_t>(maximum < minimum ? minimum : maximum), true);
    }
  }
  if (Chance(g, 20)) {
    int32_t minimum = -static_cast<int32_t>(Below(g, 1000));
    Item(g, PHYSICAL_MIN, static_cast<uint32_t>(minimum), true);
    Item(g, PHYSICAL_MAX, static_cast<uint32_t>(minimum + 1 + Below(g, 5000)),
         true);
  }
  if (Chance(g, 15)) {
    Item(g, UNIT, Next(g) & 0x00F0F1F3u, false);
    Item(g, UNIT_EXPONENT,
         static_cast<uint32_t>(static_cast<int32_t>(Below(g, 16)) - 8), true);
  }

  uint32_t flags = 0;
  if (constant)
    flags |= 0x01;
  if (!array)
    flags |= 0x02;
  if (Chance(g, 15))
    flags |= 0x04; // relative
  if (Chance(g, 10))
    flags |= 0x08; // wrap
  if (Chance(g, 10))
    flags |= 0x10; // non linear
  if (Chance(g, 10))
    flags |= 0x20; // no preferred state
  if (Chance(g, 15))
    flags |= 0x40; // null state
  if (type != 0 && Chance(g, 15))
    flags |= 0x80; // volatile
  if (Chance(g, 5))
    flags |= 0x100; // buffered bytes
  Item(g, tags[type], flags, false);
}

void Body(Generator *g);

void NestedCollection(Generator *g) {
  if (Chance(g, 80))
    Item(g, USAGE, 1 + Below(g, 0x100), false);
  const uint32_t TYPES[] = {0x00, 0x00, 0x02, 0x02, 0x03,
                            0x04, 0x05, 0x06, 0x80};
  Item(g, COLLECTION, TYPES[Below(g, sizeof TYPES / sizeof TYPES[0])], false);
  ++g->depth;
  Body(g);
  --g->depth;
  ItemWithoutData(g, END_COLLECTION);
}

void Body(Generator *g) {
  uint32_t items = 1 + Below(g, g->depth == 0 ? 8 : 4);
  for (uint32_t i = 0; i < items; ++i) {
    uint32_t pick = Below(g, 20);
    if (pick < 3 && g->depth < 3) {
      NestedCollection(g);
    } else if (pick < 4) {
      // Globals changed between Push and Pop do not outlive the Pop.
      uint8_t reportId = g->reportId;
      ItemWithoutData(g, PUSH);
      Item(g, USAGE_PAGE, AnyUsagePage(g), false);
      MainItem(g);
      ItemWithoutData(g, POP);
      g->reportId = reportId;
    } else {
      MainItem(g);
    }
  }
}

std::vector<uint8_t> GenerateDescriptor(uint32_t seed) {
  Generator g = {};
  g.state = seed * 2654435761u + 0x9E3779B9u;
  if (g.state == 0)
    g.state = 1;
  g.usesReportIds = Chance(&g, 50);
  Item(&g, USAGE_PAGE, AnyUsagePage(&g), false);
  Item(&g, USAGE, 1 + Below(&g, 0x80), false);
  Item(&g, COLLECTION, 0x01, false);
  if (g.usesReportIds) {
    g.reportId = static_cast<uint8_t>(1 + Below(&g, 15));
    Item(&g, REPORT_ID, g.reportId, false);
  }
  Body(&g);
  ItemWithoutData(&g, END_COLLECTION);
  return g.bytes;
}

} // namespace

void AddGeneratedEntries(uint32_t seed, int count,
                         std::vector<CorpusEntry> *entries) {
  for (int i = 0; i < count; ++i)
    entries->push_back(
        CorpusEntry{"generated-" + std::to_string(i),
                    GenerateDescriptor(seed + static_cast<uint32_t>(i)),
                    {}});
}
