// The server program's start-up and orderly stop: options and environment,
// log level, HTTPS context, the data directory under the instance lock (or a
// throw-away one in preview mode), the sign-in mode, storage
// initialisation, the connection server, the seven background threads, the
// start line, serving until SIGTERM or SIGINT, and the stop within one
// 4-second deadline. Called once from the program's entry on the main thread.
#pragma once

namespace tav::server {

// Runs the server program and returns its exit status: 0 after an orderly
// stop, 1 after a start failure (one message line on standard error) or a
// failed serving loop, 2 for a command line the option parser refuses.
int main(int argc, char** argv);

}  // namespace tav::server
