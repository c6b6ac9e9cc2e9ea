#include "scene_cache.hpp"

#include <algorithm>

#include <obs-frontend-api.h>
#include <obs.h>
#include <util/util.hpp>

#include "module_state.hpp"
#include "obs_names.hpp"

scene_collection_cache scene_cache;

scene_map &scene_collection_cache::entry(const std::string &collection)
{
	auto found = collections.find(collection);
	if (found != collections.end())
		return found->second;
	order.push_back(collection);
	return collections[collection];
}

const scene_map *scene_collection_cache::find(const std::string &collection) const
{
	const auto found = collections.find(collection);
	return found == collections.end() ? nullptr : &found->second;
}

void scene_collection_cache::keep_only(const std::vector<std::string> &keep)
{
	auto kept = [&keep](const std::string &name) {
		return std::find(keep.begin(), keep.end(), name) != keep.end();
	};
	for (auto it = collections.begin(); it != collections.end();) {
		if (kept(it->first))
			++it;
		else
			it = collections.erase(it);
	}
	order.erase(std::remove_if(order.begin(), order.end(), [&](const std::string &name) { return !kept(name); }),
		    order.end());
}

std::string current_collection_name()
{
	return take_obs_string(obs_frontend_get_current_scene_collection());
}

namespace {

// A collection that OBS no longer lists (deleted, or renamed) goes: choosing
// it could only do nothing. The current one stays even when the list lacks
// it. Without a list from OBS nothing is dropped. False when OBS gave none.
bool update_listed_collections(const std::string &current)
{
	BPtr<char *> names = obs_frontend_get_scene_collections();
	if (!names)
		return false;
	std::vector<std::string> listed;
	for (char **name = names.Get(); *name; ++name)
		listed.emplace_back(*name);

	for (const auto &name : listed)
		scene_cache.entry(name);
	listed.push_back(current);
	scene_cache.keep_only(listed);
	return true;
}

// OBS reads and parses every collection file to list them, on its UI
// thread: tens of milliseconds per megabyte. The list only changes with the
// events that mark it stale, so other refreshes keep the one held.
void refresh_listed_collections(const std::string &current)
{
	if (!collection_list_stale.exchange(false))
		return;
	if (!update_listed_collections(current))
		collection_list_stale.store(true);
}

} // namespace

bool scene_item_collect_callback(obs_scene_t *, obs_sceneitem_t *item, void *param)
{
	auto *sources = static_cast<SceneSources *>(param);
	obs_source_t *source = obs_sceneitem_get_source(item);
	const uint32_t flags = obs_source_get_output_flags(source);
	if (flags & (OBS_SOURCE_VIDEO | OBS_SOURCE_ASYNC))
		sources->video_sources.push_back(source_name_of(source));
	else if (flags & OBS_SOURCE_AUDIO)
		sources->audio_sources.push_back(source_name_of(source));
	return true;
}

bool refresh_scene_cache()
{
	if (exit_begun())
		return false;
	if (collection_cleanup_under_way())
		return false;

	const std::string current = current_collection_name();
	if (current.empty())
		return false;

	refresh_listed_collections(current);
	scene_map &scenes = scene_cache.entry(current);
	scenes.clear();

	scene_list list;
	for (obs_source_t *source : list) {
		if (!source)
			continue;
		const std::string name = source_name_of(source);
		obs_scene_t *scene = obs_scene_from_source(source);
		if (!scene)
			continue;
		SceneSources &record = scenes[name];
		SceneSources found;
		obs_scene_enum_items(scene, scene_item_collect_callback, &found);
		record.video_sources.insert(record.video_sources.end(), found.video_sources.begin(),
					    found.video_sources.end());
		record.audio_sources.insert(record.audio_sources.end(), found.audio_sources.begin(),
					    found.audio_sources.end());
	}
	return true;
}
