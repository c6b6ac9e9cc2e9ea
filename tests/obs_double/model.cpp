// State of the double, its lock, the call log, the error list, the counts
// and null injection.

#include "obs_double/model.hpp"

#include <algorithm>
#include <sstream>
#include <stdexcept>

namespace obs_double::detail {

// Keeps the double's single model together with the mutex and condition variable that guard it.
// The detail functions log calls, describe objects and validate pointers for callers that already
// hold the lock. The public control functions take the lock themselves and hand back copies, so a
// test can inspect results while other threads go on. Hooks and forced null results are set here
// and take effect when the module next enters a function.
std::mutex &state_mutex()
{
	static std::mutex mutex;
	return mutex;
}

std::condition_variable &ui_changed()
{
	static std::condition_variable cv;
	return cv;
}

model &state()
{
	// Built on first use and never replaced as an object: reset() assigns to it, so references to
	// it stay valid.
	static model m;
	return m;
}

// The record is added whether or not null is forced. It is up to the caller to act on the result.
bool call::log(const std::string &args)
{
	m.log.push_back({std::string(function) + "(" + args + ")", std::this_thread::get_id()});
	return m.null_functions.count(function) != 0;
}

void call::error(const std::string &what)
{
	m.errors.push_back(std::string(function) + ": " + what);
}

std::string text(const std::optional<std::string> &name)
{
	return name ? *name : "(null)";
}

std::string text(bool value)
{
	return value ? "true" : "false";
}

std::string describe(const model &m, const obs_source *source)
{
	if (!source)
		return "null";
	// The pointer is only compared until the set confirms it, so a stale or foreign one yields "?"
	// without being read. Unlike find_source, this records no error.
	return m.known_sources.count(source) ? text(source->name) : "?";
}

std::string describe(const model &m, const obs_sceneitem_t *item)
{
	if (!item)
		return "null";
	// Items have no name of their own, so the name of the source they show stands in.
	return m.known_items.count(item) ? text(item->source->name) : "?";
}

std::string describe(const model &m, const obs_output_t *output)
{
	if (output == &m.streaming_output || output == &m.recording_output)
		return output->kind;
	return output ? "?" : "null";
}

obs_source *find_source(call &c, const obs_source *source)
{
	if (!source) {
		c.error("null source");
		return nullptr;
	}
	if (!c.m.known_sources.count(source)) {
		c.error("unknown source");
		return nullptr;
	}
	// The set stores const pointers, but the model owns the objects as non-const, so the cast is
	// valid.
	return const_cast<obs_source *>(source);
}

obs_scene_item *find_item(call &c, const obs_sceneitem_t *item)
{
	if (!item || !c.m.known_items.count(item)) {
		c.error(item ? "unknown scene item" : "null scene item");
		return nullptr;
	}
	return const_cast<obs_scene_item *>(item);
}

obs_output *find_output(call &c, const obs_output_t *output)
{
	if (output == &c.m.streaming_output || output == &c.m.recording_output)
		return const_cast<obs_output *>(output);
	c.error(output ? "unknown output" : "null output");
	return nullptr;
}

// The first match wins, and a miss records no error. The pointer leads into a vector, so use it
// under the lock and before collections are added or removed.
collection *find_collection(model &m, const std::string &name)
{
	for (auto &coll : m.collections) {
		if (coll.name == name)
			return &coll;
	}
	return nullptr;
}

} // namespace obs_double::detail

namespace obs_double {

using namespace detail;

namespace {

// Functions whose result a test may force to null, false or zero.
const std::set<std::string> &nullable_functions()
{
	// A function added to the double must be listed here before return_null() accepts it, and it
	// must also act on the result of log().
	static const std::set<std::string> names = {
		"bmalloc",
		"bmemdup",
		"brealloc",
		"obs_frontend_get_current_profile",
		"obs_frontend_get_current_scene",
		"obs_frontend_get_current_scene_collection",
		"obs_frontend_get_recording_output",
		"obs_frontend_get_scene_collections",
		"obs_frontend_get_scenes",
		"obs_frontend_get_streaming_output",
		"obs_frontend_preview_program_mode_active",
		"obs_frontend_recording_active",
		"obs_frontend_replay_buffer_active",
		"obs_frontend_streaming_active",
		"obs_get_output_source",
		"obs_output_get_total_bytes",
		"obs_output_get_total_frames",
		"obs_scene_from_source",
		"obs_sceneitem_get_source",
		"obs_sceneitem_set_visible",
		"obs_sceneitem_visible",
		"obs_source_get_name",
		"obs_source_get_output_flags",
		"obs_source_muted",
		"os_cpu_usage_info_query",
		"os_cpu_usage_info_start",
	};
	return names;
}

std::string function_of(const std::string &record)
{
	// "obs_get_output_source(3)" has its bracket at index 21, so the first 21 characters are
	// returned. Text without a bracket comes back whole.
	return record.substr(0, record.find('('));
}

} // namespace

void reset()
{
	std::unique_lock<std::mutex> lock(state_mutex());
	model &m = state();
	// Waiting callers must leave before their model disappears.
	for (auto &job : m.ui_queue)
		job->finished = true;
	// The jobs are marked finished without having run; anyone still sharing one sees the mark
	// after the queue lets go of it.
	m.ui_queue.clear();
	ui_changed().notify_all();
	// The wait gives up the mutex, which lets blocked callers wake and leave. Replacing the model
	// before the count reaches zero would pull state from under them.
	ui_changed().wait(lock, [&m] { return m.blocked == 0; });
	// Must come before the assignment: the map holds raw pointers, and overwriting it would lose
	// the only record of these blocks.
	free_all_allocations(m);
	m = model{};
}

void set_options(const options &opts)
{
	locked l;
	l.m.opts = opts;
}

options get_options()
{
	locked l;
	return l.m.opts;
}

void on_next_call(const std::string &function, std::function<void()> hook, size_t skip, std::thread::id thread)
{
	locked l;
	// One hook is kept per function name, so setting another replaces the one still waiting.
	l.m.call_hooks[function] = {std::move(hook), skip, thread};
}

void detail::run_call_hook(const char *function)
{
	std::function<void()> hook;
	{
		locked l;
		const auto found = l.m.call_hooks.find(function);
		if (found == l.m.call_hooks.end())
			return;
		const std::thread::id only_on = found->second.thread;
		// A default id accepts any thread. Because this test precedes the skip count, calls from
		// other threads do not use up skips.
		if (only_on != std::thread::id() && only_on != std::this_thread::get_id())
			return;
		// With skip 2, the first two calls lower the count to 1 and then 0, and the third runs the
		// hook.
		if (found->second.skip > 0) {
			--found->second.skip;
			return;
		}
		hook = std::move(found->second.run);
		// Erased before it runs, so a hook that calls the same function does not trigger itself
		// again and may install a successor.
		l.m.call_hooks.erase(found);
	}
	// Outside the locked scope, since the hook may call functions that take the same mutex.
	hook();
}

void return_null(const std::string &function)
{
	// A misspelt or unsupported name throws here instead of being stored and silently having no
	// effect.
	if (!nullable_functions().count(function))
		throw std::invalid_argument("obs_double cannot return null from " + function);
	locked l;
	l.m.null_functions.insert(function);
}

void stop_returning_null(const std::string &function)
{
	locked l;
	l.m.null_functions.erase(function);
}

std::vector<std::string> calls()
{
	locked l;
	std::vector<std::string> texts;
	for (const auto &record : l.m.log)
		texts.push_back(record.text);
	return texts;
}

std::vector<call_record> call_records()
{
	locked l;
	return l.m.log;
}

void clear_calls()
{
	locked l;
	l.m.log.clear();
}

bool was_called(const std::string &record)
{
	locked l;
	// Compares the whole record including arguments; use calls_to() to match by function alone.
	return std::any_of(l.m.log.begin(), l.m.log.end(), [&](const call_record &r) { return r.text == record; });
}

std::vector<std::string> calls_to(const std::string &function)
{
	locked l;
	std::vector<std::string> texts;
	for (const auto &record : l.m.log) {
		// Compares full names, so asking for obs_frontend_get_current_scene does not also return
		// calls to obs_frontend_get_current_scene_collection.
		if (function_of(record.text) == function)
			texts.push_back(record.text);
	}
	return texts;
}

size_t count_calls(const std::string &function)
{
	// Takes no lock of its own, because calls_to() does and the mutex cannot be taken twice.
	return calls_to(function).size();
}

size_t outstanding_references()
{
	locked l;
	// The two outputs are members of the model rather than entries in its source list, so they are
	// added separately. A source held twice, one held output and one live sampler give 4; memory
	// blocks are counted elsewhere.
	size_t total = l.m.streaming_output.held + l.m.recording_output.held;
	for (const auto &source : l.m.sources)
		total += source->held;
	for (const auto &sampler : l.m.samplers)
		total += sampler->destroyed ? 0 : 1;
	return total;
}

size_t outstanding_allocations()
{
	locked l;
	return l.m.allocations.size();
}

std::string leaks()
{
	locked l;
	std::ostringstream out;
	for (const auto &source : l.m.sources) {
		if (source->held)
			out << "source " << text(source->name) << " held " << source->held << "\n";
	}
	for (const obs_output *output : {&l.m.streaming_output, &l.m.recording_output}) {
		if (output->held)
			out << output->kind << " output held " << output->held << "\n";
	}
	for (const auto &sampler : l.m.samplers) {
		if (!sampler->destroyed)
			out << "CPU sampler not destroyed\n";
	}
	// The label is the name of the function that handed out the block, which points to the call
	// whose result was not freed.
	for (const auto &entry : l.m.allocations)
		out << "allocation from " << entry.second.label << " not freed\n";
	return out.str();
}

std::vector<std::string> errors()
{
	locked l;
	return l.m.errors;
}

std::vector<fired_event> fired_events()
{
	locked l;
	return l.m.fired;
}

} // namespace obs_double
