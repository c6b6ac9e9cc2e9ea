#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "action_parameters.hpp"

// Action ids, compared byte for byte with what the companion sends.
inline constexpr std::string_view action_id_stream_start = "obs_stream_start";
inline constexpr std::string_view action_id_stream_stop = "obs_stream_stop";
inline constexpr std::string_view action_id_stream_toggle = "obs_stream_toggle";
inline constexpr std::string_view action_id_recording_start = "obs_recording_start";
inline constexpr std::string_view action_id_recording_stop = "obs_recording_stop";
inline constexpr std::string_view action_id_recording_toggle = "obs_recording_toggle";
inline constexpr std::string_view action_id_buffer_start = "obs_buffer_start";
inline constexpr std::string_view action_id_buffer_stop = "obs_buffer_stop";
inline constexpr std::string_view action_id_buffer_toggle = "obs_buffer_toggle";
inline constexpr std::string_view action_id_buffer_save = "obs_buffer_save";
inline constexpr std::string_view action_id_desktop_mute = "obs_desktop_mute";
inline constexpr std::string_view action_id_desktop_unmute = "obs_desktop_unmute";
inline constexpr std::string_view action_id_desktop_mute_toggle = "obs_desktop_mute_toggle";
inline constexpr std::string_view action_id_mic_mute = "obs_mic_mute";
inline constexpr std::string_view action_id_mic_unmute = "obs_mic_unmute";
inline constexpr std::string_view action_id_mic_mute_toggle = "obs_mic_mute_toggle";
inline constexpr std::string_view action_id_collection_activate = "obs_collection_activate";
inline constexpr std::string_view action_id_scene_activate = "obs_scene_activate";
inline constexpr std::string_view action_id_source_activate = "obs_source_activate";
inline constexpr std::string_view action_id_source_deactivate = "obs_source_deactivate";
inline constexpr std::string_view action_id_source_toggle = "obs_source_toggle";
inline constexpr std::string_view action_id_mixer_mute = "obs_mixer_mute";
inline constexpr std::string_view action_id_mixer_unmute = "obs_mixer_unmute";
inline constexpr std::string_view action_id_mixer_mute_toggle = "obs_mixer_mute_toggle";

// Parameter ids: the "parameterId" of a list and the key a handler reads.
inline constexpr std::string_view param_collection_name = "collection_name";
inline constexpr std::string_view param_scene_name = "scene_name";
inline constexpr std::string_view param_source_name = "source_name";
inline constexpr std::string_view param_mixer_name = "mixer_name";

inline constexpr std::string_view collection_selection_key = "APPLET_OBS_COLLECTION_SELECTION";
inline constexpr std::string_view collection_invalid_key = "APPLET_OBS_COLLECTION_INVALID";
inline constexpr std::string_view scene_selection_key = "APPLET_OBS_SCENE_SELECTION";
inline constexpr std::string_view scene_invalid_key = "APPLET_OBS_SCENE_INVALID";
inline constexpr std::string_view source_selection_key = "APPLET_OBS_SOURCE_SELECTION";
inline constexpr std::string_view source_invalid_key = "APPLET_OBS_SOURCE_INVALID";
inline constexpr std::string_view mixer_selection_key = "APPLET_OBS_MIXER_SELECTION";
inline constexpr std::string_view mixer_invalid_key = "APPLET_OBS_MIXER_INVALID";

using action_handler = void (*)(const action_parameters &);

struct action_spec {
	std::string_view id;
	std::string_view display_key;
	action_handler handler;
	// The exact parameters it takes; unused slots are empty.
	std::array<std::string_view, 2> parameter_ids;

	constexpr std::size_t parameter_count() const { return !parameter_ids[0].empty() + !parameter_ids[1].empty(); }
	// The actions with list parameters read or switch OBS's scenes, which
	// only OBS's UI thread may do.
	constexpr bool on_ui_thread() const { return parameter_count() > 0; }
};

inline constexpr std::size_t plain_action_count = 16;
inline constexpr std::size_t action_count = 24;

// One table, in dispatch and registration order: rows 0 to 15 are the
// plain actions, 16 to 23 those with list parameters.
extern const std::array<action_spec, action_count> action_table;

// Exactly the action's parameters, no more, none missing.
bool accepts_parameters(const action_spec &action, const action_parameters &parameters);
