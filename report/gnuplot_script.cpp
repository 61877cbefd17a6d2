/*
 * Writes the script that makes gnuplot draw a PNG chart from the results file. Names that cannot
 * stand in a literal are refused first, then the file is created, filled and finished. The
 * commands go out in one chain that ends at the first failed write, and that outcome decides which
 * message finishing the file prints.
 */
#include <cstdio>
#include <initializer_list>

#include "report/gnuplot_literals.h"
#include "report/output_file.h"
#include "report/report.h"

namespace {

// Holds its own quotes and the point size, so it is written unescaped.
constexpr const char* kFontFile = "'/usr/share/fonts/liberation/LiberationSans-Regular.ttf' 9";
constexpr int kLineStyles = 7;

bool NamesFitGnuplot(const RunSettings& settings) {
  for (const char* name : {settings.textFileName, settings.imageFileName}) {
    if (!FitsGnuplotString(name)) {
      std::printf(" Failed! '%s' holds a line end and cannot be named in a gnuplot script\n", name);
      return false;
    }
  }
  return true;
}

}  // namespace

bool WriteGnuplotCommands(FILE* out, const RunSettings& settings) {
  if (std::fprintf(out,
                   "# GNUPlot settings created for %s\nset timestamp\nset autoscale\n"
                   "set terminal png truecolor size 800,500 enhanced font ",
                   kProgramTitle) < 0 ||
      std::fputs(kFontFile, out) < 0 ||
      std::fputs("\nset style data linespoints\nset grid x\n", out) < 0) {
    return false;
  }
  for (int n = 1; n <= kLineStyles; ++n) {
    if (std::fprintf(out, "set style line %d lt %d lw 1 pt %d\n", n, n, n) < 0) return false;
  }
  // "every :::3" starts at block 3, counting from 0, of the blocks that blank lines separate in
  // the results file. Column 1 labels the x axis; columns 2 and 8 are the memcpy and FastCopy
  // rates, so the numbers must follow the table's column order.
  return std::fputs("set output ", out) >= 0 &&
         WriteDoubleQuotedName(out, settings.imageFileName) &&
         std::fputs(
             "\nset xlabel \"MemBlock\"\nset ylabel \"MBytes/s\"\n"
             "set key autotitle columnhead\n",
             out) >= 0 &&
         std::fprintf(out, "set title \"%s - ", kProgramTitle) >= 0 &&
         WriteEnhancedText(out, settings.processorName) && std::fputs("\\n{/=8 ", out) >= 0 &&
         WriteEscapedText(out, settings.summaryLine) && std::fputs("}\"\n", out) >= 0 &&
         std::fputs("plot ", out) >= 0 && WriteSingleQuotedName(out, settings.textFileName) &&
         std::fputs(" every :::3 using 2:xtic(1) title \"memcpy\" ls 1,", out) >= 0 &&
         std::fputs(" '' every :::3 using 8:xtic(1) title \"FastCopy\" ls 7\nexit", out) >= 0;
}

bool WriteGnuplotScript(const RunSettings& settings) {
  std::printf(" Creating '%s' gnuplot script file...", settings.scriptFileName);
  // Checked before the file is created, so a refused name leaves an existing script untouched.
  if (!NamesFitGnuplot(settings)) return false;
  OutputFile file;
  return CreateOutputFile(settings.scriptFileName, file) &&
         FinishOutputFile(file, WriteGnuplotCommands(file.stream, settings));
}
