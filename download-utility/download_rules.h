// The download utility's rules that do not depend on the platform: which URL the command
// line names, which local file name a URL gives and which of those are refused, how status
// texts and progress lines read, when an answer counts as a whole download, and the
// growing body buffer.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

namespace webget {

// The largest body the utility takes: every count stays a positive 32-bit int.
constexpr std::size_t kMaxBodyBytes = 0x7FFFFFFF;

// Reads of the body start at kFirstReadChunk bytes. The platform's client fills a read
// whole before it returns, and every read has a fixed cost: reads that fill quickly grow
// to kMaxReadChunk, reads that wait long shrink towards kMinReadChunk, so that a slow line
// still shows its progress.
constexpr std::size_t kMinReadChunk = 4 * 1024;
constexpr std::size_t kFirstReadChunk = 64 * 1024;
constexpr std::size_t kMaxReadChunk = 1024 * 1024;
std::size_t NextReadChunk(std::size_t chunk, std::size_t read, double seconds);

// A status line holds at most this many characters (a 512-byte buffer with its end mark).
constexpr std::size_t kStatusCapacity = 512;

// The URL of a command line: the program's own path is skipped by the platform's quoting
// rules (a quoted path may hold blanks), then the last blank-separated word is taken; one
// pair of enclosing quotes around it is removed. Empty when nothing follows the path or
// the line ends in a blank.
std::string UrlFromCommandLine(const char* commandLine);

// The local name of a URL: the text after its last '/' (the whole URL when it holds
// none), then after the last '\\' or ':' in that, so that the file lands in the current
// folder. Taken as it stands: no percent escape is decoded.
std::string FileNameFromUrl(const std::string& url);

// Longest path the platform opens, with its end mark.
constexpr std::size_t kMaxPathBytes = 260;

// Why the file `name` in a folder whose full path has `folderLength` characters would not
// be safe to save on Windows, as a status text; empty when it is safe. Refused: no name,
// "." and "..", device names (also with an extension), control characters, the reserved
// characters <>"|?* (the others cannot remain after FileNameFromUrl), a name that ends in
// a dot or a blank (Windows would drop them and save another name), and names too long
// for a path component or for the folder's path.
std::string NameRefusal(const std::string& name, std::size_t folderLength);

// The text after the last '/' of a URL (the whole URL when it holds none): what the
// dialog shows while the real name is not known.
std::string TextAfterLastSlash(const std::string& url);

// A rate over a shorter time than this says nothing: the calendar clock moves in steps of
// up to 55 ms on the oldest systems, and the first read often only takes what has already
// arrived.
constexpr double kShortestRatedSeconds = 0.5;

// The progress line after `total` bytes in `seconds` since the URL was opened: with the
// rate in kilobytes of 1,024 bytes per second once the time is long enough to rate.
std::string ProgressText(int total, double seconds);

// Formats into a status buffer of kStatusCapacity bytes; longer texts are cut.
std::string FormatStatus(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
std::string FormatStatusV(const char* format, va_list arguments);

// Cuts an outside text (an error message) to at most `limit` characters, without a
// trailing line end.
std::string BoundedText(const char* text, std::size_t length, std::size_t limit);

// A Content-Length header value: true with the number when it is one plain decimal
// number (blanks around it allowed); values past 64 bits are refused, not wrapped.
bool ParseContentLength(const std::string& text, std::uint64_t& length);

// Whether a finished transfer is a whole download: a 2xx answer (or no status code for
// protocols without one) whose body has the announced length when one was announced.
struct AnswerFacts {
  bool hasStatus = false;
  unsigned status = 0;
  bool hasLength = false;
  std::uint64_t length = 0;
};
bool IsSuccessStatus(const AnswerFacts& answer);
bool IsWholeBody(const AnswerFacts& answer, std::uint64_t received);

// The body in memory: one block that grows by doubling up to a limit. Every failure
// (limit reached, no memory) leaves the bytes already held untouched.
class BodyBuffer {
 public:
  explicit BodyBuffer(std::size_t limit = kMaxBodyBytes) : limit_(limit) {}
  ~BodyBuffer();
  BodyBuffer(const BodyBuffer&) = delete;
  BodyBuffer& operator=(const BodyBuffer&) = delete;

  // Makes room for `bytes` in all at once (a known length); false past the limit or
  // without memory.
  bool Reserve(std::size_t bytes);
  // Room after the held bytes, at least one byte: grows by doubling when full. Null when
  // the limit is reached or memory runs out.
  char* Room(std::size_t& room);
  // Counts `bytes` written into the room as held.
  void Commit(std::size_t bytes) { size_ += bytes; }
  // Appends a copy of `bytes`, growing by doubling as far as needed; false past the limit
  // or without memory.
  bool Append(const char* bytes, std::size_t count);
  bool Full() const { return size_ == capacity_; }

  const char* Data() const { return data_; }
  std::size_t Size() const { return size_; }
  std::size_t Capacity() const { return capacity_; }
  std::size_t Limit() const { return limit_; }

 private:
  bool Resize(std::size_t capacity);

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t limit_;
};

}  // namespace webget
