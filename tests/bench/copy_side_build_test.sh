#!/bin/sh
# bench/copy_side/ on a source tree: this one builds a module that exports
# its entry point alone; a tree without the copy library, and one whose
# library lacks a routine the shim names, are refused with the reason.
# Usage: copy_side_build_test.sh SOURCE-TOP CMAKE NM
set -u
top=$1 cmake=$2 nm=$3
work=$(mktemp -d /tmp/korv-copy-side-build-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$cmake" -S "$top/bench/copy_side" -B "$work/this" -DCMAKE_BUILD_TYPE=Release \
  -DKORV_SIDE_SOURCE="$top" > "$work/this.log" 2>&1 &&
  "$cmake" --build "$work/this" -j 2 >> "$work/this.log" 2>&1 ||
  { cat "$work/this.log"; fail "this tree's module did not build"; }
exported=$("$nm" -D --defined-only "$work/this/korvastelino-copy-side.so" | awk '{print $NF}')
[ "$exported" = KorvCopySideTable ] || fail "the module exports: $exported"

mkdir -p "$work/empty"
if "$cmake" -S "$top/bench/copy_side" -B "$work/empty-build" -DKORV_SIDE_SOURCE="$work/empty" \
     > "$work/empty.log" 2>&1; then
  fail "a tree without the copy library was accepted"
fi
grep -q "refused: .*has no CMakeLists.txt" "$work/empty.log" ||
  { cat "$work/empty.log"; fail "no reason for the empty tree"; }

# A library with FastCopy and its selection but none of the four variants.
tree=$work/partial
mkdir -p "$tree/cpu" "$tree/fastcopy"
cat > "$tree/CMakeLists.txt" <<'END'
cmake_minimum_required(VERSION 3.20)
project(Partial LANGUAGES CXX)
add_subdirectory(cpu)
add_subdirectory(fastcopy)
END
echo 'add_library(korv_cpu STATIC cpu.cpp)' > "$tree/cpu/CMakeLists.txt"
echo 'int CpuNothing() { return 0; }' > "$tree/cpu/cpu.cpp"
echo 'add_library(korv_fastcopy STATIC fast_copy.cpp)' > "$tree/fastcopy/CMakeLists.txt"
cat > "$tree/fastcopy/fast_copy.cpp" <<'END'
#include <cstdint>
using Routine = void* (*)(void*, const void*, uint64_t);
void* SelectCopyRoutine(void* d, const void*, uint64_t) { return d; }
__attribute__((visibility("hidden"))) Routine FastCopyRoutine = SelectCopyRoutine;
void* FastCopy(void* d, const void* s, uint64_t n) { return FastCopyRoutine(d, s, n); }
END
"$cmake" -S "$top/bench/copy_side" -B "$work/partial-build" -DKORV_SIDE_SOURCE="$tree" \
  > "$work/partial.log" 2>&1 || { cat "$work/partial.log"; fail "the partial tree did not configure"; }
if "$cmake" --build "$work/partial-build" >> "$work/partial.log" 2>&1; then
  fail "a library without the variants was made into a module"
fi
grep -q "undefined reference to .CopyRealignSse2" "$work/partial.log" ||
  { cat "$work/partial.log"; fail "the link did not name the missing variant"; }
echo "copy side builds: this tree's module, two refusals with their reasons"
