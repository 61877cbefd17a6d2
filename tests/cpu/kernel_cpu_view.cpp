/*
 * Turns the kernel's text files about a processor into values that tests can compare.
 * /proc/cpuinfo is split into one map per processor, of which one is returned; the cache
 * directories under /sys are walked index by index, each size going through ParseSize. Files that
 * are missing do not throw but give an empty map, an empty optional or a text in
 * SysfsCaches::problem. Nothing is kept between calls.
 */
#include "tests/cpu/kernel_cpu_view.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::optional<std::string> ReadLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  return line;
}

}  // namespace

std::string Trim(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

// stoull stops at the first character that is no digit and stores its position in used: "32K"
// gives 32 with the unit "K", hence 32768. Text without a leading number makes it throw, and an
// unknown unit such as "KB" is refused as well.
std::optional<uint64_t> ParseSize(const std::string& text) {
  size_t used = 0;
  uint64_t value = 0;
  try {
    value = std::stoull(text, &used);
  } catch (...) {
    return std::nullopt;
  }
  const std::string unit = text.substr(used);
  if (unit.empty()) return value;
  if (unit == "K") return value << 10;
  if (unit == "M") return value << 20;
  if (unit == "G") return value << 30;
  return std::nullopt;
}

std::map<std::string, std::string> CpuinfoEntry(int cpu) {
  std::ifstream in("/proc/cpuinfo");
  std::vector<std::map<std::string, std::string>> entries;
  std::string line;
  bool inEntry = false;
  while (std::getline(in, line)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) {
      inEntry = false;  // a blank line ends an entry
      continue;
    }
    // Starting the map only at the first field after a break means that several blank lines in a
    // row add no empty entries.
    if (!inEntry) entries.emplace_back();
    inEntry = true;
    const std::string key = Trim(line.substr(0, colon));
    // The first value of a repeated key stays. Only the first colon separates, so a value may
    // contain more of them.
    if (!entries.back().count(key)) entries.back()[key] = Trim(line.substr(colon + 1));
  }
  for (const auto& entry : entries) {
    const auto number = entry.find("processor");
    if (number != entry.end() && number->second == std::to_string(cpu)) return entry;
  }
  return entries.empty() ? std::map<std::string, std::string>{} : entries.front();
}

SysfsCaches ReadSysfsCaches(int cpu) {
  SysfsCaches caches;
  const fs::path base = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/cache";
  std::error_code error;
  if (!fs::is_directory(base, error)) {
    caches.problem = base.string() + " is missing: the kernel lists no caches here";
    return caches;
  }
  int entries = 0;
  // The first missing number ends the walk, so directories after a gap are not seen.
  for (int index = 0;; ++index) {
    const fs::path dir = base / ("index" + std::to_string(index));
    if (!fs::is_directory(dir, error)) break;
    const auto level = ReadLine(dir / "level");
    const auto type = ReadLine(dir / "type");
    const auto sizeText = ReadLine(dir / "size");
    const auto size = sizeText ? ParseSize(*sizeText) : std::nullopt;
    if (!level || !type || !size) {
      caches.problem = dir.string() + " lacks a readable level, type or size";
      // Sizes read so far are dropped, so that a set problem never comes with a partial list.
      caches.sizes.clear();
      return caches;
    }
    // Counted before instruction caches are passed over, so that a list holding only those is not
    // reported as having no directories.
    ++entries;
    if (*type == "Instruction") continue;
    if (*type != "Data" && *type != "Unified") {
      caches.problem = dir.string() + "/type reads '" + *type + "'";
      caches.sizes.clear();
      return caches;
    }
    caches.sizes[std::stoi(*level)] = *size;  // a later index replaces, as a later sub-leaf does
  }
  if (entries == 0) caches.problem = base.string() + " lists no index* directories";
  return caches;
}
