/*
 * Switches the current scene and changes the visibility or mute state of sources placed in a named
 * scene. The source and mixer handlers copy out their two parameters and pass them to one shared
 * search, which takes the first scene of that name and has OBS run a callback on its items. A
 * SceneItemRequest carries the wanted name and state to that callback. Names that match nothing
 * leave OBS unchanged. The front-end's scene list is read here, so the handlers belong on OBS's UI
 * thread.
 */
#include "scene_actions.hpp"

#include <algorithm>

#include <obs-frontend-api.h>
#include <obs.h>

#include "obs_names.hpp"
#include "vocabulary.hpp"

namespace {

using item_callback = bool (*)(obs_scene_t *, obs_sceneitem_t *, void *);

// Copies the values of exactly the given keys, or says no.
bool read_two(const action_parameters &parameters, std::string_view first_key, std::string_view second_key,
	      std::string &first, std::string &second)
{
	// Two entries with both keys found leave no room for an unknown key, provided the two keys
	// differ.
	if (parameters.size() != 2)
		return false;
	const auto a = parameters.find(std::string(first_key));
	const auto b = parameters.find(std::string(second_key));
	if (a == parameters.end() || b == parameters.end())
		return false;
	// Written only after both lookups succeed, so a refusal leaves the outputs untouched.
	first = a->second;
	second = b->second;
	return true;
}

void enumerate_first_scene(const std::string &scene_name, const std::string &source_name, bool target_state,
			   bool toggle, item_callback callback)
{
	scene_list scenes;
	for (obs_source_t *source : scenes) {
		if (!source || source_name_of(source) != scene_name)
			continue;
		obs_scene_t *scene = obs_scene_from_source(source);
		if (!scene)
			continue;
		// Can live on the stack because obs_scene_enum_items makes its callbacks before it
		// returns. A new request per enumeration also means toggled_sources starts empty.
		SceneItemRequest request{source_name, target_state, toggle, {}};
		obs_scene_enum_items(scene, callback, &request);
		// A later scene of the same name is left alone, even when the first one does not contain
		// the source.
		break;
	}
}

} // namespace

// Visibility belongs to the placement, so no source is remembered here: one placed twice, once
// shown and once hidden, comes out of a toggle hidden and shown.
bool scene_item_visibility_callback(obs_scene_t *, obs_sceneitem_t *item, void *param)
{
	const auto *request = static_cast<const SceneItemRequest *>(param);
	obs_source_t *source = obs_sceneitem_get_source(item);
	if (source_name_of(source) == request->match_name) {
		const bool state = request->toggle ? !obs_sceneitem_visible(item) : request->target_state;
		obs_sceneitem_set_visible(item, state);
	}
	// True keeps the enumeration going, so that further placements of the same source are reached.
	return true;
}

bool scene_item_mute_callback(obs_scene_t *, obs_sceneitem_t *item, void *param)
{
	auto *request = static_cast<SceneItemRequest *>(param);
	obs_source_t *source = obs_sceneitem_get_source(item);
	if (source_name_of(source) != request->match_name)
		return true;
	// Setting a fixed state again changes nothing, so repeated placements matter only for a
	// toggle.
	if (!request->toggle) {
		obs_source_set_muted(source, request->target_state);
		return true;
	}
	auto &toggled = request->toggled_sources;
	// Without this check a source placed twice would go from unmuted to muted and back, and the
	// toggle would have no effect.
	if (std::find(toggled.begin(), toggled.end(), source) != toggled.end())
		return true;
	toggled.push_back(source);
	obs_source_set_muted(source, !obs_source_muted(source));
	return true;
}

void set_scene_source_visible(const std::string &scene_name, const std::string &source_name, bool target_state,
			      bool toggle)
{
	enumerate_first_scene(scene_name, source_name, target_state, toggle, scene_item_visibility_callback);
}

void set_scene_mixer_muted(const std::string &scene_name, const std::string &source_name, bool target_state,
			   bool toggle)
{
	enumerate_first_scene(scene_name, source_name, target_state, toggle, scene_item_mute_callback);
}

void action_scene_activate(const action_parameters &parameters)
{
	if (parameters.size() != 1)
		return;
	const auto entry = parameters.find(std::string(param_scene_name));
	if (entry == parameters.end())
		return;
	const std::string &wanted = entry->second;

	scene_list scenes;
	for (obs_source_t *source : scenes) {
		// The whole name must match, case included; the first match ends the search.
		if (source && source_name_of(source) == wanted) {
			obs_frontend_set_current_scene(source);
			break;
		}
	}
}

void action_source_activate(const action_parameters &parameters)
{
	std::string scene, source;
	if (read_two(parameters, param_scene_name, param_source_name, scene, source))
		set_scene_source_visible(scene, source, true, false);
}

void action_source_deactivate(const action_parameters &parameters)
{
	std::string scene, source;
	if (read_two(parameters, param_scene_name, param_source_name, scene, source))
		set_scene_source_visible(scene, source, false, false);
}

void action_source_toggle(const action_parameters &parameters)
{
	std::string scene, source;
	// The first flag is not read when the second asks for a toggle.
	if (read_two(parameters, param_scene_name, param_source_name, scene, source))
		set_scene_source_visible(scene, source, true, true);
}

void action_mixer_mute(const action_parameters &parameters)
{
	std::string scene, source;
	// The second value arrives under the mixer key, not the source key, though it too is matched
	// against source names.
	if (read_two(parameters, param_scene_name, param_mixer_name, scene, source))
		set_scene_mixer_muted(scene, source, true, false);
}

void action_mixer_unmute(const action_parameters &parameters)
{
	std::string scene, source;
	if (read_two(parameters, param_scene_name, param_mixer_name, scene, source))
		set_scene_mixer_muted(scene, source, false, false);
}

void action_mixer_mute_toggle(const action_parameters &parameters)
{
	std::string scene, source;
	if (read_two(parameters, param_scene_name, param_mixer_name, scene, source))
		set_scene_mixer_muted(scene, source, true, true);
}
