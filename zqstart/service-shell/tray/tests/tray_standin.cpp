// Test stand-in for the programs that the tray menu starts (the test program and the stop
// utility). Copied into the configuration folder under their names, it appends its
// command line as one line to "<its own path>.log" and ends.
#include <windows.h>

#include <string.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  char logPath[MAX_PATH + 8];
  DWORD length = GetModuleFileNameA(nullptr, logPath, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 1;
  strcpy(logPath + length, ".log");
  HANDLE file = CreateFileA(logPath, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  const char *commandLine = GetCommandLineA();
  DWORD written;
  WriteFile(file, commandLine, static_cast<DWORD>(strlen(commandLine)), &written, nullptr);
  WriteFile(file, "\n", 1, &written, nullptr);
  CloseHandle(file);
  return 0;
}
