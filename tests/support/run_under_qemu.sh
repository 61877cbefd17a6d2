#!/bin/sh
# Runs PROGRAM on processor MODEL as emulated by qemu-x86_64. When qemu-user
# or the model is missing it says so and exits 77, which CTest counts as a
# skip for the tests that run through here.
# Usage: run_under_qemu.sh MODEL PROGRAM [ARGUMENT...]
model=$1
shift
if ! qemu=$(command -v qemu-x86_64); then
  echo "skipped: qemu-x86_64 is not installed (Debian package qemu-user); model $model not emulated"
  exit 77
fi
if ! "$qemu" -cpu help | grep -Eq "^x86 $model( |\$)"; then
  echo "skipped: $("$qemu" --version | head -n 1) offers no processor model $model"
  exit 77
fi
exec "$qemu" -cpu "$model" "$@"
