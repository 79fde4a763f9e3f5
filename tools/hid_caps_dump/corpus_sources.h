// Where the comparison corpus comes from besides corpus files: the outlet
// model, the real devices' annotated descriptors, and generated descriptors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/hid_caps_dump/corpus.h"

// The simulated strip (tools/outlet_model) and its 13-capability variant,
// with the socket reports the program reads.
void AddOutletModelEntries(std::vector<CorpusEntry> *entries);

// Every "*_real.rpt_desc" in `directory`, named by its stem, in name order.
// Lines give the bytes either as "0x05, 0x01, // comment" or at the end of
// the annotation ("Usage Page (Generic Desktop) 05 01"). False when the
// directory cannot be listed or a file holds no descriptor.
bool AddAnnotatedDescriptors(const std::string &directory,
                             std::vector<CorpusEntry> *entries,
                             std::string *error);

// `count` well-formed descriptors drawn from `seed`, named "generated-N".
void AddGeneratedEntries(uint32_t seed, int count,
                         std::vector<CorpusEntry> *entries);
