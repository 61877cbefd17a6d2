/*
 * Writes the fixed text at the head of a run: WriteBanner to whichever stream it is given,
 * PrintUsage to stdout alone.
 */
#include "driver/banner.h"

#include "driver/run_settings.h"

namespace {
constexpr const char* kRule = "-----------------------------------------------\n";
}

bool WriteBanner(FILE* out) {
  // The chain stops at the first failed write.
  return fputs(kRule, out) >= 0 &&
         fprintf(out, "      %s - by the Korvastelino developers\n", kProgramTitle) >= 0 &&
         fputs("   Copyright (c) 2026 the Korvastelino developers\n", out) >= 0 &&
         fputs(kRule, out) >= 0 && fputs("\n", out) >= 0;
}

void PrintUsage() {
  // These options repeat by hand what ReadCommandLine accepts, so a change there needs one here
  // too.
  fputs(" Usage: Korvastelino.exe [-fr|-br] [-fw|-bw] [-gplot] [output_name]\n"
        "  -fr  fixed read. Always read from the same memory location. Default value.\n"
        "  -br  buffer read. Cyclically use the memory buffer.\n"
        "  -fw  fixed write. Always write to same memory location. Default value.\n"
        "  -bw  buffer write. Cyclically use the memory buffer.\n"
        "  -gplot automatically run gnuplot after the benchmark creating a PNG file.\n"
        "  output_name output name for text and gnuplot files.\n"
        "\n",
        stdout);
}
