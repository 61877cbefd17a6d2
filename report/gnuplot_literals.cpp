/*
 * Turns names and free text into gnuplot string literals, written to the stream piece by piece. A
 * name's first characters decide whether "./" goes before it, and everything bound for double
 * quotes passes through one shared escaping routine. A false result from a writer means that a
 * stdio call failed and the literal is incomplete.
 */
#include "report/gnuplot_literals.h"

#include <cstring>

bool NeedsDirectoryPrefix(const char* name) {
  switch (name[0]) {
    case '<':
    case '|':
    case '$':
    case '\'':
      return true;
    case '~':
      // Only "~/" counts, so a name such as "~a" stays as it is.
      return name[1] == '/';
    default:
      return false;
  }
}

bool NeedsDirectoryPrefixOnCommandLine(const char* name) {
  return name[0] == '-' || NeedsDirectoryPrefix(name);
}

bool FitsGnuplotString(const char* text) { return std::strpbrk(text, "\n\r") == nullptr; }

namespace {

// What gnuplot's enhanced-text mode reads as markup: superscript,
// subscript, overprint, phantom box, accent and the braces of a group.
constexpr const char kEnhancedTextOperators[] = "@^_&~{}";

bool WriteEscapedCharacter(FILE* out, char c) {
  switch (c) {
    case '"':
    case '\\':
    case '`':
      return std::fputc('\\', out) != EOF && std::fputc(c, out) != EOF;
    case '\n':
      return std::fputs("\\n", out) != EOF;
    case '\r':
      return std::fputs("\\r", out) != EOF;
    default:
      return std::fputc(c, out) != EOF;
  }
}

}  // namespace

bool WriteEscapedText(FILE* out, const char* text) {
  for (const char* c = text; *c != '\0'; ++c) {
    if (!WriteEscapedCharacter(out, *c)) return false;
  }
  return true;
}

bool WriteEnhancedText(FILE* out, const char* text) {
  for (const char* c = text; *c != '\0'; ++c) {
    // The literal turns the two backslashes into the one that tells the
    // enhanced-text reader to print the operator as itself.
    if (std::strchr(kEnhancedTextOperators, *c) != nullptr && std::fputs("\\\\", out) == EOF) {
      return false;
    }
    // The operators need no escape of their own here, so a_b comes out as a\\_b.
    if (!WriteEscapedCharacter(out, *c)) return false;
  }
  return true;
}

bool WriteDoubleQuotedName(FILE* out, const char* name) {
  const char* prefix = NeedsDirectoryPrefix(name) ? "./" : "";
  return std::fprintf(out, "\"%s", prefix) >= 0 && WriteEscapedText(out, name) &&
         std::fputc('"', out) != EOF;
}

// The name it's becomes 'it''s'. With a leading quote, 'a becomes './''a', where the prefix
// supplies the character that must stand before a doubled quote.
bool WriteSingleQuotedName(FILE* out, const char* name) {
  if (std::strstr(name, "''") != nullptr) return WriteDoubleQuotedName(out, name);
  const char* prefix = NeedsDirectoryPrefix(name) ? "./" : "";
  if (std::fprintf(out, "'%s", prefix) < 0) return false;
  for (const char* c = name; *c != '\0'; ++c) {
    if (*c == '\'' && std::fputc('\'', out) == EOF) return false;
    if (std::fputc(*c, out) == EOF) return false;
  }
  return std::fputc('\'', out) != EOF;
}
