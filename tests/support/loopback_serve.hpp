#pragma once

#include <httplib.h>

#include <thread>

namespace kivo::test {

// Binds `server` to a free port of 127.0.0.1 and serves it on `thread`,
// returning once it runs; throws naming `what` when no port can be bound.
int serve_on_loopback(httplib::Server& server, std::thread& thread, const char* what);

// Stops `server` and waits for its thread.
void stop_serving(httplib::Server& server, std::thread& thread);

}  // namespace kivo::test
