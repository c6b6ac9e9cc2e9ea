/*
 * Declares the builders of list parameters, in one set that reads the live cache and one that
 * works from state passed in.
 */
#pragma once

#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "scene_cache.hpp"

using parameter_list = std::vector<nlohmann::json>;

nlohmann::json list_item(const std::string &name);
nlohmann::json list_parameter(std::string_view parameter_id, std::string_view assignment_key,
			      std::string_view error_key, nlohmann::json selection);

// These read scene_cache without taking a lock, so call them on OBS's UI thread, where the cache
// is kept.
parameter_list build_collection_parameters();
parameter_list build_scene_parameters();
parameter_list build_source_parameters();
parameter_list build_mixer_parameters();

// The same lists from a given state, without asking OBS.
parameter_list collection_parameters_of(const std::vector<std::string> &names);
parameter_list scene_parameters_of(const scene_map &scenes);
parameter_list source_parameters_of(const scene_map &scenes);
parameter_list mixer_parameters_of(const scene_map &scenes);
