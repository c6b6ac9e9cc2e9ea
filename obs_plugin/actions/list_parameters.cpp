/*
 * Builds the JSON list parameters that the parameterised actions are registered with. The
 * functions ending in _of work only on the state they are passed, while the build_ functions feed
 * them from scene_cache and, except for the collection list, from the collection OBS names as
 * current. Source and mixer lists have two levels: each scene in the outer list carries its own
 * inner list of names.
 */
#include "list_parameters.hpp"

#include "vocabulary.hpp"

using json = nlohmann::json;

json list_item(const std::string &name)
{
	// Each inner pair starts with a string, so nlohmann reads the braces as an object rather than
	// an array of arrays.
	return {{"displayName", name}, {"value", name}};
}

json list_parameter(std::string_view parameter_id, std::string_view assignment_key, std::string_view error_key,
		    json selection)
{
	json parameter = json::object();
	parameter["assignmentMessage"] = assignment_key;
	parameter["errorMessage"] = error_key;
	parameter["listSelection"] = std::move(selection);
	parameter["parameterId"] = parameter_id;
	parameter["parameterType"] = "LIST";
	return parameter;
}

namespace {

json scene_list_parameter(json selection)
{
	return list_parameter(param_scene_name, scene_selection_key, scene_invalid_key, std::move(selection));
}

// The current collection's scenes, its entry added when the cache lacks
// it; null when OBS names no current collection.
const scene_map *current_scenes()
{
	const std::string current = current_collection_name();
	// Must come before entry(), which would otherwise add a collection with an empty name to the
	// cache and its order.
	if (current.empty())
		return nullptr;
	// The pointer leads into the cache and holds until that collection is erased; adding others
	// does not move it, as unordered_map keeps its elements in place.
	return &scene_cache.entry(current);
}

template <typename Inner> parameter_list nested_parameters(const scene_map &scenes, Inner inner)
{
	// A scene "A" with sources x and y becomes one item "A" whose "parameters" array holds one
	// list offering x and y. A scene without matching sources is still listed, with an empty inner
	// selection.
	json outer = json::array();
	for (const auto &[name, sources] : scenes) {
		json item = list_item(name);
		item["parameters"] = json::array({inner(sources)});
		outer.push_back(std::move(item));
	}
	return {scene_list_parameter(std::move(outer))};
}

json name_list(const std::vector<std::string> &names)
{
	// Starts as an explicit array so that no names give [] and not null.
	json selection = json::array();
	for (const auto &name : names)
		selection.push_back(list_item(name));
	return selection;
}

} // namespace

parameter_list collection_parameters_of(const std::vector<std::string> &names)
{
	return {list_parameter(param_collection_name, collection_selection_key, collection_invalid_key,
			       name_list(names))};
}

parameter_list scene_parameters_of(const scene_map &scenes)
{
	json selection = json::array();
	for (const auto &entry : scenes)
		selection.push_back(list_item(entry.first));
	return {scene_list_parameter(std::move(selection))};
}

parameter_list source_parameters_of(const scene_map &scenes)
{
	return nested_parameters(scenes, [](const SceneSources &sources) {
		return list_parameter(param_source_name, source_selection_key, source_invalid_key,
				      name_list(sources.video_sources));
	});
}

parameter_list mixer_parameters_of(const scene_map &scenes)
{
	// The cache files a source with both video and audio under video_sources, so such a source is
	// not offered here.
	return nested_parameters(scenes, [](const SceneSources &sources) {
		return list_parameter(param_mixer_name, mixer_selection_key, mixer_invalid_key,
				      name_list(sources.audio_sources));
	});
}

parameter_list build_collection_parameters()
{
	return collection_parameters_of(scene_cache.order);
}

parameter_list build_scene_parameters()
{
	const scene_map *scenes = current_scenes();
	// Without a current collection there is no parameter at all; a collection without scenes still
	// gives one, with an empty selection.
	return scenes ? scene_parameters_of(*scenes) : parameter_list{};
}

parameter_list build_source_parameters()
{
	const scene_map *scenes = current_scenes();
	return scenes ? source_parameters_of(*scenes) : parameter_list{};
}

parameter_list build_mixer_parameters()
{
	const scene_map *scenes = current_scenes();
	return scenes ? mixer_parameters_of(*scenes) : parameter_list{};
}
