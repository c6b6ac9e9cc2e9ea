#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

struct obs_module;

// Module-level state shared by the subsystems. Lock order:
// status_thread_mutex -> status_mutex -> connection_mutex,
// startup_wait_mutex -> connection_mutex, activation_mutex -> connection_mutex,
// plain_actions_mutex (registration) -> connection_mutex.
// connection_mutex is innermost; no other pair is nested.

extern std::atomic<bool> exiting;
extern std::atomic<bool> collection_cleanup_pending;

// OBS's UI is being torn down: it has begun to shut down, or a scene
// collection switch is under way. Actions that act on its scenes wait for
// neither and are skipped meanwhile.
extern std::atomic<bool> frontend_shutting_down;
extern std::atomic<bool> collection_changing;

// Guarded by connection_mutex.
extern bool connected;
extern std::string integration_guid;
extern std::string instance_guid;

// Guarded by status_mutex.
extern bool status_thread_running;
extern bool studio_mode_active;

extern std::mutex connection_mutex;
extern std::mutex startup_wait_mutex;
extern std::mutex activation_mutex;
extern std::mutex status_mutex;

extern std::condition_variable startup_cv;
extern std::condition_variable activation_cv;

// What the two start-up waits wait for, so that an outcome that came before
// the wait began still ends it. The waker sets its flag, then takes and
// drops the wait's mutex before it notifies, so no wake-up falls between
// the waiter's test and its sleep.
// The client thread's connection opened, closed or failed, or the thread
// ended; cleared when a new client thread is created.
extern std::atomic<bool> link_outcome_seen;
// An activation reply was handled on this connection (it may come before
// the request; its GUIDs are stored all the same); cleared with the above.
extern std::atomic<bool> activation_reply_seen;

extern obs_module *module_pointer;

// Both GUIDs, copied in one hold of connection_mutex.
struct guid_pair {
	std::string integration;
	std::string instance;
};
guid_pair copy_guids();
