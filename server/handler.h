// The request handler of the workspace server: the request checks (allowed
// host, same site, signed in), the read routes with the health probe and the
// static web root, the POST route with its server actions and the dispatch
// through the action table, sign-in and sign-out with the session cookie,
// and the live backup download. One Handler serves every connection; its
// operations run on the connection threads and read the shared ServerState.
#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/stop_event.h"
#include "server/http.h"
#include "server/access.h"
#include "server/tls.h"
#include "server/workers.h"

namespace tav::server {

// The session object of the sign-in mode (token or administrator account),
// replaced whole by the account action; and the extra allowed host names.
using SessionsPtr = std::shared_ptr<access::Sessions>;
using HostSet = access::HostSet;

// The fields that start-up sets on the server and the request handling
// reads. `sessions` and `hosts` may be replaced while requests run (the
// account and network actions); each replacement is one atomic swap and a
// request keeps the object it read.
class ServerState {
 public:
  TlsContext tls_context;
  bool preview = false;
  StopEvent* stop = nullptr;
  const WorkerList* workers = nullptr;
  std::string listen_host;
  int listen_port = 0;
  // The database's dashboard epoch, drawn at this start: a state cursor of
  // another epoch is known, without the database, to get the full form.
  // Empty when unknown (then no cursor is judged so).
  std::string epoch;

  SessionsPtr sessions() const {
    std::lock_guard<std::mutex> lock(mu_);
    return sessions_;
  }
  void set_sessions(SessionsPtr s) {
    std::lock_guard<std::mutex> lock(mu_);
    sessions_ = std::move(s);
  }
  std::shared_ptr<const HostSet> hosts() const {
    std::lock_guard<std::mutex> lock(mu_);
    return hosts_;
  }
  void set_hosts(HostSet h) {
    auto p = std::make_shared<const HostSet>(std::move(h));
    std::lock_guard<std::mutex> lock(mu_);
    hosts_ = std::move(p);
  }

 private:
  mutable std::mutex mu_;
  SessionsPtr sessions_;
  std::shared_ptr<const HostSet> hosts_ = std::make_shared<const HostSet>();
};

// The pieces of a request target (generic URL syntax).
struct SplitTarget {
  std::string scheme, netloc, path, query;
};
// Raises ValueError for unpaired or invalid square brackets in the authority.
SplitTarget split_target(const std::string& target);

// Query parameters: "&"-separated, percent-decoded as UTF-8 with "+" as a
// blank, empty values dropped, the first occurrence of a name kept.
std::map<std::string, std::string> parse_query(const std::string& query);

// The host of an authority (after the last "@", inside the first brackets or
// before the first ":"), lower-cased; nullopt when the authority is
// malformed (unpaired brackets, a bracketed host that is not IPv6). An empty
// host is returned as "".
struct Authority {
  std::string userinfo_user, userinfo_password, host;
  bool has_user = false, has_password = false;
};
std::optional<Authority> split_authority(const std::string& authority);

class Handler : public RequestHandler {
 public:
  explicit Handler(std::shared_ptr<ServerState> state) : state_(std::move(state)) {}
  void do_GET(Exchange& ex) override;
  void do_POST(Exchange& ex) override;
  // The body do_POST will read: a sign-in form (under the head deadline) or
  // the body of a known action, once the checks before it pass.
  // An action's body counts for its holder: the session that sends it
  // ("会话 " and a digest of its cookie), else (the token, no sign-in) its
  // client address.
  BodyPlan body_plan(const Exchange& ex) const override;
  // A backup download, or a full state (no cursor, or one that cannot name
  // a delta: another start's epoch, another project) of a project whose
  // last full state was not small (SMALL_REPLY), asked by a client that
  // passes the host, same-site and sign-in checks.
  bool long_reply(const Exchange& ex) const override;
  // A full state (as long_reply judges one) whose project's last full state
  // was small or is not known.
  bool quick_full_state(const Exchange& ex) const override;
  // Whom a long reply counts for: its holder (body_plan's client); the
  // owner when it signed in (where sign-in is required, every client let in
  // holds the token or the account's session) or, where nobody signs in,
  // when it comes from the page's own address (a loopback peer that is the
  // address it reached; other loopback addresses are other clients).
  LongPlan long_plan(const Exchange& ex) const override;
  void refuse_waiting(Exchange& ex) override;
  // The client an authorized action's body counts for (body_plan).
  std::string holder(const Exchange& ex) const;

  // The three request checks (they count nothing).
  bool allowed_host(const Exchange& ex) const;
  bool same_site(const Exchange& ex) const;
  bool authorized(const Exchange& ex) const;
  // The sign-in check of a request that counts guesses: in token mode an
  // "Authorization: Bearer" header is a sign-in attempt of the client
  // (Sessions::bearer_check): refused (Limited) while the client's own
  // limit is full, counted when the request is not let in, and a wrong
  // token refused (Capped) while the failures of all clients are at their
  // limit. Limited and Capped are answered 429, SignIn 401.
  enum class Access { Allowed, SignIn, Limited, Capped };
  Access access_check(const Exchange& ex) const;
  // The Set-Cookie value for a session cookie (empty value clears it).
  std::string session_cookie_header(const Exchange& ex, const std::string& value,
                                    bool remember) const;
  // The Set-Cookie value for a remembered device's secret.
  std::string device_cookie_header(const Exchange& ex, const std::string& value) const;

 private:
  void route_get(Exchange& ex, const std::string& path,
                 const std::map<std::string, std::string>& query);
  void health(Exchange& ex);
  void state_route(Exchange& ex, const std::map<std::string, std::string>& query);
  // True when the state request's query asks for the full form: no cursor,
  // or one that dashboard::delta_cursor tells, from memory, cannot name a
  // delta of its project.
  bool full_state(const std::map<std::string, std::string>& query) const;
  // `project`: the key its full size is noted under (state_project), if any.
  void state_reply(Exchange& ex, const Json& p, const std::optional<std::string>& previous, bool warm,
                   const Json& own, const std::optional<std::string>& project);
  bool send_static(Exchange& ex, const std::string& path, bool fallback);
  void session_action(Exchange& ex, const std::string& path);
  // "<name>=<value>; Path=…" with the attributes every cookie of the
  // server carries (HttpOnly, SameSite=Strict, Secure over HTTPS).
  std::string cookie_header(const Exchange& ex, const std::string& pair_and_path, long max_age) const;
  void download_backup(Exchange& ex, const std::optional<std::string>& token);
  void post_work(Exchange& ex, const std::string& path, const std::string& name);

  // The bytes of each project's last full state, uncompressed (keyed by
  // the project the request names, "" for the default one): what tells the
  // accepting thread, before any read, that a full state is long.
  std::optional<std::uint64_t> state_size(const std::string& project) const;
  void note_state_size(const std::string& project, std::uint64_t bytes) const;

  std::shared_ptr<ServerState> state_;
  mutable std::mutex sizes_mu_;
  mutable std::unordered_map<std::string, std::uint64_t> sizes_;
};

}  // namespace tav::server
