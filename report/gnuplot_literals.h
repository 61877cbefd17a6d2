#pragma once
// Names and texts written into gnuplot string literals so that gnuplot reads
// them back unchanged and never runs anything they hold. The callers have
// refused line ends (FitsGnuplotString) before.

#include <cstdio>

// True when gnuplot would read the name's first character as more than a
// letter of it: '<' pipes a data file from a command, '|' pipes the output
// into one, '$' names a datablock, "~/" is the home directory, and a quote
// right after the opening quote ends a single-quoted literal. Such a name is
// written as ./name.
bool NeedsDirectoryPrefix(const char* name);

// The same on gnuplot's command line, where a leading '-' also starts an
// option.
bool NeedsDirectoryPrefixOnCommandLine(const char* name);

// name as a single-quoted literal, each ' doubled. gnuplot reads back a
// doubled quote only after another character, so a name holding two quotes
// in a row is written as a double-quoted literal instead.
bool WriteSingleQuotedName(FILE* out, const char* name);

// name as a double-quoted literal (see WriteEscapedText).
bool WriteDoubleQuotedName(FILE* out, const char* name);

// text for the inside of a double-quoted literal: a backslash before each ",
// \ and ` (gnuplot runs a command between backquotes even inside double
// quotes); a line end, should one be there, as \n or \r.
bool WriteEscapedText(FILE* out, const char* text);

// text for the inside of a double-quoted literal that gnuplot prints in
// enhanced-text mode, printed as it is: as WriteEscapedText, and each of
// @ ^ _ & ~ { } (markup in that mode) after two backslashes, which the
// literal reads as the one that makes the mode print it as itself.
bool WriteEnhancedText(FILE* out, const char* text);
