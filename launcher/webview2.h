// The few WebView2 interfaces the launcher uses, declared here because the
// mingw-w64 headers do not carry them. Method order and interface identifiers
// follow the published WebView2 interface reference; a vtable slot the
// launcher never calls is still declared, so later slots keep their place.
// The loader library is loaded at run time; nothing here is linked.
#pragma once
#include <windows.h>
#include <objbase.h>
#include <unknwn.h>

namespace wv2 {

// Gives C++ the binary shape of the WebView2 COM interfaces, so that calls compiled here land on
// the right entries of the runtime's method tables. Control alternates between the two sides: the
// loader's export reports to the environment handler, the environment creates a controller that
// reports to the controller handler, and the controller yields the web view, on which the two
// event handlers are registered. A call depends on a method's position and parameter types, not on
// its name, so methods must not be inserted, dropped or reordered. The first three entries of
// every table come from IUnknown.
struct EventRegistrationToken {
  __int64 value;
};

// The numeric values cross the interface in MoveFocus, so they are part of the contract.
enum MoveFocusReason { MOVE_FOCUS_REASON_PROGRAMMATIC = 0, MOVE_FOCUS_REASON_NEXT = 1, MOVE_FOCUS_REASON_PREVIOUS = 2 };

// Declared ahead because the handlers below take pointers to these types before they are defined.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2NavigationStartingEventArgs;
struct ICoreWebView2NewWindowRequestedEventArgs;

// {4E8A3389-C9D8-4BD2-B6B5-124FEE6CC14D}
inline constexpr GUID IID_EnvironmentCompletedHandler = {
    0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
// {6C4819F3-C9B7-4260-8127-C9F5BDE7F68C}
inline constexpr GUID IID_ControllerCompletedHandler = {
    0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
// {9ADBE429-F36D-432B-9DDC-F8881FBD76E3}
inline constexpr GUID IID_NavigationStartingEventHandler = {
    0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}};
// {D4C185FE-C81C-4989-97AF-2D3FA7AB5651}
inline constexpr GUID IID_NewWindowRequestedEventHandler = {
    0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};

// ------------------------------------------------------------ handlers --
// Implemented by the launcher.

struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
  // created is usable only when error reports success, so an implementation tests both. It is lent
  // for the call, and keeping it takes an AddRef.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, ICoreWebView2Environment* created) = 0;
};
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
  // Same rule as for the environment. The launcher does keep this object, so it adds a reference.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, ICoreWebView2Controller* created) = 0;
};
struct ICoreWebView2NavigationStartingEventHandler : IUnknown {
  // The verdict must be set on args before Invoke returns, because the navigation goes on or stops
  // according to it.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2NavigationStartingEventArgs* args) = 0;
};
struct ICoreWebView2NewWindowRequestedEventHandler : IUnknown {
  // Handled, too, has to be set on args before Invoke returns, as the launcher takes no deferral.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2NewWindowRequestedEventArgs* args) = 0;
};

// ------------------------------------------------------------ platform --
// Implemented by the WebView2 runtime; declared up to the last slot used.

struct ICoreWebView2Environment : IUnknown {
  // The returned HRESULT tells only whether the request was taken; the controller itself, or a
  // later error, arrives through handler. The handler must therefore still exist after this call
  // returns, which the launcher's static objects do.
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
};

struct ICoreWebView2Controller : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) = 0;
  // Takes the rectangle by value, in client coordinates of the parent window, so the launcher can
  // pass the result of GetClientRect unchanged.
  virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* factor) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ZoomFactor(double factor) = 0;
  // The handler is typed as plain IUnknown because the launcher never registers one. A pointer has
  // the same size whatever it points to, so the slot keeps its shape, but real use would need the
  // proper handler interface.
  virtual HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double factor) = 0;
  // Moves the keyboard focus into the page; the launcher calls it when its own window receives the
  // focus.
  virtual HRESULT STDMETHODCALLTYPE MoveFocus(MoveFocusReason reason) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_GotFocus(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_LostFocus(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(IUnknown* handler,
                                                              EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) = 0;
  virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;
  // Shuts the view down but does not drop the caller's reference, so a Release still has to
  // follow.
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
  // Slot 22, counting from 0 after IUnknown, and the reason why everything above it has to be
  // declared. The returned view carries a reference that the caller must release.
  virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) = 0;
};

// Slots 0 to 42 of the web view; `unusedN` stand for methods never called.
struct ICoreWebView2 : IUnknown {
  // The settings object is left as void** because its interface is not declared here.
  virtual HRESULT STDMETHODCALLTYPE get_Settings(void** settings) = 0;
  // As with the other string getters, the caller frees the result with CoTaskMemFree.
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;
  // Success means that the navigation was started, not that the page loaded. It raises
  // NavigationStarting like other navigations, so the handler sees this address too.
  virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) = 0;
  // Slot 4. The token identifies the registration and is needed only to remove it again.
  virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                           EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) = 0;
  // add/remove pairs of ContentLoading, SourceChanged, HistoryChanged,
  // NavigationCompleted, FrameNavigationStarting, FrameNavigationCompleted,
  // ScriptDialogOpening, PermissionRequested, ProcessFailed (slots 6 to 23),
  // then AddScriptToExecuteOnDocumentCreated, RemoveScriptToExecuteOnDocumentCreated,
  // ExecuteScript, CapturePreview, Reload, PostWebMessageAsJson,
  // PostWebMessageAsString, add/remove WebMessageReceived,
  // CallDevToolsProtocolMethod, get_BrowserProcessId, get_CanGoBack,
  // get_CanGoForward, GoBack, GoForward, GetDevToolsProtocolEventReceiver,
  // Stop (slots 24 to 40).
  virtual HRESULT STDMETHODCALLTYPE unused6() = 0;
  // The placeholders have no parameters because only their position counts. Calling one would pass
  // the wrong arguments to a real method, so a slot that is to be used must first get its true
  // signature.
  virtual HRESULT STDMETHODCALLTYPE unused7() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused8() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused9() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused10() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused11() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused12() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused13() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused14() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused15() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused16() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused17() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused18() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused19() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused20() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused21() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused22() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused23() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused24() = 0;
  // The nine event pairs fill 18 slots, 6 to 23, so the remaining seventeen methods begin here and
  // end at 40.
  virtual HRESULT STDMETHODCALLTYPE unused25() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused26() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused27() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused28() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused29() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused30() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused31() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused32() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused33() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused34() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused35() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused36() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused37() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused38() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused39() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused40() = 0;
  // Slot 41, which is entry 44 of the table once the three of IUnknown are counted. With one
  // placeholder too few, this call would land on Stop.
  virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                           EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) = 0;
};

struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
  // Returns a newly allocated string that the caller frees.
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  // Slot 1 here, but slot 5 in the new-window arguments below, so the two argument types cannot
  // stand in for each other despite the shared names.
  virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* redirected) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_RequestHeaders(void** headers) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) = 0;
  // TRUE stops the navigation. The getters above it are declared mainly to keep this at slot 5.
  virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) = 0;
};

struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  // The way to supply a view of one's own for the new window; the launcher marks the request as
  // handled instead.
  virtual HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** window) = 0;
  // TRUE tells WebView2 that the host has dealt with the request, so it opens no popup window.
  // With no view supplied, nothing opens inside the launcher.
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) = 0;
  // TRUE when a user action such as a click led to the request, FALSE when a script made it
  // unprompted.
  virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) = 0;
};

// The loader's export.
using CreateEnvironmentFn = HRESULT(STDAPICALLTYPE*)(PCWSTR browser_folder, PCWSTR user_data_folder,
                                                     IUnknown* options,
                                                     ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

}  // namespace wv2
