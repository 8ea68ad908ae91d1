// The drain of held replies (held.cpp): one thread of its own that sends
// the rests of replies whose handlers have returned, over non-blocking
// sockets, outside the request slots. The connection server keeps one.
#pragma once
#include <memory>

#include "server/connection_io.h"

namespace tav::server {

class HeldDrain {
 public:
  HeldDrain();
  ~HeldDrain();  // ends the thread and closes every connection it holds
  // A place for one more rest: false when MAX_HELD are held or reserved.
  // Any thread.
  bool reserve();
  // Takes a connection with a reserved place and its rest; the socket and
  // TLS session are closed once the rest has gone out or its peer stalled
  // for SOCKET_TIMEOUT_S. Any thread.
  void take(int fd, SslPtr ssl, HeldRest rest);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tav::server
