#!/bin/sh
# Fails unless the executable's only defined dynamic symbol is the results table.
set -eu
if ! command -v nm >/dev/null 2>&1; then
  echo "skipped: nm is not installed (Debian package binutils)"
  exit 77
fi
symbols=$(nm -D --defined-only "$1" | awk '{print $NF}')
if [ "$symbols" != "sTest" ]; then
  echo "defined dynamic symbols: $symbols"
  exit 1
fi
nm -D --defined-only "$1" | grep -q ' B sTest$'
