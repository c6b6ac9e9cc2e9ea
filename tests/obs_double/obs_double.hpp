#pragma once

// Control interface of the OBS test double. The double defines the libobs
// and front-end functions the module calls; tests build the OBS state here,
// run the module against it, then read the call log, the errors and the
// reference and allocation counts.
//
// The handles returned below (obs_source_t *, obs_sceneitem_t *) are the
// same pointers the module receives, so tests can compare them directly.
// Every object lives until reset(), whatever the module releases.

#include <obs.h>
#include <obs-frontend-api.h>

#include <chrono>
#include <functional>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace obs_double {

// Back to the default state: no collection, scene, source, channel,
// profile or callback; outputs inactive; streaming and recording outputs
// present with zero totals; CPU sampler available at 0.0; UI thread off;
// default options; empty log and error list; all counts zero. Waiting
// callers are released first. Memory the module still holds is freed.
void reset();

// ---- Model -----------------------------------------------------------------

// A plain source; a null name is allowed. Flags default to audio only.
obs_source_t *add_source(const char *name, uint32_t output_flags = OBS_SOURCE_AUDIO);

// A scene appended to a collection's scene list (the collection is created
// when missing). Duplicate names are allowed; flags default to video.
obs_source_t *add_scene(const std::string &collection, const char *name, uint32_t output_flags = OBS_SOURCE_VIDEO);

// A scene not listed by any collection, for nesting inside another scene.
obs_source_t *add_unlisted_scene(const char *name, uint32_t output_flags = OBS_SOURCE_VIDEO);

// A group: it holds items like a scene, but obs_scene_from_source gives null
// for it, as OBS does.
obs_source_t *add_group(const char *name, uint32_t output_flags = OBS_SOURCE_VIDEO);

// Appends any entry (a non-scene source, or nullptr) to a collection's scene
// list, to model odd lists.
void add_scene_list_entry(const std::string &collection, obs_source_t *entry);

// Places a source in a scene or group, at the end of its items.
obs_sceneitem_t *add_item(obs_source_t *scene_or_group, obs_source_t *source, bool visible = true);

// Removes the first listed scene of that name from the collection.
void remove_scene(const std::string &collection, const std::string &name);

void add_collection(const std::string &name);
void remove_collection(const std::string &name);
void rename_collection(const std::string &from, const std::string &to);
// Null means OBS names no current collection.
void set_current_collection(const char *name);
std::optional<std::string> current_collection();

void set_current_scene(obs_source_t *scene_or_null);
obs_source_t *current_scene();

void set_current_profile(const char *name_or_null);

// Channels 0..63; nullptr empties a channel.
void set_output_channel(uint32_t channel, obs_source_t *source);

void set_muted(obs_source_t *source, bool muted);
bool muted(const obs_source_t *source);
bool visible(const obs_sceneitem_t *item);

enum class output_kind { streaming, recording, replay_buffer };

void set_active(output_kind kind, bool active);
bool active(output_kind kind);

// Totals of the streaming or recording output; remove_output makes the
// front-end return null for it.
void set_output_totals(output_kind kind, uint64_t total_bytes, int total_frames);
void remove_output(output_kind kind);

void set_cpu_usage(double percent);

// What obs_frontend_preview_program_mode_active says; fires no event.
void set_studio_mode(bool on);

// ---- Behaviour options ------------------------------------------------------

struct options {
	// Start and stop calls flip the active flag (else they only log).
	bool start_stop_changes_state = false;
	// obs_frontend_set_current_scene fires SCENE_CHANGED after switching.
	bool scene_switch_fires_event = false;
	// obs_frontend_set_current_scene_collection fires, on the thread that
	// performs the switch, SCENE_COLLECTION_CHANGING and
	// SCENE_COLLECTION_CLEANUP under the old collection, then
	// SCENE_CHANGED and SCENE_COLLECTION_CHANGED under the new one.
	bool collection_switch_fires_events = false;
	// Measured OBS runs the collection switch on the calling thread. When
	// set, and the UI thread is simulated, a call from another thread is
	// instead posted to the UI thread without waiting.
	bool collection_switch_posts_to_ui = false;
	// A caller blocked on the simulated UI thread gives up after this long
	// and records an error, so a reproduced hang fails the test instead of
	// hanging it.
	std::chrono::milliseconds ui_wait_limit{5000};
};

void set_options(const options &opts);
options get_options();

// ---- Interruptions
// -----------------------------------------------------------

// Runs the hook once, on the module's thread and without the double's lock,
// when the module next calls the function (any function of the double),
// after letting `skip` calls pass: as OBS does when its SIGINT handler
// fires front-end events on top of whatever the interrupted thread was
// doing. "obs_scene_enum_items:item" is the point inside an enumeration
// just before each item is handed to the module's callback. With a thread
// given, only that thread's calls count.
void on_next_call(const std::string &function, std::function<void()> hook, size_t skip = 0,
		  std::thread::id thread = std::thread::id());

// ---- Null injection ---------------------------------------------------------

// Makes a function return null (pointers), false or zero (values) until
// reset() or stop_returning_null(); for obs_frontend_get_scenes the list
// stays empty. Throws std::invalid_argument for a name the double does not
// define or whose result cannot be null.
void return_null(const std::string &function);
void stop_returning_null(const std::string &function);

// ---- Call log
// ----------------------------------------------------------------

// One record per call the module made, in order, e.g.
// "obs_source_set_muted(Mic,true)", "obs_get_output_source(3)",
// "obs_frontend_streaming_start()". A null name shows as "(null)".
struct call_record {
	std::string text;
	std::thread::id thread;
};

std::vector<std::string> calls();
std::vector<call_record> call_records();
void clear_calls();
bool was_called(const std::string &record);
// Records of one function, whatever its arguments.
std::vector<std::string> calls_to(const std::string &function);
size_t count_calls(const std::string &function);

// ---- Counting and errors
// ------------------------------------------------------

// References handed out and not yet released (sources, outputs, CPU
// samplers), and blocks allocated through the double and not yet freed.
size_t outstanding_references();
size_t outstanding_allocations();
// Readable list of what is still held; empty when nothing is.
std::string leaks();

// Misuse seen: a release of something not held, a double or foreign free,
// an unknown object, a UI wait that ran out.
std::vector<std::string> errors();

// ---- Callbacks
// ----------------------------------------------------------------

size_t event_callbacks();
size_t save_callbacks();
// Call every installed callback on the calling thread, in installation
// order, without holding the double's lock.
void fire_event(obs_frontend_event event);
void fire_save(bool saving);

// Every event fired, by a test or by the double itself, with its thread.
struct fired_event {
	obs_frontend_event event;
	std::thread::id thread;
};
std::vector<fired_event> fired_events();

// ---- Simulated UI thread
// --------------------------------------------------------

// From now on the given thread is OBS's UI thread: OBS_TASK_UI tasks and
// scene switches called from another thread are queued for it, and waiting
// callers block until pump_ui() or discard_ui_jobs(). A default-constructed
// id turns the simulation off (everything runs inline, the default).
void set_ui_thread(std::thread::id id);

// Runs the queued jobs in order, on the calling thread (the UI thread), also
// those queued meanwhile; returns how many ran.
size_t pump_ui();
// Drops the queued jobs without running them and releases their waiters;
// returns how many were dropped.
size_t discard_ui_jobs();
size_t ui_jobs_pending();
// Callers currently blocked until the UI thread runs their job.
size_t blocked_callers();
// Wait until at least `count` callers are blocked (or jobs queued); false
// when the deadline passes first.
bool wait_for_blocked_callers(size_t count, std::chrono::milliseconds timeout);
bool wait_for_ui_jobs(size_t count, std::chrono::milliseconds timeout);

} // namespace obs_double
