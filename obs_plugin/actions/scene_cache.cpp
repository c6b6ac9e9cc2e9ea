#include "scene_cache.hpp"

#include <obs-frontend-api.h>
#include <obs.h>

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

const scene_map *
scene_collection_cache::find(const std::string &collection) const
{
	const auto found = collections.find(collection);
	return found == collections.end() ? nullptr : &found->second;
}

std::string current_collection_name()
{
	return take_obs_string(obs_frontend_get_current_scene_collection());
}

namespace {

void add_listed_collections()
{
	char **names = obs_frontend_get_scene_collections();
	for (char **name = names; name && *name; ++name)
		scene_cache.entry(*name);
	bfree(names);
}

} // namespace

bool scene_item_collect_callback(obs_scene_t *, obs_sceneitem_t *item,
				 void *param)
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
	if (exiting)
		return false;
	if (collection_cleanup_pending)
		return false;

	const std::string current = current_collection_name();
	if (current.empty())
		return false;

	add_listed_collections();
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
		obs_scene_enum_items(scene, scene_item_collect_callback,
				     &found);
		record.video_sources.insert(record.video_sources.end(),
					    found.video_sources.begin(),
					    found.video_sources.end());
		record.audio_sources.insert(record.audio_sources.end(),
					    found.audio_sources.begin(),
					    found.audio_sources.end());
	}
	return true;
}
