#pragma once
// Runs the real korvastelino executable in a child process.

#include <string>
#include <vector>

struct ProgramRun {
  int exitStatus = -1;  // -1 when the child did not exit normally
  std::string output;   // standard output
};

// The child's exit status when the address-space limit could not be set or
// did not take (qemu-user accepts RLIMIT_AS and ignores it).
constexpr int kLimitNotApplied = 123;

struct ProgramOptions {
  std::vector<std::string> args;
  std::string workingDirectory;  // must exist
  std::vector<std::string> environment;  // NAME=value entries added to the inherited ones
  unsigned long long addressSpaceLimit = 0;  // bytes; 0 for none
};

ProgramRun RunKorvastelino(const ProgramOptions& options);

// Why this process cannot give a run its two 256 MiB buffers (an
// address-space limit, a cgroup memory limit); empty when it can.
std::string MemoryShortfall();

// Whether an executable of this name is on PATH.
bool OnPath(const char* program);

// A fresh empty directory under the system's temporary directory, removed
// with what it holds when the test program exits.
std::string MakeTemporaryDirectory();

// Removes path and everything under it, following no link.
void RemoveDirectory(const std::string& path);

// Names of the entries in a directory, sorted.
std::vector<std::string> ListDirectory(const std::string& path);

std::string ReadFile(const std::string& path);
