// Texts between the service's ANSI buffers and automation strings, byte for byte: each
// byte becomes the character of the same code and back, with no code page in between.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/service-codes/service_codes.h"

namespace zqtext {

// Every string property is handed out kPathTextSize characters long: the text, a
// terminating zero character and zero characters up to that length.

// Fills `out` (`count` characters) with the bytes of `text` and zeros after them; the
// text is cut so that at least one zero character ends it.
template <class CharT>
void BytesToChars(const char* text, CharT* out, std::size_t count) {
  std::size_t i = 0;
  if (text)
    for (; i + 1 < count && text[i]; ++i) out[i] = CharT(static_cast<unsigned char>(text[i]));
  for (; i < count; ++i) out[i] = CharT(0);
}

// Stores the characters of `text` (`length` of them, or up to a zero character) into a
// byte buffer of `size`, cut to fit and terminated. A character above code 255 has no byte
// of its own and becomes '?'. Returns the stored length.
template <class CharT>
std::size_t CharsToBytes(const CharT* text, std::size_t length, char* out, std::size_t size) {
  if (size == 0) return 0;
  std::size_t i = 0;
  if (text)
    for (; i < length && i + 1 < size && text[i] != CharT(0); ++i) {
      auto code = static_cast<std::uint32_t>(text[i]);
      out[i] = code <= 0xFF ? char(code) : '?';
    }
  out[i] = '\0';
  return i;
}

}  // namespace zqtext
