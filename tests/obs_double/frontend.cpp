// The front-end functions: outputs, scene collections, scenes, profile.

#include "obs_double/model.hpp"

#include <cstdlib>
#include <cstring>

using namespace obs_double::detail;

namespace {

// Answers the module's front-end calls from the shared model. Each call builds a `call` object,
// which runs any test hook, takes the lock and then logs before model state is read or changed.
// Small helpers taking a member pointer serve the flag, name and output functions, while scene and
// collection switches may pass through the simulated UI thread. Strings and arrays come from the
// counted allocator and references raise `held`, so unreleased ones show up in leaks(). Events are
// fired with the lock dropped, because the mutex is not recursive and callbacks may call back in.
bool active_query(const char *function, bool model::*flag)
{
	call c(function);
	bool null = c.log();
	return !null && c.m.*flag;
}

// The result of log() is ignored because the start and stop functions are not among those a test
// can force to null. Without the option the call is only recorded and the flag keeps its value.
void start_stop(const char *function, bool model::*flag, bool value)
{
	call c(function);
	c.log();
	if (c.m.opts.start_stop_changes_state)
		c.m.*flag = value;
}

char *name_copy(const char *function, std::optional<std::string> model::*field)
{
	call c(function);
	const std::optional<std::string> &name = c.m.*field;
	// log() stands first so that the call is recorded even when no name is set.
	if (c.log() || !name)
		return nullptr;
	// The copy belongs to the caller, who must bfree it. The function name becomes its label in
	// leaks().
	return tracked_strdup(c.m, *name, function);
}

obs_output_t *output_reference(const char *function, obs_output model::*field)
{
	call c(function);
	obs_output &output = c.m.*field;
	if (c.log() || !output.present)
		return nullptr;
	// Balanced by obs_output_release. The address is that of the model's own member, which is how
	// find_output recognises it.
	++output.held;
	return &output;
}

} // namespace

bool obs_frontend_streaming_active(void)
{
	return active_query(__func__, &model::streaming);
}

void obs_frontend_streaming_start(void)
{
	start_stop(__func__, &model::streaming, true);
}

void obs_frontend_streaming_stop(void)
{
	start_stop(__func__, &model::streaming, false);
}

bool obs_frontend_recording_active(void)
{
	return active_query(__func__, &model::recording);
}

void obs_frontend_recording_start(void)
{
	start_stop(__func__, &model::recording, true);
}

void obs_frontend_recording_stop(void)
{
	start_stop(__func__, &model::recording, false);
}

bool obs_frontend_preview_program_mode_active(void)
{
	return active_query(__func__, &model::studio_mode);
}

bool obs_frontend_replay_buffer_active(void)
{
	return active_query(__func__, &model::replay_buffer);
}

void obs_frontend_replay_buffer_start(void)
{
	start_stop(__func__, &model::replay_buffer, true);
}

void obs_frontend_replay_buffer_stop(void)
{
	start_stop(__func__, &model::replay_buffer, false);
}

void obs_frontend_replay_buffer_save(void)
{
	call c(__func__);
	c.log();
}

obs_output_t *obs_frontend_get_streaming_output(void)
{
	return output_reference(__func__, &model::streaming_output);
}

obs_output_t *obs_frontend_get_recording_output(void)
{
	return output_reference(__func__, &model::recording_output);
}

char *obs_frontend_get_current_profile(void)
{
	return name_copy(__func__, &model::profile);
}

char *obs_frontend_get_current_scene_collection(void)
{
	return name_copy(__func__, &model::current_collection);
}

char **obs_frontend_get_scene_collections(void)
{
	call c(__func__);
	if (c.log())
		return nullptr;
	// One block: the pointers, a null entry, then the strings.
	const auto &all = c.m.collections;
	// On a 64-bit build, the names "A" and "Main" need 3 * 8 = 24 bytes of pointers and 2 + 5
	// bytes of text, 31 in all. The entries then point at offsets 24 and 26. With no collections
	// the block holds just the null entry. A single bfree releases everything.
	size_t pointers = (all.size() + 1) * sizeof(char *);
	size_t size = pointers;
	for (const auto &coll : all)
		size += coll.name.size() + 1;
	auto *block = static_cast<char *>(tracked_alloc(c.m, size, __func__));
	if (!block)
		return nullptr;
	auto **list = reinterpret_cast<char **>(block);
	char *text_at = block + pointers;
	for (size_t i = 0; i < all.size(); ++i) {
		list[i] = text_at;
		std::memcpy(text_at, all[i].name.c_str(), all[i].name.size() + 1);
		text_at += all[i].name.size() + 1;
	}
	list[all.size()] = nullptr;
	return list;
}

namespace {

std::vector<obs_source *> current_scene_list(model &m)
{
	// An unset current collection, or a name that matches none, gives an empty list.
	if (!m.current_collection)
		return {};
	collection *coll = find_collection(m, *m.current_collection);
	return coll ? coll->scene_list : std::vector<obs_source *>{};
}

// Appends to the list as the darray helpers would, but through the counted
// allocator without logging the double's own allocations.
void append_scenes(call &c, obs_frontend_source_list *list, const std::vector<obs_source *> &scenes)
{
	auto &da = list->sources;
	size_t total = da.num + scenes.size();
	// A new array of the exact size replaces the old one. If the allocation fails, the list stays
	// as it was and no reference has been taken.
	auto **array = static_cast<obs_source_t **>(tracked_alloc(c.m, total * sizeof(obs_source_t *), c.function));
	if (!array)
		return;
	// Existing entries move over with the references they already carry, so `held` is not raised
	// again.
	for (size_t i = 0; i < da.num; ++i)
		array[i] = da.array[i];
	// Null entries are kept in place but carry no reference.
	for (size_t i = 0; i < scenes.size(); ++i) {
		array[da.num + i] = scenes[i];
		if (scenes[i])
			++scenes[i]->held;
	}
	// erase() doubles as the ownership test: an array missing from the allocation map is reported
	// and not passed to free().
	if (da.array && !c.m.allocations.erase(da.array))
		c.error("scene list array not allocated by the double");
	else if (da.array)
		std::free(da.array);
	da.array = array;
	da.num = total;
	da.capacity = total;
}

} // namespace

void obs_frontend_get_scenes(obs_frontend_source_list *sources)
{
	call c(__func__);
	if (c.log() || !sources)
		return;
	std::vector<obs_source *> scenes = current_scene_list(c.m);
	// An empty result leaves the caller's list untouched.
	if (!scenes.empty())
		append_scenes(c, sources, scenes);
}

obs_source_t *obs_frontend_get_current_scene(void)
{
	call c(__func__);
	if (c.log() || !c.m.current_scene)
		return nullptr;
	++c.m.current_scene->held;
	return c.m.current_scene;
}

namespace {

void apply_scene(obs_source *scene)
{
	bool fire_event;
	{
		// The option is copied out inside this scope so that the lock is gone before fire() runs.
		locked l;
		l.m.current_scene = scene;
		fire_event = l.m.opts.scene_switch_fires_event;
	}
	if (fire_event)
		fire(OBS_FRONTEND_EVENT_SCENE_CHANGED);
}

// Skips null entries, so a list of null, A, B gives A. An unknown collection or a list with
// nothing but nulls gives null.
obs_source *first_entry(model &m, const std::string &collection_name)
{
	collection *coll = find_collection(m, collection_name);
	if (!coll)
		return nullptr;
	for (obs_source *entry : coll->scene_list) {
		if (entry)
			return entry;
	}
	return nullptr;
}

// The old collection is still current during CHANGING and CLEANUP.
void switch_collection(const std::string &name)
{
	bool fire_events;
	{
		locked l;
		// An unknown name or the collection already current ends the switch with no event fired.
		if (!find_collection(l.m, name) || l.m.current_collection == name)
			return;
		// Read once, so the events before and after the switch are either both fired or both left
		// out, even if a callback changes the options.
		fire_events = l.m.opts.collection_switch_fires_events;
	}
	if (fire_events) {
		fire(OBS_FRONTEND_EVENT_SCENE_COLLECTION_CHANGING);
		fire(OBS_FRONTEND_EVENT_SCENE_COLLECTION_CLEANUP);
	}
	{
		// Name and scene change under one lock, so no other thread sees the new collection with
		// the old scene.
		locked l;
		l.m.current_collection = name;
		l.m.current_scene = first_entry(l.m, name);
	}
	if (fire_events) {
		fire(OBS_FRONTEND_EVENT_SCENE_CHANGED);
		fire(OBS_FRONTEND_EVENT_SCENE_COLLECTION_CHANGED);
	}
}

} // namespace

void obs_frontend_set_current_scene(obs_source_t *scene)
{
	call c(__func__);
	c.log(describe(c, scene));
	obs_source *found = find_source(c, scene);
	if (!found)
		return;
	// OBS blocks a caller from another thread until the UI thread has
	// switched.
	run_on_ui(
		c, [found] { apply_scene(found); }, true);
}

void obs_frontend_set_current_scene_collection(const char *collection)
{
	call c(__func__);
	c.log(collection ? collection : "null");
	if (!collection) {
		c.error("null name");
		return;
	}
	// A queued job can run after the caller's buffer is gone, so the job captures its own copy.
	std::string name = collection;
	if (c.m.opts.collection_switch_posts_to_ui) {
		run_on_ui(
			c, [name] { switch_collection(name); }, false);
		return;
	}
	// switch_collection takes the lock itself and would deadlock if this call still held it.
	c.lock.unlock();
	switch_collection(name);
}
