// The download utility: a small dialog that fetches the URL given as the last word of its
// command line into a file of the current folder, showing the file name and a status line.
// The download starts by itself 100 ms after the dialog opens, runs on the dialog's
// thread, and the dialog ends when it is over. Exit code 0 when the file was saved.
#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>

#include "common/dialog-app/dialog_app.h"
#include "common/file-calls/file_calls_win32.h"
#include "download-utility/download_rules.h"
#include "download-utility/inet_session.h"
#include "download-utility/resource.h"

namespace {

constexpr const char* kAgent = "file download";
// Progress lines are repainted at most this often: the user cannot read more, and every
// repaint costs the transfer time.
constexpr double kProgressRepaintSeconds = 0.1;

enum ExitCode { EXIT_SAVED = 0, EXIT_NOT_SAVED = 1 };

// Shows a status text at once: the dialog's thread handles no messages while it downloads.
void ShowStatusLine(HWND window, const std::string& text) {
  if (!window) return;
  SetWindowTextA(window, text.c_str());
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

// The internet session of one download, which turns its status events into status lines.
class CStatusInternetSession : public inet::StatusSink {
 public:
  bool Open(const char* agent, HWND statusWindow) {
    m_pStatusWnd = nullptr;
    bool opened = session_.Open(agent, this);
    m_pStatusWnd = statusWindow;
    return opened;
  }
  inet::Session& Session() { return session_; }
  void SetStatusWindow(HWND window) { m_pStatusWnd = window; }
  // While the body arrives, the client reports a received response for every read: the
  // progress line stands in for those.
  void SetReadingBody(bool reading) { readingBody_ = reading; }

  void ShowStatus(const std::string& text) { ShowStatusLine(m_pStatusWnd, text); }

  // Progress of the body after `seconds`: repainted at most every kProgressRepaintSeconds
  // while it arrives, and once more at its end when the last line drawn lags behind, so
  // that the line before the result shows the whole count.
  void ShowProgress(int total, double seconds, bool atEnd) {
    double now = inet::CalendarSeconds();
    if (atEnd ? total == lastProgressTotal_ : now - lastProgressPaint_ < kProgressRepaintSeconds)
      return;
    lastProgressPaint_ = now;
    lastProgressTotal_ = total;
    ShowStatus(webget::ProgressText(total, seconds));
  }

  void OnStatusCallback(DWORD status, const void* information, DWORD length) override;

 private:
  inet::Session session_;
  HWND m_pStatusWnd = nullptr;
  double lastProgressPaint_ = 0;
  int lastProgressTotal_ = 0;
  bool readingBody_ = false;
};

std::string InformationText(const void* information, DWORD length) {
  return webget::BoundedText(static_cast<const char*>(information), information ? length : 0,
                             webget::kStatusCapacity);
}

void CStatusInternetSession::OnStatusCallback(DWORD status, const void* information,
                                              DWORD length) {
  std::string text;
  switch (status) {
    case INTERNET_STATUS_RESOLVING_NAME:
      text = webget::FormatStatus("Resolving name for %s",
                                  InformationText(information, length).c_str());
      break;
    case INTERNET_STATUS_NAME_RESOLVED:
      text = webget::FormatStatus("Resolved name for %s",
                                  InformationText(information, length).c_str());
      break;
    case INTERNET_STATUS_CONNECTING_TO_SERVER: text = "Connecting to socket address "; break;
    case INTERNET_STATUS_CONNECTED_TO_SERVER: text = "Connected to socket address"; break;
    case INTERNET_STATUS_SENDING_REQUEST: text = "Sending request..."; break;
    case INTERNET_STATUS_REQUEST_SENT: text = "Request sent"; break;
    case INTERNET_STATUS_RESPONSE_RECEIVED:
      if (readingBody_) return;
      text = "Response received";
      break;
    case INTERNET_STATUS_CLOSING_CONNECTION: text = "Closing the connection to the server"; break;
    case INTERNET_STATUS_CONNECTION_CLOSED: text = "Connection to the server closed"; break;
    case INTERNET_STATUS_HANDLE_CREATED: break;  // empties the line
    case INTERNET_STATUS_RECEIVING_RESPONSE:
    case INTERNET_STATUS_HANDLE_CLOSING:
      return;  // the line stays as it is
    case INTERNET_STATUS_REQUEST_COMPLETE:
      if (information && length == sizeof(DWORD) * 2) {
        const DWORD* words = static_cast<const DWORD*>(information);
        text = webget::FormatStatus("Request complete, dwResult = %8.8lX, dwError = %8.8lX",
                                    words[0], words[1]);
      } else {
        text = "Request complete";
      }
      break;
    default:
      text = webget::FormatStatus("Unknown status: %lu", status);
      break;
  }
  ShowStatus(text);
}

// Fetches one URL into memory over its own session, which lives as long as the fetcher.
class CUrlFetcher {
 public:
  virtual ~CUrlFetcher() { CloseSession(); }

  bool Fetch(const char* url, webget::BodyBuffer& data, const char* agent, HWND statusWindow);

 private:
  bool OpenSession(const char* agent, HWND statusWindow);
  void CloseSession() { m_pSession.reset(); }
  bool CheckAnswer(inet::UrlFile& file, webget::AnswerFacts& facts);
  bool ReadBody(inet::UrlFile& file, webget::BodyBuffer& data);
  bool ShowNoRoom(const webget::BodyBuffer& data);

  std::unique_ptr<CStatusInternetSession> m_pSession;
};

bool CUrlFetcher::OpenSession(const char* agent, HWND statusWindow) {
  CloseSession();
  auto session = std::make_unique<CStatusInternetSession>();
  if (!session->Open(agent, statusWindow)) return false;
  m_pSession = std::move(session);
  return true;
}

// Refuses an answer that is no success (its body is an error page) or that announces a
// body too large to hold.
bool CUrlFetcher::CheckAnswer(inet::UrlFile& file, webget::AnswerFacts& facts) {
  inet::Answer answer;
  if (!file.QueryAnswer(answer)) {
    m_pSession->ShowStatus(inet::ErrorText(file.LastError()));
    return false;
  }
  facts = {answer.hasStatus, answer.status, answer.hasLength, answer.length};
  if (!webget::IsSuccessStatus(facts)) {
    m_pSession->ShowStatus(webget::FormatStatus("Server answered %u %s", answer.status,
                                                answer.statusText.c_str()));
    return false;
  }
  if (facts.hasLength && facts.length > webget::kMaxBodyBytes) {
    m_pSession->ShowStatus(webget::FormatStatus(
        "Too large to download: %s bytes", std::to_string(facts.length).c_str()));
    return false;
  }
  return true;
}

bool CUrlFetcher::ShowNoRoom(const webget::BodyBuffer& data) {
  m_pSession->ShowStatus(data.Capacity() >= data.Limit() ? "Too large to download"
                                                         : "Not enough memory");
  return false;
}

bool CUrlFetcher::ReadBody(inet::UrlFile& file, webget::BodyBuffer& data) {
  double start = inet::CalendarSeconds();
  std::size_t chunk = webget::kFirstReadChunk;
  char probe[webget::kMinReadChunk];
  for (;;) {
    // A full buffer reads a little aside first: the read that finds the end of a body
    // which has just filled the buffer must not double it.
    bool aside = data.Full();
    std::size_t room = sizeof probe;
    char* at = aside ? probe : data.Room(room);
    if (!at) return ShowNoRoom(data);
    DWORD read = 0;
    double readStart = inet::CalendarSeconds();
    if (!file.Read(at, static_cast<DWORD>(std::min(room, chunk)), read)) {
      m_pSession->ShowStatus(inet::ErrorText(file.LastError()));
      return false;
    }
    double now = inet::CalendarSeconds();
    if (read == 0) {
      m_pSession->ShowProgress(static_cast<int>(data.Size()), now - start, true);
      return true;
    }
    if (aside) {
      if (!data.Append(probe, read)) return ShowNoRoom(data);
    } else {
      data.Commit(read);
      chunk = webget::NextReadChunk(chunk, read, now - readStart);
    }
    m_pSession->ShowProgress(static_cast<int>(data.Size()), now - start, false);  // at most kMaxBodyBytes
  }
}

bool CUrlFetcher::Fetch(const char* url, webget::BodyBuffer& data, const char* agent,
                        HWND statusWindow) {
  if (!m_pSession && !OpenSession(agent, statusWindow)) return false;
  if (statusWindow) m_pSession->SetStatusWindow(statusWindow);
  inet::UrlFile file;
  if (!file.Open(m_pSession->Session(), url)) {
    m_pSession->ShowStatus(inet::ErrorText(file.LastError()));
    return false;
  }
  webget::AnswerFacts facts;
  if (!CheckAnswer(file, facts)) return false;
  // A known length is held in one block (one byte more lets the last read find the end).
  if (facts.hasLength) data.Reserve(static_cast<std::size_t>(facts.length) + 1);
  m_pSession->SetReadingBody(true);
  bool read = ReadBody(file, data);
  m_pSession->SetReadingBody(false);
  if (!read) return false;
  if (!webget::IsWholeBody(facts, data.Size())) {
    m_pSession->ShowStatus(webget::FormatStatus(
        "Connection closed after %d of %s bytes", static_cast<int>(data.Size()),
        std::to_string(facts.length).c_str()));
    return false;
  }
  m_pSession->ShowStatus("");
  return true;
}

// Writes the body under a temporary name in the current folder and gives it its name
// only when all of it is on disk, so that no partial file is ever left.
bool SaveBody(const webget::BodyBuffer& body, const std::string& name) {
  char temporary[MAX_PATH];
  if (!GetTempFileNameA(".", "wg", 0, temporary)) return false;
  HANDLE file = CreateFileA(temporary, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  bool written = file != INVALID_HANDLE_VALUE;
  for (std::size_t done = 0; written && done < body.Size();) {
    constexpr std::size_t kWriteChunk = 1 << 20;
    DWORD part = static_cast<DWORD>(std::min(kWriteChunk, body.Size() - done));
    DWORD wrote = 0;
    written = WriteFile(file, body.Data() + done, part, &wrote, nullptr) && wrote == part;
    done += wrote;
  }
  if (file != INVALID_HANDLE_VALUE && !CloseHandle(file)) written = false;
  if (written && filecalls::MoveReplacing(temporary, name.c_str())) return true;
  DeleteFileA(temporary);
  return false;
}

class CWebgetAboutDlg : public dialog_app::Dialog {
 public:
  CWebgetAboutDlg() : Dialog(IDD_ABOUTBOX) {}
};

class CWebgetDlg : public dialog_app::Dialog {
 public:
  explicit CWebgetDlg(const char* commandLine)
      : Dialog(IDD_WEBGET_DIALOG),
        m_strUrl(webget::UrlFromCommandLine(commandLine)),
        m_strFileName(webget::TextAfterLastSlash(m_strUrl)),
        m_hIcon(LoadIconA(dialog_app::Instance(), MAKEINTRESOURCEA(IDR_MAINFRAME))) {
    SetProgramIcon(m_hIcon);
  }

  bool Saved() const { return saved_; }

 protected:
  bool OnInitDialog() override;
  void OnTimer(UINT_PTR id) override;
  bool OnSysCommand(UINT command, LPARAM lparam) override;

 private:
  bool DownloadAndSave();
  bool TargetName(std::string& name);
  void SetStatus(const std::string& text) { ShowStatusLine(Item(IDC_STATUS), text); }

  std::string m_strUrl;
  std::string m_strFileName;
  HICON m_hIcon;
  bool saved_ = false;
};

bool CWebgetDlg::OnInitDialog() {
  SetDlgItemTextA(Window(), IDC_URL, m_strFileName.c_str());
  char aboutText[128];
  if (LoadStringA(dialog_app::Instance(), IDS_ABOUTBOX, aboutText, sizeof aboutText) > 0)
    dialog_app::AppendSystemMenuItem(Window(), IDM_ABOUTBOX, aboutText);
  SetTimer(Window(), IDT_START_DOWNLOAD, 100, nullptr);
  return true;
}

bool CWebgetDlg::OnSysCommand(UINT command, LPARAM) {
  if ((command & 0xFFF0) != IDM_ABOUTBOX) return false;
  CWebgetAboutDlg about;
  about.RunModal(Window());
  return true;
}

void CWebgetDlg::OnTimer(UINT_PTR id) {
  KillTimer(Window(), id);
  if (id != IDT_START_DOWNLOAD) return;
  if (!m_strUrl.empty()) saved_ = DownloadAndSave();
  End(0);
}

// The name in the current folder that the URL gives, shown in the URL field; a name that
// is not safe to save is refused before any request, its reason in the status line.
bool CWebgetDlg::TargetName(std::string& name) {
  name = webget::FileNameFromUrl(m_strUrl);
  char folder[MAX_PATH];
  DWORD folderLength = GetCurrentDirectoryA(sizeof folder, folder);
  std::string refusal = webget::NameRefusal(name, folderLength);
  if (!refusal.empty()) {
    SetStatus(refusal);
    return false;
  }
  SetDlgItemTextA(Window(), IDC_URL, name.c_str());
  return true;
}

bool CWebgetDlg::DownloadAndSave() {
  std::string name;
  bool named = TargetName(name);
  // The thread handles no messages until the download ends: the whole dialog is painted
  // now, or it would stay blank meanwhile.
  RedrawWindow(Window(), nullptr, nullptr,
               RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
  bool saved = false;
  if (named) {
    SetStatus("Connecting to site...");
    webget::BodyBuffer body;
    CUrlFetcher fetcher;
    saved = fetcher.Fetch(m_strUrl.c_str(), body, kAgent, Item(IDC_STATUS)) &&
            SaveBody(body, name);
  }
  SetStatus(saved ? "Download successful" : "Download unsuccessful");
  return saved;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  dialog_app::SetInstance(instance);
  CWebgetDlg dialog(GetCommandLineA());
  dialog_app::SetMainDialog(&dialog);
  dialog.RunModal();
  return dialog.Saved() ? EXIT_SAVED : EXIT_NOT_SAVED;
}
