#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

struct obs_module;

// Module-level state shared by the subsystems. Lock order:
// status_thread_mutex -> status_mutex -> connection_mutex,
// startup_wait_mutex -> connection_mutex, activation_mutex -> connection_mutex.
// connection_mutex is innermost; no other pair is nested.

extern std::atomic<bool> exiting;
extern std::atomic<bool> collection_cleanup_pending;
// OBS's list of scene collections may differ from the one the cache holds:
// set at load and by the events that change the list. Asking OBS for it
// reads every collection file, so a refresh asks only while this is set.
extern std::atomic<bool> collection_list_stale;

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
// The activation wait; also keeps the two senders of the plain
// registration (post-load, a late activation reply) from interleaving.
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

// ---- Shutdown conditions, read here and nowhere else.
//
// Who waits for whom at exit: OBS's thread runs EXIT and then the unload.
// The client thread may be waiting for OBS's UI thread, which is OBS's
// thread, so the exit first releases those waits; it then joins the status
// thread, lets the client write the deactivation and close, and joins the
// client thread, unless that thread is inside an invocation, which leaves
// the join to the unload. No thread joins another while it holds a lock
// the other takes.

// Written by the UI-thread hand-off only, under its own lock.
extern std::atomic<bool> ui_waits_released;

// OBS's exit has begun: nothing more is carried out or registered.
inline bool exit_begun()
{
	return exiting.load();
}

// OBS is tearing down its scenes (its shutdown, or a collection switch):
// nothing may act on them meanwhile.
inline bool scenes_going_away()
{
	return frontend_shutting_down.load() || collection_changing.load();
}

// The scene collection is being cleaned up; its scenes are not to be read.
inline bool collection_cleanup_under_way()
{
	return collection_cleanup_pending.load();
}

// Nobody may wait for OBS's UI thread any more: it is busy with the exit
// or the client's stop and may never get to a handed-over action.
inline bool ui_waits_are_released()
{
	return ui_waits_released.load();
}

// Both GUIDs, copied in one hold of connection_mutex.
struct guid_pair {
	std::string integration;
	std::string instance;
};
guid_pair copy_guids();
