#include "download-utility/download_rules.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace webget {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Skips the program's path as the platform's start-up code does: a quoted part runs to
// the next quote, and the path ends at the first blank outside quotes.
const char* SkipProgramPath(const char* line) {
  // Quotes only toggle the state and may stand anywhere in the path, so a blank inside them does
  // not end it.
  bool quoted = false;
  for (; *line; ++line) {
    if (*line == '"') quoted = !quoted;
    else if (IsBlank(*line) && !quoted) break;
  }
  return line;
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Device names the platform opens in every folder, whatever extension follows them.
bool IsReservedDeviceName(const std::string& name) {
  // Only the part before the first dot counts, without trailing blanks: "nul .txt" is reduced to
  // "NUL" and matches.
  std::string base = name.substr(0, name.find('.'));
  while (!base.empty() && IsBlank(base.back())) base.pop_back();
  base = Upper(base);
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$",
                                         "CLOCK$"};
  for (const char* device : kDevices) {
    if (base == device) return true;
  }
  // Exactly one digit must follow, so "com1.log" is reserved but "com10" is not.
  return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
         std::isdigit(static_cast<unsigned char>(base[3]));
}

bool HasControlCharacter(const std::string& name) {
  for (unsigned char c : name) {
    if (c < 0x20) return true;
  }
  return false;
}

}  // namespace

std::string UrlFromCommandLine(const char* commandLine) {
  if (!commandLine) return {};
  std::string rest = SkipProgramPath(commandLine);
  std::size_t lastBlank = rest.find_last_of(" \t");
  // The blank after the program path is still in the rest, so a single argument is found too;
  // without any blank there is no argument.
  if (lastBlank == std::string::npos) return {};
  std::string word = rest.substr(lastBlank + 1);
  if (word.size() >= 2 && word.front() == '"' && word.back() == '"')
    word = word.substr(1, word.size() - 2);
  return word;
}

std::string FileNameFromUrl(const std::string& url) {
  std::string name = TextAfterLastSlash(url);
  std::size_t lastSeparator = name.find_last_of("\\:");
  return lastSeparator == std::string::npos ? name : name.substr(lastSeparator + 1);
}

std::string NameRefusal(const std::string& name, std::size_t folderLength) {
  constexpr std::size_t kMaxComponent = 255;
  if (name.empty()) return "No file name in the URL";
  if (name == "." || name == "..")
    return FormatStatus("\"%s\" names a folder, not a file", name.c_str());
  if (HasControlCharacter(name)) return "The file name holds a control character";
  std::size_t reserved = name.find_first_of("<>\"|?*");
  if (reserved != std::string::npos)
    return FormatStatus("The file name holds the reserved character '%c'", name[reserved]);
  if (name.size() > kMaxComponent)
    return FormatStatus("The file name is longer than %u characters", unsigned(kMaxComponent));
  if (folderLength + 1 + name.size() >= kMaxPathBytes)
    return "The file name is too long for the current folder";
  if (IsReservedDeviceName(name))
    return FormatStatus("\"%s\" is a device name of Windows", name.c_str());
  if (name.back() == '.' || IsBlank(name.back()))
    return FormatStatus("\"%s\" ends in a dot or a blank, which Windows drops", name.c_str());
  return {};
}

std::string TextAfterLastSlash(const std::string& url) {
  std::size_t lastSlash = url.rfind('/');
  return lastSlash == std::string::npos ? url : url.substr(lastSlash + 1);
}

std::string ProgressText(int total, double seconds) {
  if (seconds < kShortestRatedSeconds) return FormatStatus("Read %d bytes", total);
  return FormatStatus("Read %d bytes (%0.1f Kb/s)", total, (total / 1024.0) / seconds);
}

std::string FormatStatusV(const char* format, va_list arguments) {
  char buffer[kStatusCapacity];
  // vsnprintf returns the full length even when it cuts, so only a negative result is a failure.
  int written = std::vsnprintf(buffer, sizeof buffer, format, arguments);
  if (written < 0) return {};
  return buffer;
}

std::string FormatStatus(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::string text = FormatStatusV(format, arguments);
  va_end(arguments);
  return text;
}

std::string BoundedText(const char* text, std::size_t length, std::size_t limit) {
  if (!text) return {};
  // Stops at the given length, the limit or a zero byte, whichever comes first, so the text needs
  // no terminator.
  std::size_t size = 0;
  while (size < length && size < limit && text[size]) ++size;
  std::string bounded(text, size);
  while (!bounded.empty() && (bounded.back() == '\r' || bounded.back() == '\n' ||
                              bounded.back() == ' '))
    bounded.pop_back();
  return bounded;
}

bool ParseContentLength(const std::string& text, std::uint64_t& length) {
  std::size_t begin = text.find_first_not_of(" \t");
  std::size_t end = text.find_last_not_of(" \t");
  if (begin == std::string::npos) return false;
  std::uint64_t value = 0;
  for (std::size_t i = begin; i <= end; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    unsigned digit = static_cast<unsigned>(text[i] - '0');
    // Tests before multiplying, so nothing wraps: after 1844674407370955161 a digit 5 still fits
    // and gives the 64-bit maximum, while a 6 is refused. The output is set only on success.
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  length = value;
  return true;
}

std::size_t NextReadChunk(std::size_t chunk, std::size_t read, double seconds) {
  constexpr double kQuickRead = 0.05, kSlowRead = 0.25;
  // A 64 KB read that took 0.3 s is followed by one of 32 KB. Times between the two bounds keep
  // the size, which stops it from swinging.
  if (seconds > kSlowRead) return chunk / 2 < kMinReadChunk ? kMinReadChunk : chunk / 2;
  // A short read says nothing about a larger chunk, so only a completely filled one may double.
  if (seconds < kQuickRead && read == chunk) return chunk * 2 > kMaxReadChunk ? kMaxReadChunk : chunk * 2;
  return chunk;
}

bool IsSuccessStatus(const AnswerFacts& answer) {
  return !answer.hasStatus || (answer.status >= 200 && answer.status <= 299);
}

bool IsWholeBody(const AnswerFacts& answer, std::uint64_t received) {
  return IsSuccessStatus(answer) && (!answer.hasLength || answer.length == received);
}

BodyBuffer::~BodyBuffer() { std::free(data_); }

bool BodyBuffer::Resize(std::size_t capacity) {
  // The result goes into a separate pointer because a failed realloc leaves the old block valid
  // and still owned here.
  void* grown = std::realloc(data_, capacity);
  if (!grown) return false;
  data_ = static_cast<char*>(grown);
  capacity_ = capacity;
  return true;
}

bool BodyBuffer::Reserve(std::size_t bytes) {
  if (bytes > limit_) return false;
  return bytes <= capacity_ || Resize(bytes);
}

char* BodyBuffer::Room(std::size_t& room) {
  if (size_ == capacity_) {
    constexpr std::size_t kFirstCapacity = 64 * 1024;
    if (capacity_ >= limit_) return nullptr;
    // Comparing with half the limit keeps the doubling from overflowing. With a limit of 100000
    // the capacity goes from 65536 straight to 100000.
    std::size_t grown = capacity_ == 0 ? kFirstCapacity
                        : capacity_ > limit_ / 2 ? limit_ : capacity_ * 2;
    // Needed for the first block, when the limit is below 64 KB.
    if (grown > limit_) grown = limit_;
    if (!Resize(grown)) return nullptr;
  }
  room = capacity_ - size_;
  return data_ + size_;
}

bool BodyBuffer::Append(const char* bytes, std::size_t count) {
  while (count > 0) {
    // Each round fills what is left of the block, and the next call grows it. Parts committed
    // before a failure stay held.
    std::size_t room = 0;
    char* at = Room(room);
    if (!at) return false;
    std::size_t part = count < room ? count : room;
    std::memcpy(at, bytes, part);
    Commit(part);
    bytes += part;
    count -= part;
  }
  return true;
}

}  // namespace webget
