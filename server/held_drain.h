// The drain of held replies (held.cpp): one thread of its own that sends
// the rests of replies whose handlers have returned, over non-blocking
// sockets, outside the request slots. The connection server keeps one.
#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "server/connection_io.h"

namespace tav::server {

// The count of held replies and long replies under way (MAX_HELD, MAX_LONG,
// MAX_DIRECT, OWNER_DIRECT, and each client's MAX_LONG_PER_CLIENT and
// MAX_DIRECT_PER_CLIENT). Its tokens outlive the drain safely. Any thread;
// one short lock.
class HeldGate : public std::enable_shared_from_this<HeldGate> {
 public:
  // A place for a rest that was not admitted: null when MAX_HELD are taken.
  std::shared_ptr<void> place();
  // What a long reply that was not admitted waits for: a place (which a
  // held reply giving way makes), a direct phase, a direct phase beyond
  // those kept for the owner, or one of its client's own.
  enum class Want { Place, Direct, Others, Client };
  // A long reply of `client` (Exchange::admit_held; `owner`: LongPlan::owner),
  // or nullopt, with what it wanted in `want` when given.
  std::optional<HeldAdmission> admit(const std::string& client, bool owner, Want* want = nullptr);
  // Places a long reply could take now.
  int free_places() const;
  // The long replies of `client` in their direct phase.
  int direct_of(const std::string& client) const;
  // Nothing held and no long reply under way.
  bool idle() const;

 private:
  struct Client {
    int places = 0, direct = 0;
  };
  mutable std::mutex mu_;
  int places_ = 0, long_ = 0, direct_ = 0;
  std::map<std::string, Client> clients_;
};

class HeldDrain {
 public:
  HeldDrain();
  ~HeldDrain();  // ends the thread and closes every connection it holds
  // A place for one more rest that was not admitted: null when MAX_HELD
  // are held or reserved. Released with the token. Any thread.
  std::shared_ptr<void> reserve();
  // Admits a long reply of `client` (HeldGate::admit). Any thread.
  std::optional<HeldAdmission> admit(const std::string& client, bool owner, HeldGate::Want* want = nullptr);
  // Asks the drain to end its `n` slowest long replies, so that newcomers
  // waiting for a place find one (a later call replaces the number). Any
  // thread.
  void make_room(int n);
  // Nothing held and no long reply under way (HeldGate::idle). Any thread.
  bool idle() const;
  // HeldGate::direct_of. Any thread.
  int direct_of(const std::string& client) const;
  // Takes a connection of `peer` and its rest, which keeps its place
  // (HeldRest::keep); the socket and TLS session are closed once the rest
  // has gone out, or reset, with a line naming `peer`, once its peer has
  // stalled for SOCKET_TIMEOUT_S, fallen below the floor or given way. Any
  // thread.
  void take(int fd, SslPtr ssl, HeldRest rest, std::string peer);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tav::server
