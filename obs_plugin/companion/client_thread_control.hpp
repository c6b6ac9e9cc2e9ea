#pragma once

#include <chrono>
#include <memory>
#include <thread>

// Keeps OBS's exit from waiting on a client thread that is itself waiting
// for OBS's UI thread (a scene switch is carried out there).

enum class client_thread_wait { finished, deferred, abandoned };

// How long a stop waits for the client thread before it gives up on it.
extern std::chrono::milliseconds client_join_timeout;

void mark_client_thread_started();
void mark_client_thread_finished();

// An invocation runs only while the exit has not begun; true when it may.
bool begin_invocation();
void end_invocation();

// The connection has ended (or none was open to close); wakes a stop that
// waits for its closing handshake.
void mark_link_closed();
// true once the link is closed or the client thread has finished; false
// when the deadline came first.
bool await_link_closed(std::chrono::steady_clock::time_point deadline);

// Called by stop_client after the I/O loop was told to stop.
client_thread_wait await_client_thread();

// Last resort for a thread that never came back: let it go and keep the
// module's code mapped until the process ends.
void abandon_client_thread(std::unique_ptr<std::thread> thread);

// Keeps the module's code mapped until the process ends, for code of ours
// that OBS or a thread let go may still run after the unload.
void keep_module_mapped();
