// Building the OBS state a test runs the module against.

#include "obs_double/model.hpp"

#include <stdexcept>

namespace obs_double {

using namespace detail;

namespace {

// Keeps a null name distinct from an empty one: null gives nullopt, "" gives an engaged empty
// string.
std::optional<std::string> optional_name(const char *name)
{
	if (!name)
		return std::nullopt;
	return std::string(name);
}

// The helpers here take the model rather than locking it themselves; callers already hold it
// through their own locked object.
obs_source *new_source(model &m, const char *name, uint32_t flags)
{
	auto source = std::make_unique<obs_source>();
	source->name = optional_name(name);
	source->output_flags = flags;
	obs_source *raw = source.get();
	// The model owns the source from here on. The raw pointer stays valid as the list grows,
	// because only the unique_ptr moves, and it doubles as the key in known_sources.
	m.sources.push_back(std::move(source));
	m.known_sources.insert(raw);
	return raw;
}

obs_source *new_scene(model &m, const char *name, uint32_t flags)
{
	obs_source *source = new_source(m, name, flags);
	source->scene = std::make_unique<obs_scene>();
	// A scene is a source with an obs_scene attached. The source owns the scene, and this back
	// pointer leads from the scene to its source.
	source->scene->source = source;
	m.known_scenes.insert(source->scene.get());
	return source;
}

// Finds or creates: two add_scene calls for "Main" fill one collection. The result refers into
// m.collections, so use it before that list changes again.
collection &collection_named(model &m, const std::string &name)
{
	if (collection *coll = find_collection(m, name))
		return *coll;
	m.collections.push_back({name, {}});
	return m.collections.back();
}

obs_output &output_of(model &m, output_kind kind)
{
	if (kind == output_kind::streaming)
		return m.streaming_output;
	if (kind == output_kind::recording)
		return m.recording_output;
	// Reached for the replay buffer, so set_output_totals and remove_output throw for it, while
	// set_active and active accept it.
	throw std::invalid_argument("the replay buffer has no output here");
}

bool &active_flag(model &m, output_kind kind)
{
	switch (kind) {
	case output_kind::streaming:
		return m.streaming;
	case output_kind::recording:
		return m.recording;
	case output_kind::replay_buffer:
		break;
	}
	return m.replay_buffer;
}

} // namespace

obs_source_t *add_source(const char *name, uint32_t output_flags)
{
	locked l;
	return new_source(l.m, name, output_flags);
}

obs_source_t *add_scene(const std::string &collection, const char *name, uint32_t output_flags)
{
	locked l;
	obs_source *scene = new_scene(l.m, name, output_flags);
	collection_named(l.m, collection).scene_list.push_back(scene);
	return scene;
}

obs_source_t *add_unlisted_scene(const char *name, uint32_t output_flags)
{
	locked l;
	return new_scene(l.m, name, output_flags);
}

// Built like a scene, so add_item accepts it as a parent, but it is put in no collection's scene
// list.
obs_source_t *add_group(const char *name, uint32_t output_flags)
{
	locked l;
	obs_source *group = new_scene(l.m, name, output_flags);
	group->is_group = true;
	return group;
}

// The entry is stored unchecked and may be null; remove_scene steps over null entries.
void add_scene_list_entry(const std::string &collection, obs_source_t *entry)
{
	locked l;
	collection_named(l.m, collection).scene_list.push_back(entry);
}

obs_sceneitem_t *add_item(obs_source_t *scene_or_group, obs_source_t *source, bool visible)
{
	locked l;
	// Membership is tested first, so a pointer the model does not know is never dereferenced.
	if (!l.m.known_sources.count(scene_or_group) || !scene_or_group->scene)
		throw std::invalid_argument("add_item needs a scene or group");
	if (!l.m.known_sources.count(source))
		throw std::invalid_argument("add_item needs a known source");
	auto item = std::make_unique<obs_scene_item>();
	item->source = source;
	item->visible = visible;
	obs_scene_item *raw = item.get();
	// The scene owns the item; known_items and the caller only hold its address.
	scene_or_group->scene->items.push_back(std::move(item));
	l.m.known_items.insert(raw);
	return raw;
}

void remove_scene(const std::string &collection, const std::string &name)
{
	locked l;
	// The parameter hides the type of the same name, hence the struct keyword.
	struct collection *coll = find_collection(l.m, collection);
	if (!coll)
		return;
	auto &list = coll->scene_list;
	for (auto it = list.begin(); it != list.end(); ++it) {
		if (*it && (*it)->name == name) {
			// Only the first entry of that name goes, and only from this list: the source itself
			// stays in the model, so pointers to it remain valid. Returning at once avoids using
			// the iterator that erase invalidated.
			list.erase(it);
			return;
		}
	}
}

void add_collection(const std::string &name)
{
	locked l;
	collection_named(l.m, name);
}

// The current collection's name is left alone, even if it is the one removed.
void remove_collection(const std::string &name)
{
	locked l;
	auto &all = l.m.collections;
	for (auto it = all.begin(); it != all.end(); ++it) {
		if (it->name == name) {
			all.erase(it);
			return;
		}
	}
}

void rename_collection(const std::string &from, const std::string &to)
{
	locked l;
	if (collection *coll = find_collection(l.m, from))
		coll->name = to;
	// Tested apart from the lookup above, so the current name follows the rename even when no such
	// collection is listed.
	if (l.m.current_collection == from)
		l.m.current_collection = to;
}

void set_current_collection(const char *name)
{
	locked l;
	// Null clears the current name and creates nothing; a real name also gets a collection if it
	// has none yet.
	l.m.current_collection = optional_name(name);
	if (name)
		collection_named(l.m, name);
}

std::optional<std::string> current_collection()
{
	locked l;
	return l.m.current_collection;
}

// Changes the model only. No front-end event is fired, so a test that needs one calls fire_event
// itself.
void set_current_scene(obs_source_t *scene_or_null)
{
	locked l;
	l.m.current_scene = scene_or_null;
}

obs_source_t *current_scene()
{
	locked l;
	return l.m.current_scene;
}

void set_current_profile(const char *name_or_null)
{
	locked l;
	l.m.profile = optional_name(name_or_null);
}

void set_output_channel(uint32_t channel, obs_source_t *source)
{
	if (channel >= channel_count)
		throw std::invalid_argument("output channels are 0..63");
	locked l;
	l.m.channels[channel] = source;
}

void set_muted(obs_source_t *source, bool is_muted)
{
	locked l;
	source->muted = is_muted;
}

bool muted(const obs_source_t *source)
{
	locked l;
	return source->muted;
}

bool visible(const obs_sceneitem_t *item)
{
	locked l;
	return item->visible;
}

// The flag is independent of the output's presence and totals: setting one does not touch the
// other.
void set_active(output_kind kind, bool is_active)
{
	locked l;
	active_flag(l.m, kind) = is_active;
}

bool active(output_kind kind)
{
	locked l;
	return active_flag(l.m, kind);
}

void set_output_totals(output_kind kind, uint64_t total_bytes, int total_frames)
{
	locked l;
	obs_output &output = output_of(l.m, kind);
	// Setting totals also brings back an output that remove_output took away.
	output.present = true;
	output.total_bytes = total_bytes;
	output.total_frames = total_frames;
}

void remove_output(output_kind kind)
{
	locked l;
	// Only the presence is cleared; the totals and the active flag keep their values.
	output_of(l.m, kind).present = false;
}

void set_cpu_usage(double percent)
{
	locked l;
	l.m.cpu_usage = percent;
}

void set_studio_mode(bool on)
{
	locked l;
	l.m.studio_mode = on;
}

} // namespace obs_double
