// tessaly — the desktop launcher's decisions that need no Windows: the ready
// file the starter writes, the child's command line, the status and fallback
// texts, and which addresses the embedded view keeps or hands to the default
// browser. Texts are UTF-16 (`char16_t`), the form Windows gives and takes,
// so the Win32 shell in tessaly.cpp only moves them in and out.
//
// Every function is pure and may be called from any thread; the launcher
// itself calls them from its single user-interface thread.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly {

using Text = std::u16string;
using TextView = std::u16string_view;

// ------------------------------------------------------------ fixed names --

inline constexpr char16_t MUTEX_NAME[] = u"Local\\ZELKOR.Native.Window.2026";
inline constexpr char16_t WINDOW_CLASS[] = u"ZELKOR.Native.Dashboard.2026";
inline constexpr char16_t TITLE[] = u"TAV监控";
inline constexpr char16_t MENU_TITLE[] = u"看板";
inline constexpr char16_t MENU_OPEN[] = u"在默认浏览器中打开";
inline constexpr char16_t MENU_COPY[] = u"复制看板地址";
inline constexpr unsigned MENU_OPEN_ID = 101;
inline constexpr unsigned MENU_COPY_ID = 102;

inline constexpr char16_t STATUS_STARTING[] = u"正在打开 TAV监控…";
inline constexpr char16_t STATUS_WAITING[] = u"正在准备本机工作区，请稍候…";
inline constexpr char16_t STATUS_UNREADABLE[] = u"未能读取本机看板地址，请关闭窗口后重试。";
inline constexpr char16_t START_FAILED[] = u"未能启动本机服务。请重新运行安装程序。";

// The runtime installed in the `runtime` folder beside the launcher, the
// options that make it run a script in the background with no console, and
// the starter script it runs. The installation (not built here) supplies them.
inline constexpr char16_t RUNTIME_EXE[] = u"tavw.exe";
inline constexpr char16_t RUNTIME_OPTIONS[] = u"--background";
inline constexpr char16_t STARTER[] = u"desktop.tav";

inline constexpr char16_t LOADER_DLL[] = u"WebView2Loader.dll";
inline constexpr char LOADER_EXPORT[] = "CreateCoreWebView2EnvironmentWithOptions";
inline constexpr char16_t USER_DATA_SUFFIX[] = u"\\ZELKOR\\TAV-Monitor-Private-Preview\\webview";

// Buffer sizes in UTF-16 units, terminator included.
inline constexpr std::size_t PATH_UNITS = 32768;
inline constexpr std::size_t URL_UNITS = 96;
inline constexpr std::size_t STATUS_UNITS = 300;

inline constexpr unsigned TIMER_ID = 1;
inline constexpr unsigned TIMER_MS = 120;
inline constexpr std::uint64_t WAITING_AFTER_MS = 15000;
inline constexpr int FIND_ATTEMPTS = 80;
inline constexpr unsigned FIND_PAUSE_MS = 25;
inline constexpr std::size_t READY_READ_MAX = 89;

// -------------------------------------------------------------- ready file --

// The workspace address named by a ready file, rebuilt from its port as
// "http://127.0.0.1:<port>/" (leading zeros dropped), or nullopt when the
// file is refused. `data` is what one read of at most READY_READ_MAX bytes
// returned; a NUL byte ends the text, as in the zeroed buffer it is read into.
// Accepted: 18 to 29 bytes read, "http://127.0.0.1:" then a number read as a
// 32-bit `strtoul` reads it (leading white space and a sign allowed, overflow
// giving 4294967295), then one "/" that ends the text; port 1024 to 65535.
std::optional<Text> accept_ready_file(std::string_view data);

// ----------------------------------------------------------- child process --

// "<dir>\runtime\<RUNTIME_EXE>", or nullopt when it does not fit PATH_UNITS.
std::optional<Text> runtime_path(TextView launcher_dir);

// The child's command line: the runtime path in quotes, RUNTIME_OPTIONS, the
// starter's path in quotes, "--ready-file" and the ready file's path in
// quotes, one blank between tokens; nullopt when it does not fit PATH_UNITS.
// Windows paths cannot hold a double quote, so quoting needs no escapes.
std::optional<Text> command_line(TextView launcher_dir, TextView ready_path);

// True once more than WAITING_AFTER_MS have passed since `start_ms`.
bool waiting_long(std::uint64_t start_ms, std::uint64_t now_ms);

// ----------------------------------------------------------------- texts --

// At most STATUS_UNITS - 1 units of `text` (units, not characters: a cut may
// fall inside a surrogate pair, as a fixed buffer would cut it).
Text status_text(TextView text);

// The text shown when neither the view nor the browser can show `url`:
// "请在默认浏览器中打开\n<url>\n\n也可以通过「看板」菜单复制地址。", cut as
// status_text cuts.
Text fallback_text(TextView url);

// -------------------------------------------------------------- addresses --

// True when `uri` stays in the embedded view: it starts with the whole of
// `workspace_url`, or with "blob:" followed by the whole of it (exact case).
bool inside(TextView workspace_url, TextView uri);

// True for an address the default browser may open: "https://" or "http://"
// at its start (exact case).
bool web_address(TextView uri);

// What becomes of a navigation of the view: an inside address proceeds;
// any other is cancelled and, when the user started it and it is a web
// address, opened in the default browser.
enum class Navigation { proceed, cancel, cancel_and_open };
Navigation navigation(TextView workspace_url, TextView uri, bool user_initiated);

// A new-window request never opens a window; the browser gets it when the
// user started it and it is a web address, the workspace's own included.
bool new_window_opens_browser(TextView uri, bool user_initiated);

}  // namespace tessaly
