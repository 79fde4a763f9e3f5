/*
 * Compares two text dumps entry by entry, ours and Wine's, and sorts each difference into those a
 * known rule or waiver accounts for and those to report. ReadKnownDifferences loads the rules and
 * waived entry names, each with a reason. CompareDumps splits both dumps into entries, settles
 * what it can for an entry as a whole, then walks the remaining ones line by line. On that walk
 * Learn gathers caps and report lengths from our lines into a CollectionContext, and ExplainLine
 * uses them to judge a differing line. An explanation rewrites our side as the rule predicts and
 * holds only if nothing else differs.
 */
#include "tests/oracle/dump_comparison.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// These texts serve as names in the known-differences file and as keys of Comparison::setAside, so
// changing one also means changing the files that use it. A rule takes effect only when the file
// names it.
const char WINE_ACCEPTS_MALFORMED[] = "wine-accepts-malformed-descriptors";
const char WINE_JOINS_COLLECTIONS[] = "wine-joins-top-level-collections";
const char WINE_ZEROES_RESERVED[] = "wine-zeroes-mirrored-reserved-fields";
const char WINE_ARRAY_FIELDS[] = "wine-reads-array-fields-differently";
const char WINE_REPEATED_BUTTON[] = "wine-reads-first-field-of-repeated-button";
const char WINE_OMITS_EMPTY_REPORTS[] = "wine-omits-reports-without-fields";
const char WINE_SIGN_EXTENDS_UNITS[] = "wine-sign-extends-units";
const char WINE_DROPS_RANGES[] = "wine-getdata-drops-range-values";
const char REPORT_ID_ZERO[] = "getdata-report-id-zero";
const char WINE_COUNTS_ARRAY_USAGES[] = "wine-counts-every-usage-of-an-array";

typedef std::vector<std::string> Lines;

std::vector<std::string> Split(const std::string &line) {
  std::istringstream words(line);
  std::vector<std::string> tokens;
  std::string token;
  while (words >> token)
    tokens.push_back(token);
  return tokens;
}

// "Key=Value" tokens of a line; positional words under "#0", "#1", ...
std::map<std::string, std::string> Fields(const std::string &line) {
  // Only words without '=' advance the position: "valuecap Input ReportID=1" gives #0=valuecap,
  // #1=Input and ReportID=1. The split is at the first '=', and a repeated key keeps its last
  // value.
  std::map<std::string, std::string> fields;
  int position = 0;
  for (const std::string &token : Split(line)) {
    size_t equals = token.find('=');
    if (equals == std::string::npos)
      fields["#" + std::to_string(position++)] = token;
    else
      fields[token.substr(0, equals)] = token.substr(equals + 1);
  }
  return fields;
}

// A missing key reads as -1, so tests for 0, for 1 or for "greater than" fail on it. Base 0
// accepts decimal and 0x forms, and takes a leading 0 as octal.
long Number(const std::map<std::string, std::string> &fields,
            const std::string &key) {
  std::map<std::string, std::string>::const_iterator found = fields.find(key);
  return found == fields.end() ? -1
                               : std::strtol(found->second.c_str(), nullptr, 0);
}

// An absent key and an empty value look the same to callers.
std::string Field(const std::map<std::string, std::string> &fields,
                  const std::string &key) {
  std::map<std::string, std::string>::const_iterator found = fields.find(key);
  return found == fields.end() ? "" : found->second;
}

std::map<std::string, Lines> SplitEntries(const std::string &dump,
                                          std::vector<std::string> *order) {
  std::map<std::string, Lines> entries;
  std::istringstream in(dump);
  std::string line;
  Lines *current = nullptr;
  while (std::getline(in, line)) {
    if (line.compare(0, 6, "entry ") == 0) {
      std::vector<std::string> tokens = Split(line);
      std::string name = tokens.size() > 1 ? tokens[1] : "";
      order->push_back(name);
      // The pointer stays valid while further entries are added, because std::map doesn't move its
      // elements.
      current = &entries[name];
    }
    if (current != nullptr)
      current->push_back(line);
  }
  return entries;
}

// What the getdata rules need to know of a collection, from our caps.
struct CapRange {
  // Input, Output or Feature, spelled as in the dump, since it is compared with the type word of
  // getdata and maxdatalist lines.
  std::string type;
  long reportId;
  long first, last; // data indices
  bool arrayButton;
  bool rangeValue;
  bool singleUsageButton; // a variable button cap of one usage
};

// One context serves one entry. The caps are cleared at each "collection " line, while
// usesReportIds and reportBits build up over the whole entry.
struct CollectionContext {
  std::vector<CapRange> caps;
  bool usesReportIds = false;
  std::map<std::string, long> reportBits; // per type, without the ID bytes
};

// Takes in one of our lines; Wine's are never learned from. Lines with other tags leave the
// context as it is.
void Learn(const std::string &line, CollectionContext *context) {
  std::map<std::string, std::string> f = Fields(line);
  std::string tag = Field(f, "#0");
  if (tag == "reportid" && Number(f, "#1") != 0)
    context->usesReportIds = true;
  if (tag == "reportid") {
    // The dump's lengths count the ID byte, which is taken off before converting to bits: Input=5
    // adds (5 - 1) * 8 = 32. Lengths of 0 or 1, and a missing key (-1), add nothing. Reports of
    // one type are summed.
    for (const char *type : {"Input", "Output", "Feature"})
      if (Number(f, type) > 1)
        context->reportBits[type] += (Number(f, type) - 1) * 8;
  }
  if (tag != "valuecap" && tag != "buttoncap")
    return;
  CapRange cap;
  cap.type = Field(f, "#1");
  cap.reportId = Number(f, "ReportID");
  bool isRange = Number(f, "IsRange") == 1;
  // A cap of a single usage becomes a range of one index, so that lookups need only test first <=
  // index <= last.
  cap.first = isRange ? Number(f, "DataIndexMin") : Number(f, "DataIndex");
  cap.last = isRange ? Number(f, "DataIndexMax") : cap.first;
  // Bit 1 of a HID main item's flags is set for a variable field and clear for an array.
  cap.arrayButton = tag == "buttoncap" && (Number(f, "BitField") & 2) == 0;
  cap.rangeValue = tag == "valuecap" && isRange;
  cap.singleUsageButton = tag == "buttoncap" && !cap.arrayButton && !isRange;
  context->caps.push_back(cap);
}

struct Item {
  long index;
  std::string value;
  bool operator==(const Item &other) const {
    return index == other.index && value == other.value;
  }
};

// Reads a list such as "3:1,5:0" into {3, "1"} and {5, "0"}; strtol stops at the colon. Pieces
// without a colon are passed over, and an empty list gives no items. The order is kept and matters
// when two lists are compared.
std::vector<Item> Items(const std::string &list) {
  std::vector<Item> items;
  std::istringstream in(list);
  std::string token;
  while (std::getline(in, token, ',')) {
    size_t colon = token.find(':');
    if (colon != std::string::npos)
      items.push_back(
          {std::strtol(token.c_str(), nullptr, 10), token.substr(colon + 1)});
  }
  return items;
}

// Drops the items whose data index the predicate names.
template <typename Predicate>
bool DropItems(std::vector<Item> *items, Predicate names) {
  size_t before = items->size();
  items->erase(
      std::remove_if(items->begin(), items->end(),
                     [&](const Item &item) { return names(item.index); }),
      items->end());
  // Tells the caller whether the rule did anything, so that a rule without effect isn't credited.
  return items->size() != before;
}

bool Active(const KnownDifferences &known, const char *rule) {
  return known.rules.count(rule) > 0;
}

// Windows mirrors Usage and DataIndex (and the string and designator
// indices) into the Reserved halves of NotRange; Wine leaves them 0.
std::vector<std::string>
ExplainCaps(const KnownDifferences &known, std::map<std::string, std::string> o,
            const std::map<std::string, std::string> &w) {
  // `o` is a copy, rewritten field by field to what Wine would print. The final comparison of the
  // whole maps then shows whether the rules account for everything.
  std::vector<std::string> rules;
  if (Active(known, WINE_ZEROES_RESERVED)) {
    for (const char *key :
         {"Reserved1", "Reserved2", "Reserved3", "Reserved4"}) {
      if (o.count(key) && Number(w, key) == 0 && o[key] != Field(w, key)) {
        o[key] = Field(w, key);
        // Up to four reserved fields may be rewritten, but the rule counts once per line.
        if (rules.empty())
          rules.push_back(WINE_ZEROES_RESERVED);
      }
    }
  }
  // Units from a 1- or 2-byte item whose top bit is set.
  if (Active(known, WINE_SIGN_EXTENDS_UNITS) && o.count("Units") &&
      o["Units"] != Field(w, "Units")) {
    // Example: 225 (0xE1) to us matches 4294967265 (0xFFFFFFE1) to Wine as a sign-extended byte,
    // and 61441 (0xF001) matches 4294963201 (0xFFFFF001) as a sign-extended word. Any other pair
    // stays a difference.
    unsigned long units = std::strtoul(o["Units"].c_str(), nullptr, 10);
    unsigned long wine = std::strtoul(Field(w, "Units").c_str(), nullptr, 10);
    bool byte =
        units >= 0x80 && units <= 0xFF && wine == (units | 0xFFFFFF00ul);
    bool word =
        units >= 0x8000 && units <= 0xFFFF && wine == (units | 0xFFFF0000ul);
    if (byte || word) {
      o["Units"] = Field(w, "Units");
      rules.push_back(WINE_SIGN_EXTENDS_UNITS);
    }
  }
  // One field still unequal rejects the line, even if a rule explained others.
  if (rules.empty() || o != w)
    return {};
  return rules;
}

// A report without fields: length 1 (its ID byte) to us, 0 to Wine.
std::vector<std::string>
ExplainReportId(const KnownDifferences &known,
                std::map<std::string, std::string> o,
                const std::map<std::string, std::string> &w) {
  if (!Active(known, WINE_OMITS_EMPTY_REPORTS))
    return {};
  // Only the pair 1 against 0 is levelled. With Input=1 and Output=9 to us, Wine's Input=0 and
  // Output=9 agree, but Input=0 and Output=0 don't.
  for (const char *key : {"Input", "Output", "Feature"}) {
    if (Number(o, key) == 1 && Number(w, key) == 0)
      o[key] = "0";
  }
  if (o == w)
    return {WINE_OMITS_EMPTY_REPORTS};
  return {};
}

// Compares the items that both sides found in the same report. The rules run in order on `ours`,
// each seeing what the one before left, and the array rule comes last because it decides the line
// by itself.
std::vector<std::string>
ExplainData(const KnownDifferences &known,
            const std::map<std::string, std::string> &o,
            const std::map<std::string, std::string> &w,
            const CollectionContext &context) {
  std::string type = Field(o, "#1");
  std::string report = Field(o, "report");
  if (type != Field(w, "#1") || report != Field(w, "report") ||
      report.size() < 2)
    return {};
  // The report is printed in hex and its first two digits are the ID byte: "01a0" is report 1.
  // Shorter text was turned away above.
  long reportId = std::strtol(report.substr(0, 2).c_str(), nullptr, 16);

  // Wine lets byte 0 = 0 match every report of a collection that uses
  // IDs; we refuse such a buffer.
  if (Active(known, REPORT_ID_ZERO) && reportId == 0 && context.usesReportIds &&
      Field(o, "status") == "INCOMPATIBLE_REPORT_ID" &&
      Field(w, "status") == "SUCCESS")
    return {REPORT_ID_ZERO};

  std::vector<Item> ours = Items(Field(o, "items"));
  std::vector<Item> wines = Items(Field(w, "items"));
  std::string oursStatus = Field(o, "status"), wineStatus = Field(w, "status");
  std::vector<std::string> rules;
  // Tells whether a cap of the given kind covers the index. Type and report ID must match too, so
  // that a cap of another report can't excuse a missing item.
  auto capsOfReport = [&](bool (*kind)(const CapRange &), long index) {
    for (const CapRange &cap : context.caps) {
      if (cap.type == type && cap.reportId == reportId && kind(cap) &&
          index >= cap.first && index <= cap.last)
        return true;
    }
    return false;
  };

  // Drops the items of ours that Wine lacks and that caps of `kind` hold.
  auto dropMissing = [&](bool (*kind)(const CapRange &)) {
    // Items are matched by index alone. One that Wine lists with another value therefore isn't
    // dropped, and the conflict still shows when the lists are compared.
    return DropItems(&ours, [&](long index) {
      for (const Item &item : wines) {
        if (item.index == index)
          return false;
      }
      return capsOfReport(kind, index);
    });
  };
  // The order of the conditions matters: dropMissing changes `ours`, so it may run only when the
  // lists differ and the rule is active.
  if (ours != wines && Active(known, WINE_DROPS_RANGES) &&
      dropMissing([](const CapRange &cap) { return cap.rangeValue; }))
    rules.push_back(WINE_DROPS_RANGES);
  if (ours != wines && Active(known, WINE_REPEATED_BUTTON) &&
      dropMissing([](const CapRange &cap) { return cap.singleUsageButton; }))
    rules.push_back(WINE_REPEATED_BUTTON);

  bool hasArray = false;
  for (const CapRange &cap : context.caps)
    hasArray = hasArray || (cap.type == type && cap.reportId == reportId &&
                            cap.arrayButton);
  if ((ours != wines || oursStatus != wineStatus) && hasArray &&
      Active(known, WINE_ARRAY_FIELDS)) {
    // What Wine lists for array fields is not compared; every other item
    // it lists must be ours. A list Wine made too long for its capacity
    // (BUFFER_TOO_SMALL) may lack some of ours.
    auto notArray = [&](long index) {
      // An index is kept for comparison when a value cap or a variable button cap of this report
      // covers it.
      for (const CapRange &cap : context.caps) {
        if (cap.type == type && cap.reportId == reportId && !cap.arrayButton &&
            index >= cap.first && index <= cap.last)
          return true;
      }
      return false;
    };
    std::vector<Item> oursKept, winesKept;
    for (const Item &item : ours)
      if (notArray(item.index))
        oursKept.push_back(item);
    for (const Item &item : wines)
      if (notArray(item.index))
        winesKept.push_back(item);
    bool agrees;
    // Only in this case is a subset enough. Otherwise the statuses must be equal and the kept
    // items the same in the same order.
    if (wineStatus == "BUFFER_TOO_SMALL" && oursStatus == "SUCCESS")
      agrees = std::all_of(winesKept.begin(), winesKept.end(),
                           [&](const Item &item) {
                             return std::find(oursKept.begin(), oursKept.end(),
                                              item) != oursKept.end();
                           });
    else
      agrees = oursStatus == wineStatus && oursKept == winesKept;
    if (!agrees)
      return {};
    // Rules credited by the drops above stay in the list, so one line can count under several.
    rules.push_back(WINE_ARRAY_FIELDS);
    return rules;
  }
  // Without an array cap, or with that rule inactive, the drops must have made the lists equal,
  // and the statuses must match as well.
  if (rules.empty() || ours != wines || oursStatus != wineStatus)
    return {};
  return rules;
}

// The rules under which two different lines agree; empty when none do.
std::vector<std::string> ExplainLine(const KnownDifferences &known,
                                     const std::string &ours,
                                     const std::string &wine,
                                     const CollectionContext &context) {
  std::map<std::string, std::string> o = Fields(ours), w = Fields(wine);
  std::string tag = Field(o, "#0");
  if (tag != Field(w, "#0"))
    return {};
  if (tag == "valuecap" || tag == "buttoncap")
    return ExplainCaps(known, o, w);
  if (tag == "getdata")
    return ExplainData(known, o, w, context);
  if (tag == "reportid")
    return ExplainReportId(known, o, w);
  if (tag == "maxdatalist" && Active(known, WINE_COUNTS_ARRAY_USAGES)) {
    // Ours is lower, and no more than the type's reports hold.
    const std::string type = Field(o, "#1");
    long caps = 0;
    for (const CapRange &cap : context.caps)
      caps += cap.type == type;
    std::map<std::string, long>::const_iterator bits =
        context.reportBits.find(type);
    // The limit is one item per data bit plus one per cap of the type. With 32 bits and 2 caps it
    // is 34: ours 10 against Wine's 40 passes, ours 35 doesn't. Only caps already learned count,
    // so this relies on the cap lines standing before the maxdatalist line.
    long held = (bits == context.reportBits.end() ? 0 : bits->second) + caps;
    if (Field(w, "#1") == type && Number(o, "#2") < Number(w, "#2") &&
        Number(o, "#2") <= held)
      return {WINE_COUNTS_ARRAY_USAGES};
  }
  return {};
}

// `at` is an index within the entry and is shown counting from 1. Report ID lines already dropped
// from ours aren't counted, so the number can be lower than in the dump.
std::string DescribeMismatch(const std::string &name, const Lines &ours,
                             const Lines &wine, size_t at) {
  std::string text =
      name + ": first difference at line " + std::to_string(at + 1) + "\n";
  text += "  ours: " + (at < ours.size() ? ours[at] : "(no line)") + "\n";
  text += "  Wine: " + (at < wine.size() ? wine[at] : "(no line)") + "\n";
  return text;
}

// Report IDs whose reports have no field (only Report Count 0 items) are
// left out of Wine's list; ours gives them the length of the ID byte.
int DropEmptyReportIds(Lines *ours, const Lines &wine) {
  // Dropping has to come before the walk by line index, where one extra line on our side would set
  // every later line against the wrong partner.
  std::set<long> wineIds;
  for (const std::string &line : wine) {
    if (line.compare(0, 9, "reportid ") == 0)
      wineIds.insert(Number(Fields(line), "#1"));
  }
  int dropped = 0;
  for (size_t i = 0; i < ours->size();) {
    const std::string &line = (*ours)[i];
    std::map<std::string, std::string> f = Fields(line);
    // A line goes only if Wine lists the ID nowhere in the entry and no type is longer than the ID
    // byte. An ID with Input=3 stays and is reported as a mismatch.
    if (line.compare(0, 9, "reportid ") == 0 &&
        wineIds.count(Number(f, "#1")) == 0 && Number(f, "Input") <= 1 &&
        Number(f, "Output") <= 1 && Number(f, "Feature") <= 1) {
      // The erase moves the next line to index i, so i must not advance here. The reference `line`
      // is not to be used after it.
      ours->erase(ours->begin() + static_cast<long>(i));
      ++dropped;
    } else {
      ++i;
    }
  }
  return dropped;
}

// Expects the parse result directly below the entry line; an entry without a second line counts as
// not accepted.
bool ParseAccepted(const Lines &lines) {
  return lines.size() > 1 && lines[1].compare(0, 15, "parse accepted ") == 0;
}

// Gives -1 without a second line or a collections field, which meets neither condition of the
// joined-collections check.
long CollectionCount(const Lines &lines) {
  return lines.size() > 1 ? Number(Fields(lines[1]), "collections") : -1;
}

} // namespace

// ReadKnownDifferences refuses a rule that isn't in this set, so a new rule constant must be added
// here before a file can name it.
const std::set<std::string> &ComparisonRules() {
  static const std::set<std::string> RULES = {
      WINE_ACCEPTS_MALFORMED,  WINE_JOINS_COLLECTIONS,
      WINE_ZEROES_RESERVED,    WINE_ARRAY_FIELDS,
      WINE_REPEATED_BUTTON,    WINE_DROPS_RANGES,
      REPORT_ID_ZERO,          WINE_OMITS_EMPTY_REPORTS,
      WINE_SIGN_EXTENDS_UNITS, WINE_COUNTS_ARRAY_USAGES};
  return RULES;
}

// Reads "rule NAME" and "entry NAME" lines, each followed by its reason on lines that begin with a
// space. Empty lines and lines starting with '#' are skipped. `known` is added to, not cleared,
// and after a failure it may hold what was read up to that point.
bool ReadKnownDifferences(const std::string &path, KnownDifferences *known,
                          std::string *error) {
  std::ifstream in(path.c_str());
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  // Points at the reason of the latest name, inside one of the two maps; adding names doesn't move
  // it.
  std::string line, *reason = nullptr;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.empty() || line[0] == '#')
      continue;
    if (line[0] == ' ') {
      if (reason == nullptr) {
        *error =
            path + ":" + std::to_string(number) + ": reason without a name";
        return false;
      }
      // Indentation is cut and the pieces are joined by single spaces. A line of spaces adds
      // nothing, so it can't stand in for a reason.
      size_t start = line.find_first_not_of(' ');
      if (start != std::string::npos)
        *reason += (reason->empty() ? "" : " ") + line.substr(start);
      continue;
    }
    std::vector<std::string> tokens = Split(line);
    if (tokens.size() != 2 || (tokens[0] != "rule" && tokens[0] != "entry")) {
      *error = path + ":" + std::to_string(number) +
               ": expected \"rule NAME\" or \"entry NAME\"";
      return false;
    }
    // Only rule names can be checked here. Entry names depend on the dumps, which this function
    // doesn't have.
    if (tokens[0] == "rule" && ComparisonRules().count(tokens[1]) == 0) {
      *error = path + ":" + std::to_string(number) + ": no rule " + tokens[1];
      return false;
    }
    reason = tokens[0] == "rule" ? &known->rules[tokens[1]]
                                 : &known->entries[tokens[1]];
  }
  // Reasons follow their names, so whether one is missing is known only after the whole file is
  // read.
  for (const auto &rule : known->rules) {
    if (rule.second.empty()) {
      *error = path + ": rule " + rule.first + " gives no reason";
      return false;
    }
  }
  for (const auto &entry : known->entries) {
    if (entry.second.empty()) {
      *error = path + ": entry " + entry.first + " gives no reason";
      return false;
    }
  }
  return true;
}

// The checks on an entry run from the broadest to the finest, and the first that applies ends it.
// Each entry of ours is thus counted as identical, reported, set aside whole, or set aside by line
// rules, except that a waived entry that agrees is both identical and reported.
Comparison CompareDumps(const std::string &ours, const std::string &wine,
                        const KnownDifferences &known) {
  Comparison result;
  std::vector<std::string> order, wineOrder;
  std::map<std::string, Lines> oursByName = SplitEntries(ours, &order);
  std::map<std::string, Lines> wineByName = SplitEntries(wine, &wineOrder);
  for (const std::string &name : wineOrder) {
    if (oursByName.count(name) == 0)
      result.differences.push_back(name + ": only in Wine's dump");
  }
  for (const std::string &name : order) {
    ++result.entries;
    std::map<std::string, Lines>::const_iterator found = wineByName.find(name);
    if (found == wineByName.end()) {
      result.differences.push_back(name + ": not in Wine's dump");
      continue;
    }
    // A copy, because DropEmptyReportIds removes lines from it.
    Lines o = oursByName[name];
    const Lines &w = found->second;
    bool waived = known.entries.count(name) > 0;
    if (o == w) {
      ++result.identical;
      // Reporting this keeps the list of waivers from outliving the differences it excuses.
      if (waived)
        result.differences.push_back(
            name + ": listed as a known difference, but now agrees");
      continue;
    }
    // Comes before the waiver, so that even a waived entry is reported when the two dumps start
    // from different descriptors.
    if (o.empty() || w.empty() || o[0] != w[0]) {
      result.differences.push_back(
          name + ": the descriptor is not the one Wine's dump was made from "
                 "(regenerate the dump)");
      continue;
    }
    if (waived) {
      ++result.setAside[name];
      continue;
    }
    // Works in one direction only: a descriptor that we accept and Wine refuses goes on to the
    // line comparison.
    if (!ParseAccepted(o) && ParseAccepted(w) &&
        known.rules.count(WINE_ACCEPTS_MALFORMED)) {
      ++result.setAside[WINE_ACCEPTS_MALFORMED];
      continue;
    }
    // Once collections are joined the following lines no longer pair up, so the entry is set aside
    // without comparing them.
    if (CollectionCount(o) > 1 && CollectionCount(w) == 1 &&
        known.rules.count(WINE_JOINS_COLLECTIONS)) {
      ++result.setAside[WINE_JOINS_COLLECTIONS];
      continue;
    }
    // Line by line, with the line rules.
    CollectionContext context;
    // Counts are held back until the whole entry agrees. An entry that ends in a mismatch adds
    // nothing to setAside from the line rules.
    std::map<std::string, int> used;
    if (known.rules.count(WINE_OMITS_EMPTY_REPORTS)) {
      int dropped = DropEmptyReportIds(&o, w);
      if (dropped > 0)
        used[WINE_OMITS_EMPTY_REPORTS] += dropped;
    }
    size_t mismatch = std::string::npos;
    for (size_t i = 0; i < std::max(o.size(), w.size()); ++i) {
      // One side has run out of lines, which no line rule can explain.
      if (i >= o.size() || i >= w.size()) {
        mismatch = i;
        break;
      }
      // Report IDs are the descriptor's; caps are the collection's.
      if (o[i].compare(0, 11, "collection ") == 0)
        context.caps.clear();
      // Runs on identical lines too, and before the comparison: a cap line that agrees may be what
      // explains a getdata line further down.
      Learn(o[i], &context);
      if (o[i] == w[i])
        continue;
      std::vector<std::string> explained =
          ExplainLine(known, o[i], w[i], context);
      if (explained.empty()) {
        mismatch = i;
        break;
      }
      for (const std::string &rule : explained)
        ++used[rule];
    }
    if (mismatch != std::string::npos) {
      result.differences.push_back(DescribeMismatch(name, o, w, mismatch));
      continue;
    }
    for (const auto &rule : used)
      result.setAside[rule.first] += rule.second;
  }
  return result;
}

// The counts needn't add up to the number of entries. Entries explained by rules are neither
// identical nor differing, and entries found only in Wine's dump add to the differences but not to
// the entries.
std::string SummarizeComparison(const Comparison &comparison) {
  std::string text = std::to_string(comparison.entries) + " entries, " +
                     std::to_string(comparison.identical) + " identical, " +
                     std::to_string(comparison.differences.size()) +
                     " differing\n";
  for (const auto &aside : comparison.setAside)
    text += "  set aside as known: " + aside.first + " x" +
            std::to_string(aside.second) + "\n";
  return text;
}
