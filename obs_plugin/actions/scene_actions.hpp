#pragma once

#include <string>
#include <vector>

#include "action_parameters.hpp"

struct obs_scene;
struct obs_scene_item;
struct obs_source;

// What an item callback needs for one enumeration of a scene's items.
struct SceneItemRequest {
	std::string match_name;
	bool target_state = false;
	bool toggle = false;
	// Mute belongs to the source: a toggle flips each source once, however
	// often it is placed in the scene.
	std::vector<const obs_source *> toggled_sources;
};

void action_scene_activate(const action_parameters &parameters);
void action_source_activate(const action_parameters &parameters);
void action_source_deactivate(const action_parameters &parameters);
void action_source_toggle(const action_parameters &parameters);
void action_mixer_mute(const action_parameters &parameters);
void action_mixer_unmute(const action_parameters &parameters);
void action_mixer_mute_toggle(const action_parameters &parameters);

void set_scene_source_visible(const std::string &scene_name, const std::string &source_name, bool target_state,
			      bool toggle);
void set_scene_mixer_muted(const std::string &scene_name, const std::string &source_name, bool target_state,
			   bool toggle);

bool scene_item_visibility_callback(obs_scene *scene, obs_scene_item *item, void *param);
bool scene_item_mute_callback(obs_scene *scene, obs_scene_item *item, void *param);
