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
      return name[1] == '/';
    default:
      return false;
  }
}

bool NeedsDirectoryPrefixOnCommandLine(const char* name) {
  return name[0] == '-' || NeedsDirectoryPrefix(name);
}

bool FitsGnuplotString(const char* text) { return std::strpbrk(text, "\n\r") == nullptr; }

bool WriteEscapedText(FILE* out, const char* text) {
  for (const char* c = text; *c != '\0'; ++c) {
    int written;
    switch (*c) {
      case '"':
      case '\\':
      case '`':
        written = std::fputc('\\', out) != EOF ? std::fputc(*c, out) : EOF;
        break;
      case '\n':
        written = std::fputs("\\n", out);
        break;
      case '\r':
        written = std::fputs("\\r", out);
        break;
      default:
        written = std::fputc(*c, out);
        break;
    }
    if (written == EOF) return false;
  }
  return true;
}

bool WriteDoubleQuotedName(FILE* out, const char* name) {
  const char* prefix = NeedsDirectoryPrefix(name) ? "./" : "";
  return std::fprintf(out, "\"%s", prefix) >= 0 && WriteEscapedText(out, name) &&
         std::fputc('"', out) != EOF;
}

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
