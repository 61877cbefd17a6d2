/*
 * Opens a module, asks its entry point for the side table and fills *side only after the table's
 * shape has been checked.
 */
#include "bench/copy_side_loader.h"

#include <dlfcn.h>

bool LoadCopySide(const char* path, LoadedCopySide* side, std::string* error) {
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror clears its message when read, so one result serves both the null test and the text.
    const char* reason = dlerror();
    *error = reason != nullptr ? reason : std::string(path) + ": cannot be loaded";
    return false;
  }
  const auto entry = reinterpret_cast<KorvCopySideEntry>(dlsym(handle, KORV_COPY_SIDE_ENTRY));
  if (entry == nullptr) {
    *error = std::string(path) + " has no " KORV_COPY_SIDE_ENTRY ": not a copy side module";
    dlclose(handle);
    return false;
  }
  const KorvCopySide* table = entry();
  if (table == nullptr || table->version != KORV_COPY_SIDE_VERSION ||
      table->variantCount != KORV_COPY_SIDE_VARIANTS) {
    *error = std::string(path) + ": its side table is of another version than this program's (" +
             std::to_string(KORV_COPY_SIDE_VERSION) + "); rebuild the module with this tree's shim";
    dlclose(handle);
    return false;
  }
  *side = {handle, table};
  // The table lies inside the module, so the handle must stay open as long as the table is used.
  return true;
}

bool SameCopySide(const LoadedCopySide& a, const LoadedCopySide& b) {
  return a.handle == b.handle || a.table == b.table;
}
