/*
 * Formats into a small stack buffer first and allocates an exact one only for results of 256
 * characters or more.
 */
#include "common/text-format/text_format.h"

#include <cstdarg>
#include <cstdio>

namespace zqformat {

std::string Format(const char* format, ...) {
  char small[256];
  va_list args;
  va_start(args, format);
  int length = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (length < 0) return std::string();
  if (static_cast<std::size_t>(length) < sizeof small)
    return std::string(small, static_cast<std::size_t>(length));
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  // The first pass used up the argument list, so it must be started again.
  va_start(args, format);
  std::vsnprintf(&text[0], text.size(), format, args);
  va_end(args);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

}  // namespace zqformat
