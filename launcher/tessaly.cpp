// Tessaly.exe: the desktop window that starts the local workspace server
// through the runtime beside it, waits for the ready file naming the server's
// loopback address, and shows the workspace in an embedded WebView2 view (or
// hands it to the default browser when no view can be made).
//
// Everything runs on the one user-interface thread: the child is polled by a
// timer, never waited for, and WebView2's callbacks arrive through the
// message loop. The decisions themselves live in core.cpp.
#ifndef UNICODE
#define UNICODE
#endif
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstring>
#include <string>

#include "launcher/core.h"
#include "launcher/webview2.h"

namespace {

using tessaly::Text;

// Carries the launcher from start to exit. wWinMain admits one instance per session, creates the
// window and calls start_server, after which on_timer polls the child until it exits. Exit code 0
// leads to read_ready_file, which fills workspace_url and starts the chain of environment,
// controller and first navigation; a failure in that chain goes to fall_back_to_browser. The steps
// share unlocked globals, which works because they run on one thread, and an empty ready_path or
// workspace_url means there is none. WM_DESTROY sets closing first, so that late callbacks do
// nothing, and then gives up what is still held.
const wchar_t* w(const char16_t* s) { return reinterpret_cast<const wchar_t*>(s); }
// The pointer lasts only as long as the Text it came from, so a temporary must not be kept past
// the full expression.
const wchar_t* w(const Text& s) { return w(s.c_str()); }
// Copies up to the first NUL; the pointer must not be null.
Text text_of(const wchar_t* s) { return Text(reinterpret_cast<const char16_t*>(s)); }

// ------------------------------------------------------- launcher state --

wchar_t launcher_dir[tessaly::PATH_UNITS];
// Non-empty while a temporary file remains to be deleted. read_ready_file clears it after deleting
// the file, otherwise WM_DESTROY does the deleting.
wchar_t ready_path[MAX_PATH + 1];
// Set once an address has been accepted. The longest one, with a five-digit port, has 23 units and
// fits easily.
wchar_t workspace_url[tessaly::URL_UNITS];
wchar_t status_text[tessaly::STATUS_UNITS];
// Non-null only while the child is being polled. Whoever closes the handle also nulls it, so it is
// closed once.
HANDLE child_process = nullptr;
ULONGLONG start_tick = 0;
// Set in WM_DESTROY and not reset.
bool closing = false;
HWND main_window = nullptr;
HMENU view_menu = nullptr;
// Owns one reference, taken in ControllerCreated and given back in release_web_view.
wv2::ICoreWebView2Controller* view_controller = nullptr;
wv2::ICoreWebView2* web_view = nullptr;

// units must be at least 1. A value of 300 units for a 300-unit buffer is cut to 299, which leaves
// the last place for the terminator.
void copy_into(wchar_t* buffer, std::size_t units, const Text& value) {
  std::size_t n = value.size() < units ? value.size() : units - 1;
  std::memcpy(buffer, value.data(), n * sizeof(wchar_t));
  buffer[n] = L'\0';
}

void set_status(const Text& text) {
  copy_into(status_text, tessaly::STATUS_UNITS, tessaly::status_text(text));
  InvalidateRect(main_window, nullptr, TRUE);
}

bool open_in_browser(const wchar_t* address) {
  auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(main_window, L"open", address, nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecuteW returns a number dressed as a handle: above 32 is success, the rest are error
  // codes.
  return result > 32;
}

// ----------------------------------------------------------------- view --

void fit_web_view() {
  RECT bounds;
  // WM_SIZE can arrive long before a controller exists, hence the null test.
  if (view_controller != nullptr && GetClientRect(main_window, &bounds)) view_controller->put_Bounds(bounds);
}

void focus_web_view() {
  if (view_controller != nullptr) view_controller->MoveFocus(wv2::MOVE_FOCUS_REASON_PROGRAMMATIC);
}

// Lets go of the view before closing its controller. Nulling both pointers makes a second call
// harmless and turns fit_web_view and focus_web_view into no-ops.
void release_web_view() {
  if (web_view != nullptr) {
    web_view->Release();
    web_view = nullptr;
  }
  if (view_controller != nullptr) {
    view_controller->Close();
    view_controller->Release();
    view_controller = nullptr;
  }
}

void fall_back_to_browser() {
  if (closing) return;
  if (open_in_browser(workspace_url)) {
    // Posted rather than destroyed directly: callers may be inside a WebView2 callback, and the
    // teardown releases the very objects that callback is using.
    PostMessageW(main_window, WM_CLOSE, 0, 0);
    return;
  }
  // The browser failed as well, so the window stays open with the address on show and the menu
  // still able to copy it.
  copy_into(status_text, tessaly::STATUS_UNITS, tessaly::fallback_text(text_of(workspace_url)));
  InvalidateRect(main_window, nullptr, TRUE);
}

// The four callback objects live for the whole process and count nothing:
// WebView2 may hold them as long as it likes.
template <class Interface, const GUID& Iid>
struct StaticHandler : Interface {
  // Answers for IUnknown and the one handler interface given as Iid. The out pointer is nulled
  // before the test, as COM expects on failure.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, Iid)) {
      *out = this;
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  // Fixed counts that never reach zero, so they never suggest that the static object is gone.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
};

struct NavigationStarting final
    : StaticHandler<wv2::ICoreWebView2NavigationStartingEventHandler, wv2::IID_NavigationStartingEventHandler> {
  HRESULT STDMETHODCALLTYPE Invoke(wv2::ICoreWebView2*, wv2::ICoreWebView2NavigationStartingEventArgs* args) override {
    LPWSTR uri = nullptr;
    if (FAILED(args->get_Uri(&uri)) || uri == nullptr) return S_OK;
    Text address = text_of(uri);
    // The launcher's own Navigate also arrives here and passes, since its address is workspace_url
    // itself.
    if (!tessaly::inside(text_of(workspace_url), address)) {
      BOOL user = FALSE;
      // A failed query counts as not started by the user, so the browser stays shut.
      if (FAILED(args->get_IsUserInitiated(&user))) user = FALSE;
      args->put_Cancel(TRUE);
      // Inside addresses were ruled out above, so the answer here is either cancel or
      // cancel_and_open.
      if (tessaly::navigation(text_of(workspace_url), address, user != FALSE) ==
          tessaly::Navigation::cancel_and_open)
        open_in_browser(uri);
    }
    // The string from get_Uri belongs to the caller and must outlive the browser call above.
    CoTaskMemFree(uri);
    return S_OK;
  }
} navigation_starting;

struct NewWindowRequested final
    : StaticHandler<wv2::ICoreWebView2NewWindowRequestedEventHandler, wv2::IID_NewWindowRequestedEventHandler> {
  HRESULT STDMETHODCALLTYPE Invoke(wv2::ICoreWebView2*, wv2::ICoreWebView2NewWindowRequestedEventArgs* args) override {
    // Done before the queries that may fail, so that WebView2 opens no window of its own whatever
    // they return.
    args->put_Handled(TRUE);
    BOOL user = FALSE;
    if (FAILED(args->get_IsUserInitiated(&user))) user = FALSE;
    LPWSTR uri = nullptr;
    if (SUCCEEDED(args->get_Uri(&uri)) && uri != nullptr) {
      if (tessaly::new_window_opens_browser(text_of(uri), user != FALSE)) open_in_browser(uri);
      CoTaskMemFree(uri);
    }
    return S_OK;
  }
} new_window_requested;

struct ControllerCreated final
    : StaticHandler<wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                    wv2::IID_ControllerCompletedHandler> {
  HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, wv2::ICoreWebView2Controller* controller) override {
    // The window is already gone; storing the controller now would leave a reference that nobody
    // releases.
    if (closing) return S_OK;
    if (FAILED(error) || controller == nullptr) {
      fall_back_to_browser();
      return S_OK;
    }
    view_controller = controller;
    // The argument is only lent for the duration of the callback, so keeping it needs a reference
    // of its own.
    view_controller->AddRef();
    if (FAILED(view_controller->get_CoreWebView2(&web_view)) || web_view == nullptr) {
      web_view = nullptr;
      fall_back_to_browser();
      return S_OK;
    }
    // Reused for both registrations, because the handlers are never removed one by one; they stay
    // until the view closes.
    wv2::EventRegistrationToken token;
    if (FAILED(web_view->add_NavigationStarting(&navigation_starting, &token))) {
      fit_web_view();
      fall_back_to_browser();
      return S_OK;
    }
    HRESULT registered = web_view->add_NewWindowRequested(&new_window_requested, &token);
    // The window got its size before this controller existed, so the bounds must be set once by
    // hand.
    fit_web_view();
    if (FAILED(registered)) {
      fall_back_to_browser();
      return S_OK;
    }
    // Comes last, so that the first page load already passes through both handlers.
    if (FAILED(web_view->Navigate(workspace_url))) fall_back_to_browser();
    return S_OK;
  }
} controller_created;

struct EnvironmentCreated final
    : StaticHandler<wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                    wv2::IID_EnvironmentCompletedHandler> {
  HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, wv2::ICoreWebView2Environment* environment) override {
    if (closing) return S_OK;
    // The order matters: environment is used only after the error and null tests have passed.
    if (FAILED(error) || environment == nullptr ||
        FAILED(environment->CreateCoreWebView2Controller(main_window, &controller_created)))
      fall_back_to_browser();
    return S_OK;
  }
} environment_created;

// Needs workspace_url to be set, since every failure path hands it to the browser. On success it
// returns before a view exists, and the rest happens in environment_created and
// controller_created.
void start_web_view() {
  Text dir = text_of(launcher_dir);
  // Must be a full path, because LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR takes the folder to search from
  // it.
  Text loader = dir + u"\\" + tessaly::LOADER_DLL;
  wchar_t local[MAX_PATH];
  if (loader.size() >= tessaly::PATH_UNITS ||
      SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, local) != S_OK) {
    fall_back_to_browser();
    return;
  }
  Text user_data = text_of(local) + tessaly::USER_DATA_SUFFIX;
  if (user_data.size() >= tessaly::PATH_UNITS) {
    fall_back_to_browser();
    return;
  }
  // Only the launcher's own folder and System32: never the current directory
  // or PATH, where a planted library could stand in for the loader.
  HMODULE library =
      LoadLibraryExW(w(loader), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  // The library is not freed afterwards, since the function address is valid only while it stays
  // loaded.
  auto create = library == nullptr ? nullptr
                                   : reinterpret_cast<wv2::CreateEnvironmentFn>(
                                         reinterpret_cast<void*>(GetProcAddress(library, tessaly::LOADER_EXPORT)));
  // A null browser folder selects the installed WebView2 runtime. FAILED catches an immediate
  // refusal; later errors reach EnvironmentCreated.
  if (create == nullptr || FAILED(create(nullptr, w(user_data), nullptr, &environment_created)))
    fall_back_to_browser();
}

// --------------------------------------------------------------- server --

bool start_server() {
  wchar_t temp[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH, temp);
  // A result above MAX_PATH is the size that would have been needed, not a length written.
  if (n == 0 || n > MAX_PATH) return false;
  // With 0 as the number, Windows picks a unique name and creates the empty file. A child that
  // writes nothing therefore leaves 0 bytes, which accept_ready_file refuses.
  if (GetTempFileNameW(temp, L"tav", 0, ready_path) == 0) {
    ready_path[0] = L'\0';
    return false;
  }
  Text dir = text_of(launcher_dir);
  auto runtime = tessaly::runtime_path(dir);
  auto line = tessaly::command_line(dir, text_of(ready_path));
  // ready_path stays set on this and the next failure; wWinMain then destroys the window, and
  // WM_DESTROY deletes the file.
  if (!runtime || !line) return false;
  std::wstring mutable_line(w(*line));  // CreateProcessW may write into it
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // Naming the executable separately avoids a search based on the command line. No handles are
  // inherited, and the child's current directory is the launcher's folder.
  if (!CreateProcessW(w(*runtime), mutable_line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      launcher_dir, &startup, &process))
    return false;
  // Only the process handle is needed for polling.
  CloseHandle(process.hThread);
  child_process = process.hProcess;
  start_tick = GetTickCount64();
  return true;
}

void read_ready_file() {
  // One byte more than is read, and zeroed, so the text is terminated even after a full read.
  char buffer[tessaly::READY_READ_MAX + 1] = {};
  DWORD got = 0;
  bool read = false;
  // The share mode does not admit writers, so the open fails while another process still has the
  // file open for writing.
  HANDLE file = CreateFileW(ready_path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    read = ReadFile(file, buffer, tessaly::READY_READ_MAX, &got, nullptr) != FALSE;
    CloseHandle(file);
  }
  auto url = read ? tessaly::accept_ready_file(std::string_view(buffer, got)) : std::nullopt;
  // ready_path is left set here, so the file is deleted when the window closes.
  if (!url) {
    set_status(tessaly::STATUS_UNREADABLE);
    return;
  }
  copy_into(workspace_url, tessaly::URL_UNITS, *url);
  DeleteFileW(ready_path);
  ready_path[0] = L'\0';
  EnableMenuItem(view_menu, tessaly::MENU_OPEN_ID, MF_BYCOMMAND | MF_ENABLED);
  EnableMenuItem(view_menu, tessaly::MENU_COPY_ID, MF_BYCOMMAND | MF_ENABLED);
  // Last, because the fallback and the callbacks read workspace_url.
  start_web_view();
}

void on_timer(HWND window) {
  // KillTimer does not remove a WM_TIMER already queued; such a late tick ends here.
  if (child_process == nullptr) return;
  // A timeout of zero only asks for the state, so the window keeps responding.
  if (WaitForSingleObject(child_process, 0) != WAIT_OBJECT_0) {
    if (tessaly::waiting_long(start_tick, GetTickCount64())) set_status(tessaly::STATUS_WAITING);
    return;
  }
  // Starts as failure, so an exit code that cannot be read is not taken for success.
  DWORD code = 1;
  if (!GetExitCodeProcess(child_process, &code)) code = 1;
  CloseHandle(child_process);
  child_process = nullptr;
  KillTimer(window, tessaly::TIMER_ID);
  if (code != 0) {
    PostMessageW(window, WM_CLOSE, 0, 0);
    return;
  }
  read_ready_file();
}

void copy_address() {
  if (!OpenClipboard(main_window)) return;
  // Includes the terminator that CF_UNICODETEXT requires: for port 8765 that is (22 + 1) * 2 = 46
  // bytes.
  std::size_t bytes = (wcslen(workspace_url) + 1) * sizeof(wchar_t);
  if (HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
    if (void* target = GlobalLock(memory)) {
      std::memcpy(target, workspace_url, bytes);
      GlobalUnlock(memory);
      // Emptied only once the copy is ready, so a failed allocation leaves the old contents in
      // place.
      EmptyClipboard();
      // On success the system owns the memory and it must not be freed here.
      if (SetClipboardData(CF_UNICODETEXT, memory) == nullptr) GlobalFree(memory);
    } else {
      GlobalFree(memory);
    }
  }
  CloseClipboard();
}

void paint(HWND window) {
  PAINTSTRUCT ps;
  // BeginPaint also marks the area as painted; without it WM_PAINT would keep coming.
  HDC dc = BeginPaint(window, &ps);
  RECT client;
  GetClientRect(window, &client);
  LONG width = client.right, height = client.bottom, cx = width / 2, cy = height / 2;
  HBRUSH background = CreateSolidBrush(RGB(244, 245, 248));
  FillRect(dc, &client, background);
  DeleteObject(background);
  // In a client area of 800 by 600 the bar spans 372 to 428 across and 246 to 250 down, and the
  // text starts at 266.
  RECT accent{cx - 28, cy - 54, cx + 28, cy - 50};
  HBRUSH bar = CreateSolidBrush(RGB(37, 70, 208));
  FillRect(dc, &accent, bar);
  DeleteObject(bar);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(13, 20, 33));
  HGDIOBJ old_font = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  RECT text{0, cy - 34, width, height};
  // DT_NOPREFIX shows an ampersand as it is, and the line breaks of the fallback text are
  // honoured.
  DrawTextW(dc, status_text, -1, &text, DT_CENTER | DT_TOP | DT_NOPREFIX);
  SelectObject(dc, old_font);
  EndPaint(window, &ps);
}

LRESULT CALLBACK launcher_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_TIMER:
      on_timer(window);
      return 0;
    case WM_PAINT:
      paint(window);
      return 0;
    case WM_SIZE:
      fit_web_view();
      return 0;
    case WM_SETFOCUS:
      focus_web_view();
      return 0;
    case WM_COMMAND:
      // workspace_url is tested here as well, so the command does not depend on the menu item
      // being greyed.
      if (LOWORD(wparam) == tessaly::MENU_OPEN_ID && workspace_url[0] != L'\0') open_in_browser(workspace_url);
      if (LOWORD(wparam) == tessaly::MENU_COPY_ID && workspace_url[0] != L'\0') copy_address();
      return 0;
    case WM_DESTROY:
      // Must precede release_web_view, so that a callback arriving from now on finds it set.
      closing = true;
      KillTimer(window, tessaly::TIMER_ID);
      release_web_view();
      if (child_process != nullptr) {
        CloseHandle(child_process);  // the server it started keeps running
        child_process = nullptr;
      }
      if (ready_path[0] != L'\0') DeleteFileW(ready_path);
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

// Another launcher of this logon session: bring its window forward.
void raise_running_window() {
  // The other launcher takes the mutex before it creates its window, so the window may not exist
  // yet. 80 tries of 25 ms wait about two seconds, then this one gives up quietly.
  for (int attempt = 0; attempt < tessaly::FIND_ATTEMPTS; ++attempt) {
    if (HWND other = FindWindowW(w(tessaly::WINDOW_CLASS), nullptr)) {
      if (IsIconic(other)) ShowWindow(other, SW_RESTORE);
      SetForegroundWindow(other);
      return;
    }
    Sleep(tessaly::FIND_PAUSE_MS);
  }
}

HMENU build_menu() {
  HMENU bar = CreateMenu();
  view_menu = CreatePopupMenu();
  // Greyed until read_ready_file has an address to act on.
  AppendMenuW(view_menu, MF_STRING | MF_GRAYED, tessaly::MENU_OPEN_ID, w(tessaly::MENU_OPEN));
  AppendMenuW(view_menu, MF_STRING | MF_GRAYED, tessaly::MENU_COPY_ID, w(tessaly::MENU_COPY));
  AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(view_menu), w(tessaly::MENU_TITLE));
  return bar;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, w(tessaly::MUTEX_NAME));
  // GetLastError must be read before another call changes it. The handle is valid in this case
  // too, so it is closed below. If no mutex could be made, the launcher simply goes on.
  if (mutex != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
    raise_running_window();
    CloseHandle(mutex);
    return 0;
  }

  DWORD n = GetModuleFileNameW(nullptr, launcher_dir, tessaly::PATH_UNITS);
  // A result equal to the buffer size means that the path was cut.
  if (n == 0 || n >= tessaly::PATH_UNITS) return 1;
  // Keeps the folder without its final backslash: "C:\App\Tessaly.exe" becomes "C:\App", to which
  // names are later joined with a backslash.
  wchar_t* last = wcsrchr(launcher_dir, L'\\');
  if (last == nullptr) return 1;
  *last = L'\0';

  // WebView2 needs a single-threaded apartment with a message loop. The result is kept because
  // only a successful call may be balanced by CoUninitialize.
  bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  copy_into(status_text, tessaly::STATUS_UNITS, tessaly::STATUS_STARTING);

  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = launcher_window_proc;
  window_class.hInstance = instance;
  window_class.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  window_class.lpszClassName = w(tessaly::WINDOW_CLASS);
  RegisterClassExW(&window_class);

  main_window = CreateWindowExW(0, w(tessaly::WINDOW_CLASS), w(tessaly::TITLE), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                CW_USEDEFAULT, 1280, 820, nullptr, build_menu(), instance, nullptr);
  if (main_window == nullptr) return 1;
  ShowWindow(main_window, show);
  // Paints at once, as start_server runs before the message loop.
  UpdateWindow(main_window);

  if (start_server()) {
    SetTimer(main_window, tessaly::TIMER_ID, tessaly::TIMER_MS, nullptr);
  } else {
    MessageBoxW(main_window, w(tessaly::START_FAILED), w(tessaly::TITLE), MB_ICONERROR | MB_OK);
    // WM_DESTROY posts the quit message, so the loop below still runs and ends by itself.
    DestroyWindow(main_window);
  }

  MSG message;
  // Comparing with 0 also ends the loop on the error result -1.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  if (com) CoUninitialize();
  if (mutex != nullptr) CloseHandle(mutex);
  return 0;
}
