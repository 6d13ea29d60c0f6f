// A small layer over the platform's internet client: a session with a status sink and a
// URL opened in it for reading. Every call returns success or failure; the failure's
// code stays in the object and its message text comes from ErrorText.
#pragma once

#include <windows.h>
#include <wininet.h>

#include <cstdint>
#include <string>

namespace inet {

// Receives the session's status events on the thread that makes the calls.
class StatusSink {
 public:
  virtual void OnStatusCallback(DWORD status, const void* information, DWORD length) = 0;

 protected:
  ~StatusSink() = default;
};

class Session {
 public:
  Session() = default;
  ~Session() { Close(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Opens a session with the system's configured access. With a sink, the status events
  // of the URLs opened in it reach that sink.
  bool Open(const char* agent, StatusSink* sink);
  void Close();
  bool IsOpen() const { return handle_ != nullptr; }
  HINTERNET Handle() const { return handle_; }
  StatusSink* Sink() const { return sink_; }
  DWORD LastError() const { return lastError_; }

 private:
  HINTERNET handle_ = nullptr;
  StatusSink* sink_ = nullptr;
  DWORD lastError_ = 0;
};

// What the answer to an opened URL says of itself.
struct Answer {
  bool hasStatus = false;  // HTTP and HTTPS answers carry a status code
  unsigned status = 0;
  std::string statusText;
  bool hasLength = false;  // a Content-Length that is a plain number
  std::uint64_t length = 0;
};

class UrlFile {
 public:
  UrlFile() = default;
  ~UrlFile() { Close(); }
  UrlFile(const UrlFile&) = delete;
  UrlFile& operator=(const UrlFile&) = delete;

  // Opens the URL for a binary read that bypasses the cache; redirects are followed.
  bool Open(Session& session, const char* url);
  // Reads up to `size` bytes; `read` is 0 at the end of the body.
  bool Read(void* buffer, DWORD size, DWORD& read);
  // The status and length of the answer; false when an HTTP answer gives no status.
  bool QueryAnswer(Answer& answer);
  void Close();
  DWORD LastError() const { return lastError_; }

 private:
  bool Fail();

  HINTERNET handle_ = nullptr;
  DWORD lastError_ = 0;
};

// The message text of an internet or system error (at most 254 characters); for the
// extended error, the server's own text.
std::string ErrorText(DWORD error);

// Calendar time in seconds, fine enough to rate a transfer.
double CalendarSeconds();

}  // namespace inet
