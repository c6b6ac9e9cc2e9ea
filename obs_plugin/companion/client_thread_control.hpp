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

// Called by stop_client after the I/O loop was told to stop.
client_thread_wait await_client_thread();

// Last resort for a thread that never came back: let it go and keep the
// module's code mapped until the process ends.
void abandon_client_thread(std::unique_ptr<std::thread> thread);
