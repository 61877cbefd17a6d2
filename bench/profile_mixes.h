#pragma once
// Size mixes read from files: the fleet's published size distributions and
// the profiles that scripts/trace records, which tools/korv/profile_mixes.py turns
// into this one text form:
//
//   korvastelino mix 1
//   name NAME                  (letters, digits, '_', '-', '.'; no '/')
//   size FROM TO WEIGHT        (sizes FROM..TO, each equally likely)
//   align DESTINATION SOURCE WEIGHT   (addresses modulo 64; optional)
//
// Without align lines both offsets are drawn from 0..63 like the built-in
// mixes'.

#include <cstdint>
#include <string>
#include <vector>

#include "bench/size_mixes.h"

struct SizeWeight {
  uint64_t from;
  uint64_t to;
  double weight;
};

struct AlignmentWeight {
  uint8_t destination;
  uint8_t source;
  double weight;
};

struct ProfileMix {
  std::string name;
  std::vector<SizeWeight> sizes;
  std::vector<AlignmentWeight> alignments;
};

// False, with the file's name, line and fault in *error, when the text is not
// a mix.
bool ParseProfileMix(const std::string& text, const std::string& path, ProfileMix* mix,
                     std::string* error);
bool ReadProfileMix(const char* path, ProfileMix* mix, std::string* error);

// count copies drawn from a seed of the mix's name, each at most largest
// bytes (larger sizes are cut to it).
std::vector<MixedCopy> DrawProfileCopies(const ProfileMix& mix, uint64_t count, uint64_t largest);
