// A stand-in for the runtime that the launcher starts, for the smoke run
// under wine: it records its command line, writes a chosen ready file and
// exits with a chosen code after a chosen delay, all taken from the
// environment the launcher passes on (FAKE_ARGS_LOG, FAKE_READY, FAKE_DELAY_MS,
// FAKE_EXIT). FAKE_READY unset writes a valid address for port 8765.
#ifndef UNICODE
#define UNICODE
#endif
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <string>

namespace {

std::string env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : fallback;
}

void write_file(const wchar_t* path, const std::string& bytes) {
  HANDLE f = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(f);
}

std::string utf8(const wchar_t* s) {
  int n = WideCharToMultiByte(CP_UTF8, 0, s, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, s, -1, out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  std::string log = env("FAKE_ARGS_LOG", "");
  if (!log.empty()) {
    std::wstring path(log.begin(), log.end());
    write_file(path.c_str(), utf8(GetCommandLineW()));
  }
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  for (int i = 0; argv != nullptr && i + 1 < argc; ++i)
    if (std::wstring(argv[i]) == L"--ready-file")
      write_file(argv[i + 1], env("FAKE_READY", "http://127.0.0.1:8765/"));
  Sleep(static_cast<DWORD>(std::atoi(env("FAKE_DELAY_MS", "0").c_str())));
  return std::atoi(env("FAKE_EXIT", "0").c_str());
}
