// The release side's libcurl exchange: the installer hub's fetches and the
// telemetry post share its limits, its redirect refusal and its pinning, so
// neither can drift from the other.
#include "release/outbound.h"

#include <curl/curl.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <mutex>
#include <new>

#include "base/text.h"
#include "net/hooks.h"
#include "net/net.h"

namespace tav::release::outbound {
namespace {

// State of one exchange, handed to the three callbacks below as their user pointer. It sits on
// perform()'s stack and only borrows the sink and the request, which is enough because libcurl
// makes these calls before curl_easy_perform returns.
struct Transfer {
  const std::function<bool(const Reply&, std::string_view)>* sink;
  const Request* request;
  CURL* curl;
  Reply reply;
  bool stopped = false;
  bool status_set = false;
};

// Called once for each header line, the status line and the blank closing line included. Returning
// anything but size * n would make libcurl fail the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {  // a new head (after an informational one)
    t->reply.headers.clear();
    return size * n;
  }
  std::size_t colon = line.find(':');
  if (colon != std::string_view::npos)
    t->reply.headers.emplace_back(text::strip(line.substr(0, colon)), text::strip(line.substr(colon + 1)));
  return size * n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // The head is complete by the time body bytes arrive, so the first piece fetches the status
  // before the sink sees the reply.
  if (!t->status_set) {
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &t->reply.status);
    t->status_set = true;
  }
  if (!(*t->sink)(t->reply, std::string_view(data, size * n))) {
    // Returning 0 for a non-empty piece surfaces as a plain write error; this flag lets perform()
    // report Outcome::stopped instead.
    t->stopped = true;
    return 0;
  }
  return size * n;
}

// A non-zero return ends the transfer with CURLE_ABORTED_BY_CALLBACK. The abort function is tested
// first because calling an empty std::function throws.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return net::stopping() || (t->request->abort && t->request->abort()) ? 1 : 0;
}

// SIGPIPE is ignored for the whole process: with CURLOPT_NOSIGNAL set, libcurl leaves that signal
// to the program, and a write to a closed connection could otherwise end it.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    ::signal(SIGPIPE, SIG_IGN);
  });
}

}  // namespace

long total_timeout_for(std::int64_t limit, long per_read) {
  constexpr std::int64_t SLOWEST = 32 * 1024;  // bytes per second
  // With a limit of 1 MiB and per_read 20 this is 40 + 1048576 / 32768 = 72 seconds. A negative
  // limit counts as 0, and the division drops any remainder.
  return 2 * per_read + static_cast<long>(std::max<std::int64_t>(limit, 0) / SLOWEST);
}

std::optional<std::string> Reply::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (text::ascii_lower(k) == text::ascii_lower(name)) return v;
  return std::nullopt;
}

Result perform(const Request& request, const std::function<bool(const Reply&, std::string_view)>& sink) {
  global_init();
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) throw std::bad_alloc();
  CURL* c = curl.get();
  Transfer t{&sink, &request, c, {}};
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // The empty string, unlike a null pointer, also overrides proxy settings from the environment.
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, request.connect_timeout);
  // Works with LOW_SPEED_TIME: under one byte a second for stall_timeout seconds ends the
  // exchange. A steady trickle passes this test, so CURLOPT_TIMEOUT is needed as well.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, request.stall_timeout);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, request.total_timeout);
  // Null sends no Accept-Encoding and turns decoding off, so the sink receives the body bytes as
  // the server sent them.
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, nullptr);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  // Progress calls are off by default; without this on_progress would never run and neither abort
  // nor the stop would be noticed.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  if (auto* hooks = net::detail::test_hooks(); hooks && !hooks->ca_file.empty())
    curl_easy_setopt(c, CURLOPT_CAINFO, hooks->ca_file.c_str());

  // libcurl keeps a pointer to this list instead of copying it, so it has to outlive
  // curl_easy_perform.
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(nullptr, curl_slist_free_all);
  // An empty value removes a header libcurl would add by itself.
  for (const auto& [name, value] : request.headers)
    headers.reset(curl_slist_append(headers.release(), (name + (value.empty() ? ":" : ": " + value)).c_str()));
  // libcurl would add "Expect: 100-continue" to larger posts; the reply must
  // come in one exchange.
  if (request.body) headers.reset(curl_slist_append(headers.release(), "Expect:"));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  if (request.method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    static const std::string no_body;
    const std::string& body = request.body ? *request.body : no_body;
    // The body is not copied either: it belongs to the caller's request or to the static empty
    // string. The explicit size lets it contain zero bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }

  std::unique_ptr<curl_slist, void (*)(curl_slist*)> resolve(nullptr, curl_slist_free_all);
  if (!request.pinned.empty()) {
    CURLU* u = curl_url();
    std::unique_ptr<CURLU, void (*)(CURLU*)> parsed(u, curl_url_cleanup);
    char* host = nullptr;
    char* port = nullptr;
    // CURLU_DEFAULT_PORT fills in the scheme's port when the URL names none, since the entry must
    // carry the port libcurl will connect to.
    if (curl_url_set(u, CURLUPART_URL, request.url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      std::string entry = std::string(host) + ":" + port + ":";
      for (std::size_t i = 0; i < request.pinned.size(); ++i) {
        const std::string& a = request.pinned[i];
        entry += (i ? "," : "") + (a.find(':') != std::string::npos ? "[" + a + "]" : a);
      }
      resolve.reset(curl_slist_append(nullptr, entry.c_str()));
      curl_easy_setopt(c, CURLOPT_RESOLVE, resolve.get());
    }
    curl_free(host);
    curl_free(port);
    // Without an entry libcurl would look the name up itself and could reach an address outside
    // the pinned list, so nothing is sent.
    if (!resolve) return {Outcome::network, "URL rejected", {}};
  }

  CURLcode rc = curl_easy_perform(c);
  // Read again because a reply without a body never reaches on_body.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &t.reply.status);
  Result result{Outcome::done, "", std::move(t.reply)};
  // Success only means the exchange completed: a 302 or 404 also returns here, with its status in
  // the reply.
  if (rc == CURLE_OK) return result;
  result.error = curl_easy_strerror(rc);
  if (t.stopped) result.outcome = Outcome::stopped;
  else if (rc == CURLE_ABORTED_BY_CALLBACK) result.outcome = Outcome::aborted;
  // A reply without an HTTP status line reads as "unsupported protocol"
  // (HTTP/0.9, which is refused).
  else if (rc == CURLE_WEIRD_SERVER_REPLY || rc == CURLE_HTTP2 || rc == CURLE_UNSUPPORTED_PROTOCOL)
    result.outcome = Outcome::protocol;
  else result.outcome = Outcome::network;
  return result;
}

}  // namespace tav::release::outbound
