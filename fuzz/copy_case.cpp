#include "fuzz/copy_case.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>

namespace {

// Main parts above this never take the non-temporal path, whatever the count.
constexpr uint64_t kNeverStream = uint64_t{1} << 40;
// Every main part (at least 32 bytes once the count reaches 64) is larger than this.
constexpr uint64_t kAlwaysStream = 32;

// Most counts are small, where the small-block copies, the alignment bytes
// and the 0..31 byte tails meet; sizes next to a multiple of 32 change the
// main part and the tail by one block.
uint64_t DecodeCount(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 7)) {
    case 4:
    case 5: {
      const int64_t near = 32 * in.ConsumeIntegralInRange<int64_t>(1, 40) +
                           in.ConsumeIntegralInRange<int64_t>(-2, 2);
      return static_cast<uint64_t>(near);
    }
    case 6:
      return in.ConsumeIntegralInRange<uint64_t>(601, kMaxCopyBytes);
    case 7: {
      const int64_t near = 32 * in.ConsumeIntegralInRange<int64_t>(40, kMaxCopyBytes / 32 - 1) +
                           in.ConsumeIntegralInRange<int64_t>(-2, 2);
      return static_cast<uint64_t>(near);
    }
    default:
      return in.ConsumeIntegralInRange<uint64_t>(0, 600);
  }
}

// Gaps below 64 overlap every larger copy; the page multiples less 1..512
// put the destination just above the source modulo 4096.
uint64_t DecodeGap(FuzzedDataProvider& in, uint64_t count) {
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
    case 1:
      return in.ConsumeIntegralInRange<uint64_t>(1, 64);
    case 2:
      return in.ConsumeIntegralInRange<uint64_t>(1, count + 64);
    default:
      return 4096 * in.ConsumeIntegralInRange<uint64_t>(1, 17) -
             in.ConsumeIntegralInRange<uint64_t>(0, 511);
  }
}

// Mostly out of reach, sometimes below every main part, and sometimes a
// multiple of 32 up to the count, so that a main part equal to the threshold
// (ordinary stores) and one block larger (non-temporal) both occur.
uint64_t DecodeCacheLimit(FuzzedDataProvider& in, uint64_t count) {
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
    case 1:
      return kNeverStream;
    case 2:
      return kAlwaysStream;
    default:
      return std::max<uint64_t>(kAlwaysStream,
                                in.ConsumeIntegralInRange<uint64_t>(0, count) & ~uint64_t{31});
  }
}

const char* LayoutName(CopyLayout layout) {
  return layout == CopyLayout::kSeparate ? "separate" : "destination below source";
}

const char* PlacementName(SourcePlacement placement) {
  switch (placement) {
    case SourcePlacement::kPageBottom:
      return "page bottom";
    case SourcePlacement::kPageTop:
      return "page top";
    default:
      return "middle";
  }
}

}  // namespace

CopyCase DecodeCopyCase(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  CopyCase c{};
  c.count = DecodeCount(in);
  c.sourceAlign = in.ConsumeIntegralInRange<uint32_t>(0, 63);
  c.destinationAlign = in.ConsumeIntegralInRange<uint32_t>(0, 63);
  c.destinationShift = in.ConsumeBool() ? 64 * in.ConsumeIntegralInRange<uint32_t>(0, 63) : 0;
  c.layout = in.ConsumeBool() ? CopyLayout::kDestinationBelow : CopyLayout::kSeparate;
  c.destinationAbove = c.layout == CopyLayout::kSeparate && in.ConsumeBool();
  c.gap = c.layout == CopyLayout::kDestinationBelow ? DecodeGap(in, c.count) : 0;
  c.placement = static_cast<SourcePlacement>(in.ConsumeIntegralInRange<int>(0, 2));
  if (c.layout == CopyLayout::kDestinationBelow && c.placement == SourcePlacement::kPageBottom)
    c.placement = SourcePlacement::kMiddle;
  c.cacheLimit = DecodeCacheLimit(in, c.count);
  c.fillSeed = in.ConsumeIntegral<uint64_t>();
  return c;
}

void PrintCopyCase(FILE* out, const CopyCase& c) {
  std::fprintf(out,
               "  count %llu, source align %u, destination align %u, destination shift %u\n"
               "  layout %s%s, gap %llu, source placement %s\n"
               "  CopyCacheLimitValue %llu, fill seed 0x%016llx\n",
               static_cast<unsigned long long>(c.count), c.sourceAlign, c.destinationAlign,
               c.destinationShift, LayoutName(c.layout), c.destinationAbove ? " (destination above)" : "",
               static_cast<unsigned long long>(c.gap),
               PlacementName(c.placement), static_cast<unsigned long long>(c.cacheLimit),
               static_cast<unsigned long long>(c.fillSeed));
}
