// Prints where this process's memcpy and memmove resolve to, as an offset
// into the object that holds them, so that a script can name the routine
// the C library chose under the settings of this process's environment:
//
//   memcpy 0x1a2b30 /lib/x86_64-linux-gnu/libc.so.6
//   memmove 0x1a2b30 /lib/x86_64-linux-gnu/libc.so.6
//
// A name that resolves outside every loaded object prints "NAME unknown".

#include <dlfcn.h>
#include <link.h>

#include <cstdint>
#include <cstdio>

namespace {

struct Lookup {
  uintptr_t address;
  uintptr_t offset;
  const char* path;
};

// The offset is taken from the object's load bias (dlpi_addr), so it equals
// the symbol values of the object's file and of its detached debug symbols.
int FindObject(dl_phdr_info* info, size_t, void* data) {
  Lookup* lookup = static_cast<Lookup*>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD) continue;
    const uintptr_t start = info->dlpi_addr + segment.p_vaddr;
    if (lookup->address >= start && lookup->address - start < segment.p_memsz) {
      lookup->offset = lookup->address - info->dlpi_addr;
      lookup->path = info->dlpi_name;
      return 1;
    }
  }
  return 0;
}

void Report(const char* name) {
  // dlsym returns what an indirect function's resolver chose, the routine
  // every call of this process goes to.
  Lookup lookup = {reinterpret_cast<uintptr_t>(dlsym(RTLD_DEFAULT, name)), 0, nullptr};
  if (lookup.address == 0 || dl_iterate_phdr(FindObject, &lookup) == 0) {
    std::printf("%s unknown\n", name);
    return;
  }
  // The main program's entry has an empty name.
  const char* path = lookup.path[0] != '\0' ? lookup.path : "(program)";
  std::printf("%s 0x%llx %s\n", name, static_cast<unsigned long long>(lookup.offset), path);
}

}  // namespace

int main() {
  Report("memcpy");
  Report("memmove");
  return 0;
}
