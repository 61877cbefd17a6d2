#pragma once
// Loads copy side modules (bench/copy_side.h) for a paired run.

#include <string>

#include "bench/copy_side.h"

struct LoadedCopySide {
  void* handle;
  const KorvCopySide* table;
};

// dlopen with RTLD_LOCAL, never RTLD_GLOBAL, so that nothing loaded later
// can bind to the module's symbols. False, with the reason in *error, when
// the file cannot be loaded, lacks the entry point or has another version
// of the table.
bool LoadCopySide(const char* path, LoadedCopySide* side, std::string* error);

// True when the two were loaded from one file: dlopen hands back one handle,
// one selection and one threshold for both, and the pairing would compare a
// library with itself through shared state.
bool SameCopySide(const LoadedCopySide& a, const LoadedCopySide& b);
