#pragma once

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

struct obs_scene;
struct obs_scene_item;

// Names of one scene's sources, one per placement, in OBS's item order.
struct SceneSources {
	std::vector<std::string> audio_sources;
	std::vector<std::string> video_sources;

	bool operator==(const SceneSources &other) const
	{
		return audio_sources == other.audio_sources && video_sources == other.video_sources;
	}
};

// Scene name to its sources, in byte order of the names.
using scene_map = std::map<std::string, SceneSources>;

// Collection name to its scenes. The order in which collections were first
// seen is kept so the list the companion shows stays stable as it changes.
struct scene_collection_cache {
	std::unordered_map<std::string, scene_map> collections;
	std::vector<std::string> order;

	scene_map &entry(const std::string &collection);
	const scene_map *find(const std::string &collection) const;
	// Drops every collection not named in `keep`.
	void keep_only(const std::vector<std::string> &keep);
};

extern scene_collection_cache scene_cache;

bool refresh_scene_cache();
bool scene_item_collect_callback(obs_scene *scene, obs_scene_item *item, void *param);

// The current scene collection's name; empty when OBS names none.
std::string current_collection_name();
