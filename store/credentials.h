// The credential store of tav::db: API keys of model connections live in
// ROOT()/credentials.json (never in the database), read through a cache and
// changed together with database rows by a staged commit that a crash at
// any step recovers from. Callers: the connection form (account_transaction),
// start-up (recover_keys), model calls and the state document (secrets),
// the maintenance command (secrets, write_keys).
//
// Lock order: LOCK is always taken before the database write lock. Keys are
// never logged, put into an error text or returned in a reply.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "base/json.h"
#include "store/db.h"

namespace tav::db {

inline constexpr const char* CREDENTIALS_UNREADABLE = "连接密钥文件无法读取。请从备份恢复 credentials.json，再保存密钥。";

// credentials.json cannot be read: not UTF-8, not JSON, not an object, a
// member name that is not all decimal digits or a value that is not a text.
struct CredentialsError : ValueError {
  CredentialsError() : ValueError(CREDENTIALS_UNREADABLE) {}
};

// The process-wide re-entrant lock around the credential file. Held by
// secrets and save_secret for their whole call, by account_transaction from
// entry until its scope has ended, and by start-up around recover_keys.
extern std::recursive_mutex LOCK;

// The credential map: a JSON object from connection id (decimal text, taken
// exactly as written) to key text, in file order. Recovers interrupted
// commits first. A missing file gives an empty map; an unreadable one
// raises CredentialsError; other file-system errors pass through. The result
// is the caller's own copy. Reads the file only when its path, modification
// time or size changed since the last read.
Json secrets();

// Writes `data` to `path` (inside ROOT) atomically and durably: a new
// owner-only temporary file "credentials-<random>.tmp" in ROOT, fsynced and
// renamed onto `path`; the temporary file is removed on every failure. The
// layout is one line, ", " and ": " separators, every character outside
// printable ASCII as a lowercase \u escape. Clears the cache when `path` is
// the credential file; syncs ROOT. Callers that must not race with other
// credential operations hold LOCK around it.
void write_keys(const std::filesystem::path& path, const Json& data);

// Raises ValueError "密钥不能包含换行符或空字符" when a typed key holds CR,
// LF or NUL: such a key would end or split the HTTP header it is sent in.
void check_key_text(const std::string& key);

// Sets the key of connection `cid` outside any database transaction. A
// falsy `val` (null, "") does nothing at all; otherwise the key is checked
// by text(val, 4096) (its value errors, nothing written) and stored under
// the decimal text of `cid`, other members unchanged.
void save_secret(std::int64_t cid, const Json& val);

// Finishes or discards interrupted staged commits: every stage file
// "credentials-stage-*.pending" in ROOT that the committed credential_commit
// row names replaces credentials.json; every other one is deleted. Stale
// temporary files "credentials-*.tmp" (full copies of the keys) are deleted
// too. Opens no database connection when there is no stage file. The caller
// holds LOCK.
void recover_keys();

// Writes `map` durably to a new stage file in ROOT and returns its name: a
// key change whose commit is a credential_commit row naming it, made by the
// caller. Until then recover_keys deletes it; from then on it puts it in
// place of credentials.json.
std::string stage_keys(const Json& map);

// The `change` handed to the body of account_transaction.
class KeyChange {
 public:
  // Applies the scope's key change to connection `cid`: sets (or, with
  // clear, removes) its member in the working map, writes the whole map
  // durably to a new stage file and records the stage's name in
  // credential_commit on `c`, the scope's connection. Does nothing when the
  // scope has no working map (no new key and no clear).
  void operator()(Conn& c, std::int64_t cid);

 private:
  friend void account_transaction_run(const std::string&, bool, const std::function<void(Conn&, KeyChange&)>&);
  KeyChange(std::string new_key, bool clear) : new_key_(std::move(new_key)), clear_(clear) {}
  std::string new_key_;
  bool clear_ = false;
  std::optional<Json> map_;
  std::vector<std::filesystem::path> stages_;
};

// Runs `body(conn, change)` as one key change together with its database
// rows: takes LOCK for the whole scope; reads the map (secrets) when `clear`
// or `new_key` is set (CredentialsError then ends the call before any
// transaction); opens a write scope (BEGIN IMMEDIATE); runs the body; on
// commit moves the last stage file onto credentials.json. Once the commit
// has succeeded the stage is always moved into place, even if closing the
// connection fails (that error is raised afterwards). On any failure before
// the commit the transaction rolls back, the scope's stage files are
// deleted and the error reaches the caller. A failing move after the commit
// raises its error; the change stands and the next recovery applies it.
// Other stage files of the scope are deleted in every case.
void account_transaction_run(const std::string& new_key, bool clear,
                             const std::function<void(Conn&, KeyChange&)>& body);

template <class F>
auto account_transaction(const std::string& new_key, bool clear, F&& body)
    -> decltype(body(std::declval<Conn&>(), std::declval<KeyChange&>())) {
  using R = decltype(body(std::declval<Conn&>(), std::declval<KeyChange&>()));
  if constexpr (std::is_void_v<R>) {
    account_transaction_run(new_key, clear, [&](Conn& c, KeyChange& ch) { body(c, ch); });
  } else {
    std::optional<R> out;
    account_transaction_run(new_key, clear, [&](Conn& c, KeyChange& ch) { out.emplace(body(c, ch)); });
    return std::move(*out);
  }
}

}  // namespace tav::db
