// Account-mode sessions: sign-in with the administrator account (limits per
// client address or remembered device and per user name, password-check
// slots), sessions and remembered devices bound to the account's verifier,
// and the cached account that is re-read when the file's modification time
// or size changes.
#include <sys/stat.h>

#include <system_error>

#include "base/clock.h"
#include "base/text.h"
#include "server/access.h"

namespace tav::access {

namespace {

// The failures of reading the account that make it "unavailable".
template <class F>
bool account_failure(F&& f) {
  // Other exception types pass through to the caller, so a failed scrypt derivation, for one, is
  // not reported as an unavailable account.
  try {
    f();
    return false;
  } catch (const std::system_error&) {
  } catch (const ValueError&) {
  } catch (const KeyError&) {
  } catch (const TypeError&) {
  }
  return true;
}

// A missing field, one without values and one with an empty value all give "", and the first value
// counts when a field is repeated.
std::string first_value(const FormFields& fields, const char* name) {
  auto it = fields.find(name);
  if (it == fields.end() || it->second.empty()) return "";
  return it->second.front();
}

// Gives back a password-check slot on every way out.
struct Slot {
  // The slot must have been acquired before this object is built, since the destructor releases it
  // without a check.
  std::counting_semaphore<2>& sem;
  ~Slot() { sem.release(); }
};

}  // namespace

ServerAccounts::ServerAccounts(fs::path path, std::optional<fs::path> store_path,
                               std::optional<fs::path> root)
    : Sessions("", std::move(store_path)), path_(std::move(path)) {
  if (root && !root->empty()) root_ = std::move(root);
  // Reads the account at once, so construction throws when the file is missing or invalid; the
  // result also fills the cache.
  _account();
}

// Returns a copy of the cached account while the file's stamp is unchanged, and otherwise reads
// the file again. It takes lock_ itself, so callers must not hold that mutex.
Account ServerAccounts::_account() {
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0)
    throw std::system_error(errno, std::generic_category(), path_.string());
  // Must have the same form as the stamp from the read, nanoseconds and size, or the cache would
  // never match: 5 s and 7 ns become 5000000007.
  std::pair<long long, long long> stamp{
      static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec,
      static_cast<long long>(st.st_size)};
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (cached_stamp_ == stamp && cached_account_) return *cached_account_;
  }
  std::pair<long long, long long> read_stamp;
  // Runs without the lock, so a slow disk does not hold up other requests. The stamp kept is that
  // of the descriptor read, not of the earlier stat, so a file replaced in between is not cached
  // under the old stamp.
  Account acc = detail::read_account_stamped(path_, &read_stamp);
  std::lock_guard<std::mutex> guard(lock_);
  cached_stamp_ = read_stamp;
  cached_account_ = acc;
  return acc;
}

// Binds a stored session to the account without writing the verifier to the session file. The NUL
// is appended on its own because inside the literal it would end the text. A change to the prefix
// ends all persisted sessions, as their tags no longer match.
std::string account_session_tag(std::string_view verifier) {
  std::string input = "zelkor account session v1";
  input += '\0';
  input.append(verifier);
  return detail::sha256_hex(input);
}

std::string ServerAccounts::current_username() {
  try {
    return _account().username;
  } catch (const std::exception&) {
    return "";
  }
}

// Looks first for a session in memory and then for a persisted one, both valid for the current
// verifier alone. When the account cannot be read, nobody is let in.
bool ServerAccounts::allowed(const Headers& headers) {
  std::string sid = cookie_id(headers.value("Cookie"));
  if (sid.empty()) return false;
  std::string verifier;
  if (account_failure([&] { verifier = _account().verifier; })) return false;
  std::string expected_tag = account_session_tag(verifier);
  std::string digest = _session_digest(sid);
  double mono = detail::monotonic();
  double wall = clock::time();
  std::lock_guard<std::mutex> guard(lock_);
  if (const Entry* e = sessions_.find(sid);
      e && e->expiry > mono && detail::constant_time_equal(e->verifier, verifier)) {
    if (!unconfirmed_.empty()) session_presented(sid);
    return true;
  }
  // Persisted expiry uses wall time, because the monotonic clock has no meaning across a restart;
  // sessions in memory use the monotonic one.
  if (!store_path_) return false;
  const Json* rec = persisted_.find(digest);
  if (!rec || rec->empty()) return false;
  if (!((*rec)[0].get<double>() > wall)) return false;
  const Json& tag = (*rec)[1];
  // A record without a text tag is not bound to an account and grants nothing here.
  if (!tag.is_string()) return false;
  const std::string& s = tag.get_ref<const std::string&>();
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return detail::constant_time_equal(s, expected_tag);
}

std::string ServerAccounts::issue_session(bool remember) {
  std::string verifier = _account().verifier;
  double lifetime = remember ? REMEMBER_LIFETIME : LIFETIME;
  double now_mono = detail::monotonic();
  double now_wall = clock::time();
  std::string sid = detail::urlsafe_b64(detail::random_bytes(32));
  std::string digest = _session_digest(sid);
  std::string tag = account_session_tag(verifier);
  std::lock_guard<std::mutex> guard(lock_);
  // Expired sessions and those of another verifier go first, so a valid one is pushed out just
  // when the table is still full.
  sessions_.keep_if([&](const std::string&, const Entry& e) {
    return e.expiry > now_mono && e.verifier == verifier;
  });
  if (sessions_.size() >= MAX_SESSIONS) sessions_.pop_front();
  sessions_.set(sid, Entry{now_mono + lifetime, verifier});
  if (!store_path_) return sid;
  persisted_.keep_if([&](const std::string&, const Json& r) {
    return r[0].get<double>() > now_wall && r[1].is_string() &&
           r[1].get_ref<const std::string&>() == tag;
  });
  if (persisted_.size() >= MAX_SESSIONS) persisted_.pop_front();
  // The key is the digest of the id, so the file does not hold the cookie value itself.
  persisted_.set(digest, Json::array({now_wall + lifetime, tag}));
  _save_persisted_sessions(store_path_, persisted_);
  return sid;
}

// Checks the limits, takes a slot, and then compares password and name. Answers 429 for a limit or
// busy slots, 503 when the account is unavailable, 401 for wrong details and 303 with a session.
LoginOutcome ServerAccounts::login(const FormFields& fields, std::string_view peer,
                                   const Headers& headers) {
  double now = detail::monotonic();
  double cutoff = now - RATE_WINDOW;
  const std::string address = client_ip(peer, &headers, root_);
  const PresentedDevice presented = presented_device(headers);
  const std::string& device = presented.key;
  const std::string client = device.empty() ? detail::attempt_key(address) : device;
  // Account names have at most 64 characters, so a name cut at 128 cannot match one. The folded
  // form serves as the counting key; the comparison below still respects case.
  std::string typed = text::slice(text::nfc(first_value(fields, "username")), 0, 128);
  std::string user_key = typed.empty() ? "" : text::casefold(typed);

  // The user name's limit and the limit of all are counts that strangers
  // fill: the owner at the machine and a remembered device are outside them.
  const bool others_count = device.empty() && !loopback(address);
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Returns before the attempt is recorded, so refused attempts do not prolong the wait.
    if (_prune_window(ip_attempts_, client, cutoff) >= static_cast<std::size_t>(IP_RATE_LIMIT))
      return {429, ""};
    if (others_count) {
      if (!user_key.empty() &&
          _prune_window(user_failures_, user_key, cutoff) >= static_cast<std::size_t>(USER_FAILURE_LIMIT))
        return {429, ""};
      if (_prune_window(all_failures_, ALL_KEY, cutoff) >= static_cast<std::size_t>(ALL_FAILURE_LIMIT))
        return {429, "", true};
    }
    // An attempt with a replaced secret is the address's (a copy of the
    // secret may be in other hands); its first wrong password ends it.
    _record_window(ip_attempts_, presented.replaced ? detail::attempt_key(address) : client, now, cutoff);
  }

  std::counting_semaphore<2>& slots = device.empty() ? checks_ : device_checks_;
  // Does not wait for a slot. The attempt is already recorded by now, but a busy answer is not
  // counted as a failed password.
  if (!slots.try_acquire()) return {429, ""};
  Slot slot{slots};

  // Failures are recorded for local clients and remembered devices too, although the shared limits
  // are not applied to them.
  auto fail = [&]() -> LoginOutcome {
    if (presented.replaced) end_replaced(device);
    std::lock_guard<std::mutex> guard(lock_);
    if (!user_key.empty()) _record_window(user_failures_, user_key, now, cutoff);
    _record_window(all_failures_, ALL_KEY, now, cutoff);
    return {401, ""};
  };

  Account acc;
  if (account_failure([&] { acc = _account(); })) return {503, ""};
  std::string password = first_value(fields, "password");
  // No account can have a password this long, so it fails without the cost of scrypt.
  if (password.size() > 512) return fail();
  // The derivation runs before the name is compared, so an unknown name costs as much time as a
  // wrong password.
  bool verifier_ok = detail::constant_time_equal(password_hash(password, acc.salt), acc.verifier);
  if (!verifier_ok || !detail::constant_time_equal(acc.username, typed)) return fail();
  bool remember = first_value(fields, "remember") == "1";
  std::string sid;
  // The account is looked up again here and the file may have gone since the check, hence the
  // second 503.
  if (account_failure([&] { sid = issue_session(remember); })) return {503, ""};
  return {303, sid, false, remember_device(headers, sid)};
}

// Gives no tag when the account cannot be read, instead of throwing.
std::optional<std::string> ServerAccounts::device_tag() {
  std::string verifier;
  if (account_failure([&] { verifier = _account().verifier; })) return std::nullopt;
  return account_session_tag(verifier);
}

}  // namespace tav::access
