#include "frontend_hooks.hpp"

#include "actions/registration.hpp"
#include "actions/scene_cache.hpp"
#include "actions/ui_thread.hpp"
#include "companion/client_thread_control.hpp"
#include "companion/connection.hpp"
#include "companion/requests.hpp"
#include "guarded.hpp"
#include "module_state.hpp"
#include "status/status_reporter.hpp"

namespace {

void refresh_and_register()
{
	if (refresh_scene_cache())
		register_parameterized_actions();
}

void scene_step()
{
	std::lock_guard<std::mutex> lock(status_mutex);
	refresh_and_register();
}

// OBS has begun to exit: nothing more is carried out, and a client thread
// waiting for OBS's UI thread (the one running the exit) lets go of it.
void begin_exit()
{
	exiting.exchange(true);
	release_ui_waits();
}

void exit_step()
{
	begin_exit();
	stop_status_thread();
	deactivate_integration();
	stop_client();
}

// The events that only set an atomic flag; safe to handle at any depth.
bool handle_flag_event(enum obs_frontend_event event)
{
	switch (event) {
	case OBS_FRONTEND_EVENT_SCENE_COLLECTION_CLEANUP:
		collection_cleanup_pending.exchange(true);
		return true;
	// OBS clears its scene data after both and runs queued UI work while
	// it does: a scene switch then would act on widgets being destroyed.
	case OBS_FRONTEND_EVENT_SCENE_COLLECTION_CHANGING:
		collection_changing.exchange(true);
		return true;
	case OBS_FRONTEND_EVENT_SCRIPTING_SHUTDOWN:
		frontend_shutting_down.exchange(true);
		return true;
	default:
		return false;
	}
}

bool is_scene_event(enum obs_frontend_event event)
{
	switch (event) {
	case OBS_FRONTEND_EVENT_SCENE_CHANGED:
	case OBS_FRONTEND_EVENT_SCENE_LIST_CHANGED:
	case OBS_FRONTEND_EVENT_SCENE_COLLECTION_CHANGED:
	case OBS_FRONTEND_EVENT_SCENE_COLLECTION_LIST_CHANGED:
	// A rename may come without a list change after it.
	case OBS_FRONTEND_EVENT_SCENE_COLLECTION_RENAMED:
		return true;
	default:
		return false;
	}
}

bool changes_collection_list(enum obs_frontend_event event)
{
	switch (event) {
	case OBS_FRONTEND_EVENT_SCENE_COLLECTION_CHANGED:
	case OBS_FRONTEND_EVENT_SCENE_COLLECTION_LIST_CHANGED:
	case OBS_FRONTEND_EVENT_SCENE_COLLECTION_RENAMED:
		return true;
	default:
		return false;
	}
}

// What a scene event changes before it takes any lock.
void scene_event_flags(enum obs_frontend_event event)
{
	// A collection switch has put its scenes in place.
	if (event != OBS_FRONTEND_EVENT_SCENE_COLLECTION_LIST_CHANGED &&
	    event != OBS_FRONTEND_EVENT_SCENE_COLLECTION_RENAMED)
		collection_changing.exchange(false);
	collection_cleanup_pending.exchange(false);
	if (changes_collection_list(event))
		collection_list_stale.exchange(true);
}

void handle_event(enum obs_frontend_event event)
{
	if (handle_flag_event(event))
		return;
	if (is_scene_event(event)) {
		scene_event_flags(event);
		scene_step();
		return;
	}
	switch (event) {
	case OBS_FRONTEND_EVENT_STREAMING_STARTED:
		output_started(reported_output::streaming);
		break;
	case OBS_FRONTEND_EVENT_RECORDING_STARTED:
		output_started(reported_output::recording);
		break;
	case OBS_FRONTEND_EVENT_STREAMING_STOPPED:
		output_stopped(reported_output::streaming);
		break;
	case OBS_FRONTEND_EVENT_RECORDING_STOPPED:
		output_stopped(reported_output::recording);
		break;
	case OBS_FRONTEND_EVENT_STUDIO_MODE_ENABLED:
		set_studio_mode(true);
		break;
	case OBS_FRONTEND_EVENT_STUDIO_MODE_DISABLED:
		set_studio_mode(false);
		break;
	case OBS_FRONTEND_EVENT_FINISHED_LOADING:
		// OBS turns on a studio mode saved in its settings only once
		// its window is up, after post-load, and sends no event for it.
		read_studio_mode();
		break;
	case OBS_FRONTEND_EVENT_EXIT:
		exit_step();
		break;
	default:
		break;
	}
}

// OBS can call a hook again from inside one that is still running on the
// same thread: its SIGINT handler closes the main window, and so fires EXIT,
// on top of whatever the UI thread was doing. The outer call may hold
// status_mutex or connection_mutex, and may be walking the scene records,
// so the inner one takes no lock and touches no record: it records what it
// can in atomic flags and leaves the exit step to the outer call's return.
// An inner save does nothing; the outer call's pass follows.
thread_local int hook_depth = 0;
thread_local bool exit_deferred = false;

void handle_nested_event(enum obs_frontend_event event)
{
	if (event == OBS_FRONTEND_EVENT_EXIT) {
		begin_exit();
		exit_deferred = true;
		return;
	}
	if (is_scene_event(event))
		scene_event_flags(event);
	else
		handle_flag_event(event);
}

void run_deferred_exit()
{
	if (hook_depth != 0 || !exit_deferred)
		return;
	exit_deferred = false;
	guarded(exit_step);
}

// A registration pass OBS ran inside one of our hooks, which may hold
// status_mutex: it waits for the outermost hook to end.
thread_local bool registration_deferred = false;

void parameterized_pass()
{
	// The event that ends a collection switch or clean-up registers the
	// new scenes, with the GUIDs.
	if (scenes_going_away() || collection_cleanup_under_way())
		return;
	std::lock_guard<std::mutex> lock(status_mutex);
	register_parameterized_actions_again();
}

void run_deferred_registration()
{
	if (hook_depth != 0 || !registration_deferred)
		return;
	registration_deferred = false;
	guarded(parameterized_pass);
}

// OBS's UI task: nothing may unwind into its event loop.
void run_parameterized_pass(void *)
{
	guarded([] {
		if (hook_depth > 0) {
			registration_deferred = true;
			return;
		}
		hook_scope scope;
		parameterized_pass();
	});
}

} // namespace

hook_scope::hook_scope()
{
	++hook_depth;
}

hook_scope::~hook_scope()
{
	--hook_depth;
	run_deferred_exit();
	run_deferred_registration();
}

void queue_parameterized_registration()
{
	if (exit_begun())
		return;
	// OBS may run the task after the module was unloaded.
	keep_module_mapped();
	obs_queue_task(OBS_TASK_UI, run_parameterized_pass, nullptr, false);
}

// Exhausted memory in a refresh or a registration must not reach OBS; the
// next event refreshes again.
void on_frontend_event(enum obs_frontend_event event, void *)
{
	guarded([event] {
		if (hook_depth > 0) {
			handle_nested_event(event);
			return;
		}
		hook_scope scope;
		handle_event(event);
	});
}

void on_frontend_save(obs_data_t *, bool, void *)
{
	guarded([] {
		if (hook_depth > 0)
			return;
		hook_scope scope;
		refresh_and_register();
	});
}

void install_frontend_hooks()
{
	obs_frontend_add_event_callback(on_frontend_event, nullptr);
	obs_frontend_add_save_callback(on_frontend_save, nullptr);
}

void remove_frontend_hooks()
{
	obs_frontend_remove_event_callback(on_frontend_event, nullptr);
	obs_frontend_remove_save_callback(on_frontend_save, nullptr);
}
