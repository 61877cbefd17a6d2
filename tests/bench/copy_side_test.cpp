// Copy side modules: what one exports, two of one source loaded side by side
// (each its own file) keeping their own selection, and the loader's refusals.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/copy_side_loader.h"

namespace {

namespace fs = std::filesystem;

// Loads the built copy module through LoadCopySide and exercises it by the function table that the
// loader hands back. TwoFiles gives a test private copies of the module, which are loaded as A and
// B, called in a set order and closed with dlclose. The selection tests depend on that order,
// because a side chooses its routine on its first copy. The export test loads nothing and reads
// the symbol listing that nm prints.
const char* const kModule = KORV_COPY_SIDE;

// Two files of one module under a directory of the test's own.
struct TwoFiles {
  // The dynamic loader recognises a file it has already loaded, so only separate copies give two
  // instances with separate static data.
  fs::path directory, a, b;
  TwoFiles() {
    char pattern[] = "/tmp/korv-copy-side-XXXXXX";
    // mkdtemp fills in the X characters in place, so the pattern has to be a writable array.
    directory = mkdtemp(pattern);
    a = directory / "A.so";
    b = directory / "B.so";
    fs::copy_file(kModule, a);
    fs::copy_file(kModule, b);
  }
  ~TwoFiles() { fs::remove_all(directory); }
};

bool IsVariant(const KorvCopySide* side, const char* name) {
  for (const char* variant : side->variantNames)
    if (std::strcmp(variant, name) == 0) return true;
  return false;
}

TEST(CopySide, ExportsItsEntryPointAlone) {
  const char* nm = std::getenv("KORV_NM");
  if (nm == nullptr || *nm == '\0') GTEST_SKIP() << "nm (binutils) is not installed";
  const std::string command = std::string(nm) + " -D --defined-only '" + kModule + "'";
  FILE* listing = popen(command.c_str(), "r");
  ASSERT_NE(listing, nullptr);
  std::vector<std::string> names;
  char line[512];
  while (std::fgets(line, sizeof line, listing) != nullptr) {
    std::string text = line;
    const size_t last = text.find_last_of(' ');
    // The name follows the last space: in "0000 T foo\n" that space is at 6 and the last character
    // before the line end at 9, so 3 characters are taken.
    names.push_back(text.substr(last + 1, text.find_last_not_of("\n") - last));
  }
  // A failing nm would otherwise pass for a module with a short or empty listing.
  ASSERT_EQ(pclose(listing), 0) << command;
  EXPECT_EQ(names, std::vector<std::string>{KORV_COPY_SIDE_ENTRY});
}

TEST(CopySide, TwoFilesOfOneSourceChooseEachOnItsOwnFirstCall) {
  TwoFiles files;
  LoadedCopySide a, b;
  std::string error;
  ASSERT_TRUE(LoadCopySide(files.a.c_str(), &a, &error)) << error;
  ASSERT_TRUE(LoadCopySide(files.b.c_str(), &b, &error)) << error;
  ASSERT_FALSE(SameCopySide(a, b));
  EXPECT_NE(a.table->fastCopy, b.table->fastCopy);
  EXPECT_STREQ(a.table->selectedVariant(), "SelectCopyRoutine");
  EXPECT_STREQ(b.table->selectedVariant(), "SelectCopyRoutine");

  uint8_t from[300], to[300] = {};
  for (int i = 0; i < 300; ++i) from[i] = static_cast<uint8_t>(i * 7 + 1);
  // A count of 0 already triggers the choice, though no byte is copied.
  EXPECT_EQ(a.table->fastCopy(to, from, 0), to);
  EXPECT_TRUE(IsVariant(a.table, a.table->selectedVariant())) << a.table->selectedVariant();
  // B still reports the selector, so A's call left its state alone.
  EXPECT_STREQ(b.table->selectedVariant(), "SelectCopyRoutine");

  EXPECT_EQ(b.table->fastCopy(to, from, sizeof from), to);
  EXPECT_EQ(std::memcmp(to, from, sizeof from), 0);
  // One host, one choice, made twice.
  EXPECT_STREQ(b.table->selectedVariant(), a.table->selectedVariant());
  dlclose(a.handle);
  dlclose(b.handle);
}

TEST(CopySide, LoaderRefusesOneFileTwiceAndFilesThatAreNoModule) {
  TwoFiles files;
  LoadedCopySide a, again, other;
  std::string error;
  ASSERT_TRUE(LoadCopySide(files.a.c_str(), &a, &error)) << error;
  ASSERT_TRUE(LoadCopySide(files.a.c_str(), &again, &error)) << error;
  EXPECT_TRUE(SameCopySide(a, again));

  const fs::path text = files.directory / "not-a-module.so";
  std::FILE* f = std::fopen(text.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("not an object\n", f);
  std::fclose(f);
  EXPECT_FALSE(LoadCopySide(text.c_str(), &other, &error));
  EXPECT_NE(error.find("not-a-module.so"), std::string::npos) << error;
  // A shared object without the entry point.
  EXPECT_FALSE(LoadCopySide("libm.so.6", &other, &error));
  EXPECT_NE(error.find(KORV_COPY_SIDE_ENTRY), std::string::npos) << error;
  // dlopen counts references, so each successful load is closed once, even for one shared handle.
  dlclose(again.handle);
  dlclose(a.handle);
}

}  // namespace
