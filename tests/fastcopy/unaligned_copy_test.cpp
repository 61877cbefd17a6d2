// CopyUnaligned256 and CopyUnaligned128: the choice of main loop (4 KiB
// distance rule, aligned-source shortcut, non-temporal threshold) and the
// large and overlapping copies that the shared size sweep does not reach.
//
// The order in which blocks are copied is made visible by mapping the same
// memory twice: source and destination then look far apart to the variant
// while they overlap in memory, and ascending and descending block orders
// leave different bytes behind.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "cpu/cpu_info.h"
#include "fastcopy/copy_variants.h"
#include "tests/support/byte_pattern.h"

namespace {

constexpr int32_t kFeatureLevelAvx = 11;

struct Variant {
  const char* name;
  CopyRoutine copy;
  uint64_t boundary;
  bool needsAvx;
};

void PrintTo(const Variant& variant, std::ostream* out) { *out << variant.name; }

const Variant kVariants[] = {
    {"CopyUnaligned256", CopyUnaligned256, 32, true},
    {"CopyUnaligned128", CopyUnaligned128, 16, false},
};

enum class Order { kUp, kDown };

struct Piece {
  uint64_t offset;
  uint64_t size;
};

// What each piece of a copy does, in the order the variant makes them: the
// alignment bytes smallest first, the 32-byte blocks of the main part in the
// given order, the tail largest first. Every piece is read before it is written.
std::vector<Piece> PiecesInOrder(uintptr_t destination, uint64_t count, uint64_t boundary,
                                 Order order) {
  std::vector<Piece> pieces;
  const uint64_t alignment = (0 - destination) & (boundary - 1);
  uint64_t offset = 0;
  for (uint64_t size = 1; size < boundary; size <<= 1) {
    if ((alignment & size) == 0) continue;
    pieces.push_back({offset, size});
    offset += size;
  }
  const uint64_t mainBytes = (count - alignment) & ~uint64_t{31};
  const uint64_t blocks = mainBytes / 32;
  for (uint64_t i = 0; i < blocks; ++i) {
    const uint64_t block = order == Order::kUp ? i : blocks - 1 - i;
    pieces.push_back({offset + block * 32, 32});
  }
  offset += mainBytes;
  for (uint64_t size = 16; size >= 1; size >>= 1) {
    if (((count - alignment - mainBytes) & size) == 0) continue;
    pieces.push_back({offset, size});
    offset += size;
  }
  return pieces;
}

// The bytes of one memory after copying count bytes from sourceAt to
// destinationAt within it, piece by piece.
std::vector<uint8_t> CopiedInOrder(std::vector<uint8_t> memory, uint64_t sourceAt,
                                   uint64_t destinationAt, const std::vector<Piece>& pieces) {
  for (const Piece& p : pieces) {
    uint8_t piece[32];
    std::memcpy(piece, memory.data() + sourceAt + p.offset, p.size);
    std::memcpy(memory.data() + destinationAt + p.offset, piece, p.size);
  }
  return memory;
}

// One memory seen through two views 1 MiB apart, far more than any main
// part below, and a multiple of 4096, so that the low 12 bits of S - D are
// those of the offsets within the memory.
class TwoViews {
 public:
  static constexpr size_t kBytes = 64 * 1024;
  static constexpr size_t kViewDistance = 1024 * 1024;

  TwoViews() {
    fd_ = memfd_create("korv-two-views", 0);
    if (fd_ < 0 || ftruncate(fd_, kBytes) != 0) return;
    void* area = mmap(nullptr, 2 * kViewDistance, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) return;
    area_ = static_cast<uint8_t*>(area);
    for (int i = 0; i < 2; ++i) {
      void* view = mmap(area_ + i * kViewDistance, kBytes, PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_FIXED, fd_, 0);
      if (view == MAP_FAILED) return;
    }
    ready_ = true;
  }
  ~TwoViews() {
    if (area_ != nullptr) munmap(area_, 2 * kViewDistance);
    if (fd_ >= 0) close(fd_);
  }
  TwoViews(const TwoViews&) = delete;
  TwoViews& operator=(const TwoViews&) = delete;

  bool ready() const { return ready_; }
  uint8_t* lower() const { return area_; }
  uint8_t* upper() const { return area_ + kViewDistance; }

 private:
  int fd_ = -1;
  uint8_t* area_ = nullptr;
  bool ready_ = false;
};

// A buffer whose usable start is 64-aligned, so that offsets from it fix the
// alignment of every address.
struct AlignedBuffer {
  explicit AlignedBuffer(size_t bytes) : storage(bytes + 64) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(storage.data());
    start = storage.data() + ((64 - at % 64) % 64);
  }
  std::vector<uint8_t> storage;
  uint8_t* start;
};

class UnalignedCopyTest : public ::testing::TestWithParam<Variant> {
 protected:
  void SetUp() override {
    if (GetParam().needsAvx && CpuFeatureLevel() < kFeatureLevelAvx) {
      GTEST_SKIP() << "this processor (or its OS) cannot run 256-bit AVX code";
    }
    savedLimit_ = CopyCacheLimitValue;
    CopyCacheLimitValue = uint64_t{1} << 22;
  }
  void TearDown() override { CopyCacheLimitValue = savedLimit_; }

  void* Copy(void* destination, const void* source, uint64_t count) {
    return GetParam().copy(destination, source, count);
  }

 private:
  uint64_t savedLimit_ = 0;
};

struct LoopCase {
  const char* what;
  int64_t destinationAboveSource;  // in the shared memory
  uint64_t destinationMisalignment;  // D modulo 32
  uint64_t count;
  uint64_t threshold;
  Order order256;
  Order order128;
};

constexpr uint64_t kMain = 4096;

const LoopCase kLoopCases[] = {
    // Low 12 bits of S - D above 0xE00 and the views far apart: descending.
    {"S - D = 0xFFF mod 4096", 1, 0, kMain, 1 << 22, Order::kDown, Order::kDown},
    {"S - D = 0xE01 mod 4096", 511, 0, kMain, 1 << 22, Order::kDown, Order::kDown},
    // 0xE00 itself always comes with a source on the boundary: the shortcut
    // decides there, so the rule's edge shows one below it.
    {"S - D = 0xDFF mod 4096", 513, 0, kMain, 1 << 22, Order::kUp, Order::kUp},
    {"S - D = 1 mod 4096", -1, 0, kMain, 1 << 22, Order::kUp, Order::kUp},
    {"source 32-aligned", 32, 0, kMain, 1 << 22, Order::kUp, Order::kUp},
    {"source 16- but not 32-aligned", 16, 0, kMain, 1 << 22, Order::kDown, Order::kUp},
    // The threshold, against the main part only: streaming is always ascending.
    {"main part equal to the threshold", 1, 0, kMain, kMain, Order::kDown, Order::kDown},
    {"main part 32 above the threshold", 1, 0, kMain, kMain - 32, Order::kUp, Order::kUp},
    {"alignment bytes and tail beyond the threshold", 1, 1, kMain + 31, kMain, Order::kDown,
     Order::kDown},
    {"tail after a streamed main part", 3, 8, kMain + 29, kMain - 64, Order::kUp, Order::kUp},
    {"tail after a descending main part", 3, 8, kMain + 29, 1 << 22, Order::kDown, Order::kDown},
};

TEST_P(UnalignedCopyTest, ChoosesTheBlockOrderByDistanceSourceAlignmentAndThreshold) {
  const Variant& variant = GetParam();
  TwoViews views;
  ASSERT_TRUE(views.ready()) << "cannot map one memory twice";
  for (const LoopCase& c : kLoopCases) {
    SCOPED_TRACE(c.what);
    const uint64_t destinationAt = 16384 + c.destinationMisalignment;
    const uint64_t sourceAt = destinationAt - c.destinationAboveSource;
    const std::vector<uint8_t> before = Pattern(TwoViews::kBytes, 99);
    std::memcpy(views.lower(), before.data(), before.size());
    CopyCacheLimitValue = c.threshold;

    uint8_t* const destination = views.upper() + destinationAt;
    EXPECT_EQ(Copy(destination, views.lower() + sourceAt, c.count), destination);

    const Order order = variant.boundary == 32 ? c.order256 : c.order128;
    const std::vector<uint8_t> expected = CopiedInOrder(
        before, sourceAt, destinationAt,
        PiecesInOrder(reinterpret_cast<uintptr_t>(destination), c.count, variant.boundary, order));
    const std::vector<uint8_t> other = CopiedInOrder(
        before, sourceAt, destinationAt,
        PiecesInOrder(reinterpret_cast<uintptr_t>(destination), c.count, variant.boundary,
                      order == Order::kUp ? Order::kDown : Order::kUp));
    ASSERT_NE(expected, other) << "this case cannot tell the two orders apart";
    const bool asExpected = std::memcmp(views.lower(), expected.data(), expected.size()) == 0;
    const bool asOther = std::memcmp(views.lower(), other.data(), other.size()) == 0;
    EXPECT_TRUE(asExpected) << (asOther ? "copied in the other block order"
                                        : "matches neither block order");
  }
}

// The distance cases on one ordinary mapping, where the result must simply
// be a correct copy (D below an overlapping S included).
TEST_P(UnalignedCopyTest, CopiesAcrossTheDistanceRuleCases) {
  struct DistanceCase {
    int64_t sourceFromDestination;
    uint64_t count;
  };
  const DistanceCase cases[] = {{4001, 4000}, {4001, 4032}, {-4191, 4000}};
  for (const DistanceCase& c : cases) {
    SCOPED_TRACE("S = D + " + std::to_string(c.sourceFromDestination) + ", count " +
                 std::to_string(c.count));
    AlignedBuffer buffer(16384);
    const std::vector<uint8_t> before = Pattern(16384, 5);
    std::memcpy(buffer.start, before.data(), before.size());
    const uint64_t destinationAt = 8192;
    const uint64_t sourceAt = destinationAt + c.sourceFromDestination;
    std::vector<uint8_t> expected = before;
    std::memmove(expected.data() + destinationAt, expected.data() + sourceAt, c.count);

    uint8_t* const destination = buffer.start + destinationAt;
    EXPECT_EQ(Copy(destination, buffer.start + sourceAt, c.count), destination);
    EXPECT_EQ(std::memcmp(buffer.start, expected.data(), expected.size()), 0);
  }
}

// 16 MiB against the default 4 MiB threshold: streamed, then an ordinary tail.
TEST_P(UnalignedCopyTest, StreamsALargeCopyAndFinishesItsTail) {
  constexpr uint64_t kCount = (uint64_t{16} << 20) + 29;
  AlignedBuffer source(kCount + 64);
  AlignedBuffer destination(kCount + 64);
  const std::vector<uint8_t> bytes = Pattern(kCount, 17);
  std::memcpy(source.start + 5, bytes.data(), kCount);
  std::memset(destination.start, 0xEE, kCount + 64);

  EXPECT_EQ(Copy(destination.start, source.start + 5, kCount), destination.start);
  EXPECT_EQ(std::memcmp(destination.start, bytes.data(), kCount), 0);
  for (uint64_t i = kCount; i < kCount + 64; ++i) ASSERT_EQ(destination.start[i], 0xEE) << i;
}

INSTANTIATE_TEST_SUITE_P(Variants, UnalignedCopyTest, ::testing::ValuesIn(kVariants),
                         [](const ::testing::TestParamInfo<Variant>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
