/*
 * Wraps WinINet handles so that callers see only true or false, with the error code kept in the
 * object that failed. A Session must be open before a UrlFile is opened in it, and the answer and
 * body are then read through the UrlFile's own handle. Status events travel from WinINet through
 * StatusCallback to the session's sink, whose address goes along as the context of each opened
 * URL. ErrorText turns a stored code into words afterwards.
 */
#include "download-utility/inet_session.h"

#include <vector>

#include "download-utility/download_rules.h"

namespace inet {
namespace {

constexpr std::size_t kMaxErrorText = 254;
constexpr DWORD kConnectTimeoutMs = 15000;
constexpr DWORD kTransferTimeoutMs = 30000;

void CALLBACK StatusCallback(HINTERNET, DWORD_PTR context, DWORD status, LPVOID information,
                             DWORD length) {
  // The context is the sink pointer that UrlFile::Open passed, and is zero for a session without a
  // sink.
  if (context) reinterpret_cast<StatusSink*>(context)->OnStatusCallback(status, information, length);
}

void SetTimeout(HINTERNET handle, DWORD option, DWORD milliseconds) {
  InternetSetOptionA(handle, option, &milliseconds, sizeof milliseconds);
}

bool QueryHeader(HINTERNET request, DWORD query, std::string& value) {
  char buffer[256];
  DWORD size = sizeof buffer;
  // A value that does not fit in the buffer fails the query instead of being cut, so the caller
  // treats such a header as absent.
  if (!HttpQueryInfoA(request, query, buffer, &size, nullptr)) return false;
  value.assign(buffer, size < sizeof buffer ? size : sizeof buffer - 1);
  return true;
}

std::string ExtendedErrorText() {
  DWORD code = 0;
  DWORD size = 0;
  // The first call only asks for the length, which leaves out the terminating null; hence the
  // extra byte below.
  InternetGetLastResponseInfoA(&code, nullptr, &size);
  std::vector<char> text(size + 1, '\0');
  size = static_cast<DWORD>(text.size());
  if (!InternetGetLastResponseInfoA(&code, text.data(), &size)) return {};
  return webget::BoundedText(text.data(), size, kMaxErrorText);
}

std::string MessageText(DWORD flags, HMODULE module, DWORD error) {
  char text[kMaxErrorText + 2];
  // Inserts are ignored because no arguments are passed for them. On failure the size is 0, so the
  // text comes back empty and ErrorText tries its next source.
  DWORD size = FormatMessageA(flags | FORMAT_MESSAGE_IGNORE_INSERTS, module, error, 0, text,
                              sizeof text, nullptr);
  return webget::BoundedText(text, size, kMaxErrorText);
}

}  // namespace

bool Session::Open(const char* agent, StatusSink* sink) {
  Close();
  handle_ = InternetOpenA(agent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  if (!handle_) {
    lastError_ = GetLastError();
    return false;
  }
  sink_ = sink;
  // The events are a courtesy to the user: a session without them still downloads.
  if (sink_) InternetSetStatusCallbackA(handle_, StatusCallback);
  SetTimeout(handle_, INTERNET_OPTION_CONNECT_TIMEOUT, kConnectTimeoutMs);
  SetTimeout(handle_, INTERNET_OPTION_RECEIVE_TIMEOUT, kTransferTimeoutMs);
  SetTimeout(handle_, INTERNET_OPTION_SEND_TIMEOUT, kTransferTimeoutMs);
  return true;
}

void Session::Close() {
  if (!handle_) return;
  // The callback is removed first, so that closing the handle does not call a sink that is itself
  // being destroyed: the downloader's sink owns its session.
  InternetSetStatusCallbackA(handle_, nullptr);
  InternetCloseHandle(handle_);
  handle_ = nullptr;
  sink_ = nullptr;
}

bool UrlFile::Fail() {
  // Must run right after the failed call, before another system call replaces the code.
  lastError_ = GetLastError();
  return false;
}

bool UrlFile::Open(Session& session, const char* url) {
  Close();
  const DWORD flags = INTERNET_FLAG_TRANSFER_BINARY | INTERNET_FLAG_RELOAD |
                      INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_UI;
  handle_ = InternetOpenUrlA(session.Handle(), url, nullptr, 0, flags,
                             reinterpret_cast<DWORD_PTR>(session.Sink()));
  return handle_ ? true : Fail();
}

bool UrlFile::Read(void* buffer, DWORD size, DWORD& read) {
  read = 0;
  return InternetReadFile(handle_, buffer, size, &read) ? true : Fail();
}

bool UrlFile::QueryAnswer(Answer& answer) {
  answer = Answer();
  DWORD type = 0;
  DWORD size = sizeof type;
  if (!InternetQueryOptionA(handle_, INTERNET_OPTION_HANDLE_TYPE, &type, &size)) return Fail();
  // Other protocols have no status code. That is a success with the default answer, not an error.
  if (type != INTERNET_HANDLE_TYPE_HTTP_REQUEST) return true;
  DWORD status = 0;
  size = sizeof status;
  if (!HttpQueryInfoA(handle_, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size,
                      nullptr))
    return Fail();
  answer.hasStatus = true;
  answer.status = status;
  // The status text and the length are optional: without them the answer keeps its defaults and
  // the call still succeeds.
  QueryHeader(handle_, HTTP_QUERY_STATUS_TEXT, answer.statusText);
  std::string length;
  if (QueryHeader(handle_, HTTP_QUERY_CONTENT_LENGTH, length))
    answer.hasLength = webget::ParseContentLength(length, answer.length);
  return true;
}

void UrlFile::Close() {
  if (handle_) InternetCloseHandle(handle_);
  handle_ = nullptr;
}

std::string ErrorText(DWORD error) {
  std::string text;
  // Sources are tried from the most specific to the most general, each only when the one before
  // gave no text; the last one puts the bare number in a sentence, so the result is not empty.
  if (error == ERROR_INTERNET_EXTENDED_ERROR) text = ExtendedErrorText();
  if (text.empty())
    text = MessageText(FORMAT_MESSAGE_FROM_HMODULE, GetModuleHandleA("wininet.dll"), error);
  if (text.empty()) text = MessageText(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, error);
  if (text.empty()) text = webget::FormatStatus("Internet error %lu", error);
  return text;
}

double CalendarSeconds() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER ticks;
  ticks.LowPart = now.dwLowDateTime;
  ticks.HighPart = now.dwHighDateTime;
  // The system counts in steps of 100 nanoseconds, ten million to the second: 15000000 ticks are
  // 1.5 seconds.
  return static_cast<double>(ticks.QuadPart) / 1e7;
}

}  // namespace inet
