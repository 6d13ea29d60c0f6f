// The bare read loop the download utility is measured against: opens the URL in a plain
// session with the same flags and reads it to its end in chunks of the utility's largest
// read size (or of the size given after the URL), keeping nothing. Prints one line,
// {"bytes": n, "seconds": s}; exit code 0 when the read ended without an error.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "download-utility/download_rules.h"
#include "download-utility/inet_session.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: inet-read-loop <url> [chunk bytes]\n");
    return 2;
  }
  double start = inet::CalendarSeconds();
  inet::Session session;
  inet::UrlFile file;
  if (!session.Open("file download", nullptr) || !file.Open(session, argv[1])) return 1;
  long size = argc == 3 ? std::atol(argv[2]) : static_cast<long>(webget::kMaxReadChunk);
  std::vector<char> chunk(size > 0 ? size : 1);
  unsigned long long total = 0;
  DWORD read = 0;
  bool ok;
  while ((ok = file.Read(chunk.data(), static_cast<DWORD>(chunk.size()), read)) && read > 0)
    total += read;
  std::printf("{\"bytes\": %llu, \"seconds\": %.3f}\n", total, inet::CalendarSeconds() - start);
  return ok ? 0 : 1;
}
