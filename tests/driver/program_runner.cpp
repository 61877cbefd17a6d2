/*
 * Runs the executable in a forked child with its own working directory, extra environment and
 * optional memory limit, and returns its exit status with its standard output, which travels
 * through a temporary file. Other helpers tell beforehand whether this process has the memory for
 * a run and handle directories and files. Temporary directories go into one process-wide list that
 * an exit handler walks, and the recorded process id keeps forked children from deleting them.
 * RunKorvastelino removes its own directory early, so the handler later finds nothing at that
 * path.
 */
#include "tests/driver/program_runner.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

ProgramRun RunKorvastelino(const ProgramOptions& options) {
  ProgramRun run;
  const std::string outputPath = MakeTemporaryDirectory() + "/stdout";
  const pid_t child = fork();
  if (child == 0) {
    // Opened before chdir, so that a relative TMPDIR still leads to the directory made by the
    // parent.
    const int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || dup2(out, STDOUT_FILENO) < 0 || chdir(options.workingDirectory.c_str()) != 0) {
      // _exit skips the exit handlers and stdio buffers inherited from the test program.
      _exit(120);
    }
    // putenv keeps the pointer it is given, so each entry gets a copy of its own that lasts until
    // execv.
    for (const std::string& entry : options.environment) putenv(strdup(entry.c_str()));
    if (options.addressSpaceLimit != 0) {
      const rlimit limit = {options.addressSpaceLimit, options.addressSpaceLimit};
      rlimit applied = {};
      if (setrlimit(RLIMIT_AS, &limit) != 0 || getrlimit(RLIMIT_AS, &applied) != 0 ||
          applied.rlim_cur != limit.rlim_cur) {
        _exit(kLimitNotApplied);
      }
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(KORV_EXECUTABLE));
    for (const std::string& arg : options.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(KORV_EXECUTABLE, argv.data());
    // Reached only when execv fails, since a successful call does not return.
    _exit(122);
  }
  int status = 0;
  // Without the child > 0 test, a failed fork would hand -1 to waitpid, which means any child.
  if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) {
    run.exitStatus = WEXITSTATUS(status);
  }
  run.output = ReadFile(outputPath);
  // Cuts "/stdout" off again; an empty result is ignored by RemoveDirectory.
  RemoveDirectory(outputPath.substr(0, outputPath.rfind('/')));
  return run;
}

namespace {

// A run needs its buffers, its code and the C library's heap.
constexpr unsigned long long kRunMemory = 640ull << 20;

// Returns the text as found, a number of bytes or "max", and an empty string when there is no such
// entry or its file cannot be read.
std::string CgroupMemoryLimit() {
  // cgroup v2: "0::/path" in /proc/self/cgroup, the limit in memory.max there.
  std::ifstream cgroups("/proc/self/cgroup");
  for (std::string line; std::getline(cgroups, line);) {
    if (line.rfind("0::", 0) != 0) continue;
    // substr(3) drops "0::", so "0::/a/b" leads to /sys/fs/cgroup/a/b/memory.max.
    std::ifstream max("/sys/fs/cgroup" + line.substr(3) + "/memory.max");
    std::string value;
    if (max >> value) return value;
  }
  return "";
}

}  // namespace

std::string MemoryShortfall() {
  rlimit limit = {};
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
#ifdef KORV_SANITIZED
    return "AddressSanitizer cannot reserve its shadow memory under the address-space limit of " +
           std::to_string(limit.rlim_cur >> 20) + " MiB (ulimit -v)";
#endif
    // Of the 640 MiB, the buffers take 512 and 128 remain for the rest: a limit of 639 MiB is
    // reported, one of 640 passes.
    if (limit.rlim_cur < kRunMemory) {
      return "the address-space limit of " + std::to_string(limit.rlim_cur >> 20) +
             " MiB (ulimit -v) leaves no room for the two 256 MiB buffers";
    }
  }
  const std::string cgroupLimit = CgroupMemoryLimit();
  // "max" means no limit and must be sorted out before stoull, which throws on text without
  // digits.
  if (!cgroupLimit.empty() && cgroupLimit != "max" && std::stoull(cgroupLimit) < kRunMemory) {
    return "the cgroup memory limit of " + std::to_string(std::stoull(cgroupLimit) >> 20) +
           " MiB leaves no room for the two 256 MiB buffers";
  }
  return "";
}

bool OnPath(const char* program) {
  const char* path = std::getenv("PATH");
  std::istringstream directories(path != nullptr ? path : "");
  for (std::string directory; std::getline(directories, directory, ':');) {
    // An empty PATH element stands for the current directory.
    const std::string candidate = (directory.empty() ? "." : directory) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return true;
  }
  return false;
}

namespace {

// Returns 0 even when remove fails, because any other value would stop the walk and leave the
// remaining entries.
int RemoveEntry(const char* path, const struct stat*, int, FTW*) {
  remove(path);
  return 0;
}

// The directories this process made, removed when it exits however its
// tests went (a failed assertion returns; it does not end the process).
// Never destroyed, so that it outlives every static of the test program.
std::vector<std::string>* gMadeDirectories;
pid_t gMaker;

void RemoveMadeDirectories() {
  if (getpid() != gMaker) return;  // a forked child that calls exit()
  for (const std::string& directory : *gMadeDirectories) RemoveDirectory(directory);
}

}  // namespace

void RemoveDirectory(const std::string& path) {
  // FTW_DEPTH visits the contents before their directory, which remove can delete only once it is
  // empty.
  if (!path.empty()) nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string MakeTemporaryDirectory() {
  const char* base = std::getenv("TMPDIR");
  // mkdtemp writes the chosen name over the six X's, so it needs this writable string.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/korv-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return "";
  // The first directory sets up the list, the owner and the handler together, so the handler is
  // registered once and never meets a null list.
  if (gMadeDirectories == nullptr) {
    gMadeDirectories = new std::vector<std::string>;
    gMaker = getpid();
    std::atexit(RemoveMadeDirectories);
  }
  gMadeDirectories->push_back(pattern);
  return pattern;
}

std::vector<std::string> ListDirectory(const std::string& path) {
  std::vector<std::string> names;
  // A directory that cannot be opened gives the same empty list as one without entries.
  if (DIR* dir = opendir(path.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
        names.emplace_back(entry->d_name);
      }
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}
