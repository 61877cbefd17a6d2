/*
 * Parses the text form of a size mix into weighted size ranges and offset pairs, then draws a
 * repeatable sequence of copies from them. Reading loads the whole file and passes it to the
 * parser, which stops at the first fault. Drawing needs a mix that parsed successfully, because it
 * picks from a size list that must not be empty.
 */
#include "bench/profile_mixes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

constexpr const char* kFirstLine = "korvastelino mix 1";

bool NameIsPlain(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '-' || c == '.';
  });
}

// Cumulative weights, and the index of a uniform draw among them.
std::vector<double> Cumulative(const std::vector<double>& weights) {
  std::vector<double> sums(weights.size());
  double sum = 0;
  for (size_t i = 0; i < weights.size(); ++i) sums[i] = sum += weights[i];
  return sums;
}

// Weights 1 and 3 give sums 1 and 4. A unit of 0.25 gives target 1, and upper_bound passes the
// equal sum, so index 1 is picked; index 0 owns the units below 0.25. The min keeps the index
// valid if the target reaches the last sum.
size_t Pick(const std::vector<double>& sums, double unit) {
  const double target = unit * sums.back();
  const size_t i = std::upper_bound(sums.begin(), sums.end(), target) - sums.begin();
  return std::min(i, sums.size() - 1);
}

// The hash depends only on the bytes of the text, unlike std::hash, whose values may differ
// between libraries.
uint64_t Fnv1a(const std::string& text) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : text) hash = (hash ^ c) * 0x100000001b3ull;
  return hash;
}

}  // namespace

bool ParseProfileMix(const std::string& text, const std::string& path, ProfileMix* mix,
                     std::string* error) {
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  // Captures the line counter by reference, so each message carries the line being parsed.
  auto fail = [&](const std::string& why) {
    *error = path + ":" + std::to_string(number) + ": " + why;
    return false;
  };
  *mix = ProfileMix{};
  while (std::getline(lines, line)) {
    ++number;
    if (number == 1) {
      // The match is exact: a trailing space or carriage return makes the file not a mix.
      if (line != kFirstLine) return fail(std::string("not a mix (first line is not \"") +
                                          kFirstLine + "\")");
      continue;
    }
    std::istringstream words(line);
    std::string kind;
    if (!(words >> kind)) continue;
    if (kind == "name") {
      if (!(words >> mix->name) || !NameIsPlain(mix->name))
        return fail("a name of letters, digits, '_', '-' and '.' wanted");
    } else if (kind == "size") {
      SizeWeight s{};
      // The negated comparison also rejects a NaN weight.
      if (!(words >> s.from >> s.to >> s.weight) || s.from > s.to || !(s.weight >= 0) ||
          !std::isfinite(s.weight))
        return fail("size FROM TO WEIGHT wanted, FROM <= TO, WEIGHT >= 0");
      // A weight of 0 is valid but not stored, so a file with only such sizes fails the check at
      // the end.
      if (s.weight > 0) mix->sizes.push_back(s);
    } else if (kind == "align") {
      // Read as unsigned because a stream would take a uint8_t as a single character.
      unsigned destination = 0, source = 0;
      double weight = 0;
      if (!(words >> destination >> source >> weight) || destination > kMaxMixOffset ||
          source > kMaxMixOffset || !(weight >= 0) || !std::isfinite(weight))
        return fail("align DESTINATION SOURCE WEIGHT wanted, offsets 0..63, WEIGHT >= 0");
      if (weight > 0)
        mix->alignments.push_back({static_cast<uint8_t>(destination),
                                   static_cast<uint8_t>(source), weight});
    } else {
      return fail("unknown line \"" + kind + "\"");
    }
    std::string extra;
    if (words >> extra) return fail("more words than expected");
  }
  // Faults of the whole file name no line.
  auto failWhole = [&](const std::string& why) {
    *error = path + ": " + why;
    return false;
  };
  if (number == 0) return failWhole("empty");
  if (mix->name.empty()) return failWhole("no name line");
  if (mix->sizes.empty()) return failWhole("no size with a weight above 0");
  return true;
}

bool ReadProfileMix(const char* path, ProfileMix* mix, std::string* error) {
  std::ifstream file(path);
  if (!file) {
    *error = std::string(path) + ": cannot be read";
    return false;
  }
  std::ostringstream text;
  text << file.rdbuf();
  return ParseProfileMix(text.str(), path, mix, error);
}

std::vector<MixedCopy> DrawProfileCopies(const ProfileMix& mix, uint64_t count, uint64_t largest) {
  std::vector<double> weights;
  for (const SizeWeight& s : mix.sizes) weights.push_back(s.weight);
  const std::vector<double> sizeSums = Cumulative(weights);
  weights.clear();
  for (const AlignmentWeight& a : mix.alignments) weights.push_back(a.weight);
  const std::vector<double> alignmentSums = Cumulative(weights);

  // The same name starts the same random stream; changing the number or order of draws below
  // changes the copies of a mix.
  uint64_t state = Fnv1a(mix.name);
  std::vector<MixedCopy> copies(count);
  for (MixedCopy& copy : copies) {
    const SizeWeight& s = mix.sizes[Pick(sizeSums, NextMixUnit(state))];
    uint64_t bytes = s.from;
    if (s.to > s.from) {
      // For 10 to 13 the span is 4, so a unit of 0.99 gives 3.96, cut to 3, and the size is 13.
      // The min keeps rounding on wide ranges from passing the upper end.
      const double span = static_cast<double>(s.to - s.from) + 1.0;
      bytes += std::min(s.to - s.from, static_cast<uint64_t>(NextMixUnit(state) * span));
    }
    // The last bound keeps the size within the 32-bit cast.
    copy.bytes = static_cast<uint32_t>(std::min({bytes, largest, uint64_t{UINT32_MAX}}));
    if (alignmentSums.empty()) {
      copy.sourceOffset = static_cast<uint8_t>(NextMixRandom(state) % (kMaxMixOffset + 1));
      copy.destinationOffset = static_cast<uint8_t>(NextMixRandom(state) % (kMaxMixOffset + 1));
    } else {
      // One pick supplies both offsets, so recorded pairs stay together.
      const AlignmentWeight& a = mix.alignments[Pick(alignmentSums, NextMixUnit(state))];
      copy.sourceOffset = a.source;
      copy.destinationOffset = a.destination;
    }
  }
  return copies;
}
