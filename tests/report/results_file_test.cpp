/*
 * Checks the text of the results at three levels: whole files against an expected text, single
 * table rows cut out of a full write, and a device that fills up at each byte before the end. The
 * whole-file tests share one expected text, built from the program's own banner writer, the sample
 * settings and the literal rows below. The rate and label tests put one record into row 0 of a
 * sample table and read back that row alone, so they exercise WriteResults itself and not a
 * formatting helper.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "driver/banner.h"
#include "report/report.h"
#include "report_test_support.h"

namespace {

const std::string kRule = "-----------------------------------------------\n";
const std::string kHeader =
    "  MemBlock     memcpy        MMX      MMX(NTS)       SSE         AVX         AMD     "
    "FastCopy\n";
const std::string kUnderline =
    " ----------  ----------  ----------  ----------  ----------  ----------  ----------  "
    "----------\n\n";

// The sample table as it must print. From row to row memcpy falls by 400 and FastCopy rises by
// 128, so rows in the wrong order show in both columns. The array has kTestCount elements, so each
// record needs its row here: a missing one would be a null pointer, which ExpectedSampleFile must
// not append.
const char* const kSampleRows[kTestCount] = {
    "      32B       8000        -nan        -nan        -nan        -nan        -nan         "
    "128\n",
    "      64B       7600        -nan        -nan        -nan        -nan        -nan         "
    "256\n",
    "     128B       7200        -nan        -nan        -nan        -nan        -nan         "
    "384\n",
    "     256B       6800        -nan        -nan        -nan        -nan        -nan         "
    "512\n",
    "     512B       6400        -nan        -nan        -nan        -nan        -nan         "
    "640\n",
    "      1KB       6000        -nan        -nan        -nan        -nan        -nan         "
    "768\n",
    "      2KB       5600        -nan        -nan        -nan        -nan        -nan         "
    "896\n",
    "      4KB       5200        -nan        -nan        -nan        -nan        -nan        "
    "1024\n",
    "      8KB       4800        -nan        -nan        -nan        -nan        -nan        "
    "1152\n",
    "     16KB       4400        -nan        -nan        -nan        -nan        -nan        "
    "1280\n",
    "     32KB       4000        -nan        -nan        -nan        -nan        -nan        "
    "1408\n",
    "     64KB       3600        -nan        -nan        -nan        -nan        -nan        "
    "1536\n",
    "    128KB       3200        -nan        -nan        -nan        -nan        -nan        "
    "1664\n",
    "    256KB       2800        -nan        -nan        -nan        -nan        -nan        "
    "1792\n",
    "    512KB       2400        -nan        -nan        -nan        -nan        -nan        "
    "1920\n",
    "      1MB       2000        -nan        -nan        -nan        -nan        -nan        "
    "2048\n",
    "      2MB       1600        -nan        -nan        -nan        -nan        -nan        "
    "2176\n",
    "      4MB       1200        -nan        -nan        -nan        -nan        -nan        "
    "2304\n",
    "      8MB        800        -nan        -nan        -nan        -nan        -nan        "
    "2432\n",
    "     16MB        400        -nan        -nan        -nan        -nan        -nan        "
    "2560\n",
};

// The banner comes from WriteBanner, so a new wording there does not break the comparison. The
// table and the trailer are literals, which makes them an independent check of the writer's
// layout.
std::string ExpectedSampleFile(const RunSettings& settings) {
  std::string text = WrittenText([](FILE* out) { return WriteBanner(out); });
  for (const char* line : {settings.dateStamp, settings.processorName}) {
    text.append(" ").append(line).append("\n");
  }
  text.append(" ").append(settings.summaryLine).append("\n\n");
  text += kHeader + kUnderline;
  for (const char* row : kSampleRows) text += row;
  return text + "\n\n Results are in MB/s\n";
}

// The table row that the results show for one record.
std::string RowFor(const TestRecord& record) {
  static TestRecord table[kTestCount];
  FillSampleTable(table);
  table[0] = record;
  const RunSettings settings = SampleSettings("rows");
  const std::string text =
      WrittenText([&](FILE* out) { return WriteResults(out, settings, table); });
  // kUnderline ends with the empty line below it, so adding its size leads straight to the first
  // row. Without a match the function returns a text that no test expects, since npos plus that
  // size would wrap round to a position near the start.
  const size_t start = text.find(kUnderline);
  if (start == std::string::npos) return "(no table)";
  const size_t rowStart = start + kUnderline.size();
  return text.substr(rowStart, text.find('\n', rowStart) + 1 - rowStart);
}

TEST(ResultsFile, HoldsHeadTableAndTrailerByteForByte) {
  ScratchDirectory scratch;
  const RunSettings settings = SampleSettings(kDefaultBaseName);
  TestRecord table[kTestCount];
  FillSampleTable(table);

  bool saved = false;
  // CaptureStdout returns the console text, so the lambda hands the result of the write out
  // through saved.
  const std::string console = CaptureStdout([&] { saved = WriteResultsFile(settings, table); });

  EXPECT_TRUE(saved);
  EXPECT_EQ(console, " Creating 'Korvastelino64.txt' with all results... Done!\n");
  const std::string expected = ExpectedSampleFile(settings);
  EXPECT_EQ(ReadFile("Korvastelino64.txt"), expected);
  // The head lines the chart script counts on: rule, credit, copyright, rule
  // and one empty line.
  EXPECT_EQ(expected.substr(0, 48), kRule);
  EXPECT_EQ(expected.substr(48, 26), "      Korvastelino v3.0 - ");
  // The credit line starts at 48, after 47 dashes and a newline. Its full length is not fixed
  // here, so the lines after it are found by their newlines.
  const size_t copyright = expected.find('\n', 48) + 1;
  EXPECT_EQ(expected.substr(copyright, 3), "   ");
  EXPECT_EQ(expected.substr(expected.find('\n', copyright) + 1, 49), kRule + "\n");
  // These lengths hold even if the writer and the literals are changed together. Eight columns
  // take 11 + 7 * 12 = 95 characters in the underline, and its two newlines make 97.
  EXPECT_EQ(kHeader.size(), 94u);
  EXPECT_EQ(kUnderline.size(), 97u);
}

TEST(ResultsFile, ReplacesAnExistingFile) {
  ScratchDirectory scratch;
  const RunSettings settings = SampleSettings("again");
  // Much longer than the table's 20 rows of 93 bytes, so that a writer that overwrote the file
  // without truncating it would leave a tail of x behind.
  WriteFile("again.txt", std::string(20000, 'x'));
  TestRecord table[kTestCount];
  FillSampleTable(table);

  bool saved = false;
  CaptureStdout([&] { saved = WriteResultsFile(settings, table); });

  EXPECT_TRUE(saved);
  EXPECT_EQ(ReadFile("again.txt"), ExpectedSampleFile(settings));
}

TEST(ResultsFile, StopsAtTheFirstFailingWrite) {
  TestRecord table[kTestCount];
  FillSampleTable(table);
  const RunSettings settings = SampleSettings("cut");
  // Measured from a successful write, so the loop follows any change of the text. It stops one
  // byte short of total, because with room for everything the write may succeed.
  const size_t total =
      WrittenText([&](FILE* out) { return WriteResults(out, settings, table); }).size();
  // Wherever the device fills up, head, rows or trailer, the failure shows.
  for (size_t room = 0; room < total; ++room) {
    std::string taken;
    FILE* out = OpenFailingStream(room, taken);
    // The result is taken before fclose, so WriteResults must report the failure itself and cannot
    // leave it to the closing of the stream.
    EXPECT_FALSE(WriteResults(out, settings, table)) << "room for " << room << " of " << total;
    std::fclose(out);
  }
}

struct RateCase {
  uint64_t size;
  uint64_t count;
  float seconds;
  const char* memcpyText;  // the 5-character field, or wider
};

// The first case by hand: 32 * 50000000 bytes are 1525.9 MB, which in 2 s gives 763 MB/s. In the
// last two cases a zero count gives 0 when time has passed, but 0 / 0 prints as -nan.
TEST(ResultsRates, AreFloatArithmeticInTheGivenOrder) {
  const RateCase cases[] = {
      {32, 50000000, 2.0f, "  763"},
      // The count converts to the nearest float over the whole unsigned
      // range; truncation or a signed conversion gives other figures.
      {32, UINT64_MAX, 2.0f, "281474976710656"},
      {1048576, 16777219, 1.0f, "16777220"},
      // Double arithmetic, printed as it is or narrowed to float, rounds
      // these two to 661075 and 1610675.
      {16384, 89948442, 2.12599993f, "661074"},
      {32768, 105763337, 2.05200005f, "1610674"},
      {64, 0, 2.0f, "    0"},
      {64, 0, 0.0f, " -nan"},
  };
  for (const RateCase& c : cases) {
    SCOPED_TRACE(c.memcpyText);
    TestRecord record = {};
    record.size = c.size;
    record.memcpyCount = c.count;
    record.memcpySeconds = c.seconds;
    const std::string row = RowFor(record);
    // The memcpy field follows the 11-character label and 4 blanks.
    EXPECT_EQ(row.substr(11, 4 + std::string(c.memcpyText).size() + 7),
              "    " + std::string(c.memcpyText) + "       ");
  }
}

// With blocks of 1 MB the rate is simply count / seconds, and the seven pairs give 10 to 70 in
// column order. A count paired with a neighbour's seconds shows at once: 90 / 2 would print 45 in
// place of 30.
TEST(ResultsRates, EachColumnComesFromItsOwnFields) {
  TestRecord record = {};
  record.size = 1048576;
  record.memcpyCount = 10;
  record.memcpySeconds = 1.0f;
  record.mmxCount = 40;
  record.mmxSeconds = 2.0f;
  record.mmxNtsCount = 90;
  record.mmxNtsSeconds = 3.0f;
  record.sseCount = 160;
  record.sseSeconds = 4.0f;
  record.avxCount = 250;
  record.avxSeconds = 5.0f;
  record.amdCount = 360;
  record.amdSeconds = 6.0f;
  record.fastCopyCount = 490;
  record.fastCopySeconds = 7.0f;

  EXPECT_EQ(RowFor(record),
            "      1MB         10          20          30          40          50          60"
            "          70\n");
}

// The pairs sit on both sides of the unit changes at 1024 and 1048576. 1048575 bytes must read
// 1023KB, so the label drops the fraction and does not round up to 1024KB.
TEST(ResultsLabels, FollowTheSizeRanges) {
  const struct {
    uint64_t size;
    const char* label;
  } cases[] = {
      {32, "      32B  "},      {1023, "    1023B  "},    {1024, "      1KB  "},
      {1048575, "   1023KB  "}, {1048576, "      1MB  "}, {16777216, "     16MB  "},
  };
  for (const auto& c : cases) {
    TestRecord record = {};
    record.size = c.size;
    EXPECT_EQ(RowFor(record).substr(0, 11), c.label) << "size " << c.size;
  }
}

}  // namespace
