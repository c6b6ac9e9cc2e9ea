#pragma once

// Internal state of the OBS double, shared by its source files. Everything
// here is guarded by the one mutex that `call` and `locked` take.

#include "obs_double/obs_double.hpp"

#include <util/platform.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// The opaque OBS types, as the double models them.

struct obs_scene_item {
	obs_source *source = nullptr;
	bool visible = true;
};

struct obs_scene {
	obs_source *source = nullptr;
	std::vector<std::unique_ptr<obs_scene_item>> items;
};

struct obs_source {
	std::optional<std::string> name;
	uint32_t output_flags = 0;
	bool muted = false;
	// Present for scenes and groups.
	std::unique_ptr<obs_scene> scene;
	bool is_group = false;
	// References handed to the module and not yet released.
	size_t held = 0;
};

struct obs_output {
	std::string kind;
	uint64_t total_bytes = 0;
	int total_frames = 0;
	bool present = true;
	size_t held = 0;
};

struct os_cpu_usage_info {
	bool destroyed = false;
};

namespace obs_double::detail {

constexpr uint32_t channel_count = 64;

struct collection {
	std::string name;
	std::vector<obs_source *> scene_list;
};

struct ui_job {
	std::function<void()> run;
	bool started = false;
	// Ran, or dropped without running.
	bool finished = false;
};

struct event_callback {
	obs_frontend_event_cb function = nullptr;
	void *data = nullptr;
};

struct save_callback {
	obs_frontend_save_cb function = nullptr;
	void *data = nullptr;
};

struct allocation {
	std::string label;
};

struct model {
	// Run once, unlocked, when the module calls the function after skipping
	// the given number of calls.
	struct call_hook {
		std::function<void()> run;
		size_t skip = 0;
		// Only calls from this thread count, when set.
		std::thread::id thread;
	};
	std::map<std::string, call_hook> call_hooks;
	std::vector<std::unique_ptr<obs_source>> sources;
	std::set<const obs_source *> known_sources;
	std::set<const obs_scene_item *> known_items;
	std::set<const obs_scene *> known_scenes;

	std::vector<collection> collections;
	std::optional<std::string> current_collection;
	obs_source *current_scene = nullptr;
	std::optional<std::string> profile;
	obs_source *channels[channel_count] = {};

	bool streaming = false;
	bool recording = false;
	bool replay_buffer = false;
	bool studio_mode = false;
	obs_output streaming_output{"streaming"};
	obs_output recording_output{"recording"};

	double cpu_usage = 0.0;
	std::vector<std::unique_ptr<os_cpu_usage_info>> samplers;

	options opts;
	std::set<std::string> null_functions;

	std::vector<call_record> log;
	std::vector<std::string> errors;
	std::vector<fired_event> fired;

	std::map<void *, allocation> allocations;
	std::map<void *, std::string> freed;

	std::vector<event_callback> event_callbacks;
	std::vector<save_callback> save_callbacks;

	std::thread::id ui_thread;
	std::deque<std::shared_ptr<ui_job>> ui_queue;
	size_t blocked = 0;
};

std::mutex &state_mutex();
// Signalled whenever the UI queue or the set of blocked callers changes.
std::condition_variable &ui_changed();
// Only with state_mutex held.
model &state();

// Holds the lock for a control function.
struct locked {
	locked() : lock(state_mutex()), m(state()) {}
	std::unique_lock<std::mutex> lock;
	model &m;
};

// Runs the hook a test set for this function, if any, before the call
// takes the double's lock.
void run_call_hook(const char *function);

// Every call of the module is a point where a test may interrupt it.
struct call_hook_point {
	explicit call_hook_point(const char *function) { run_call_hook(function); }
};

// Holds the lock for one call of the module and logs it; a hook set for
// the function runs first, without the lock.
struct call : call_hook_point, locked {
	explicit call(const char *function_name) : call_hook_point(function_name), function(function_name) {}
	// Appends "function(args)" to the log; true when the test asked this
	// function to return null.
	bool log(const std::string &args = "");
	void error(const std::string &what);
	const char *function;
};

// Text of a name as the log shows it.
std::string text(const std::optional<std::string> &name);
std::string text(bool value);

// Names of objects for the log; "?" for an unknown pointer.
std::string describe(const model &m, const obs_source *source);
std::string describe(const model &m, const obs_sceneitem_t *item);
std::string describe(const model &m, const obs_output_t *output);
inline std::string describe(const call &c, const obs_source *source)
{
	return describe(c.m, source);
}
inline std::string describe(const call &c, const obs_sceneitem_t *item)
{
	return describe(c.m, item);
}
inline std::string describe(const call &c, const obs_output_t *output)
{
	return describe(c.m, output);
}

// Validated lookups; an unknown pointer records an error and gives null.
obs_source *find_source(call &c, const obs_source *source);
obs_scene_item *find_item(call &c, const obs_sceneitem_t *item);
obs_output *find_output(call &c, const obs_output_t *output);
collection *find_collection(model &m, const std::string &name);

// Allocation through the double's allocator, counted but not logged.
void *tracked_alloc(model &m, size_t size, const std::string &label);
char *tracked_strdup(model &m, const std::string &value, const std::string &label);
void free_all_allocations(model &m);

// Runs fn inline, or queues it for the simulated UI thread when the caller
// is another thread; `wait` blocks until it ran or was dropped. Called with
// the lock of `c` held; returns with it released.
void run_on_ui(call &c, std::function<void()> fn, bool wait);
bool is_ui_mode_foreign_thread(const model &m);

// Fires on the calling thread; must be called without the lock.
void fire(obs_frontend_event event);

} // namespace obs_double::detail
