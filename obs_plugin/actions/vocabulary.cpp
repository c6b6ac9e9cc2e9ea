/*
 * Ties each action id to its display key, its handler and the parameter ids it takes, one row per
 * action. accepts_parameters holds a set of parameters against the ids in a row. Those ids also
 * decide the row's parameter_count() and on_ui_thread(), so giving a row parameters changes more
 * than the check.
 */
#include "vocabulary.hpp"

#include "output_actions.hpp"
#include "scene_actions.hpp"

namespace {

// The parameter ids of the actions that take some, by what they act on.
using parameter_ids = std::array<std::string_view, 2>;
// The filled slot comes first: accepts_parameters reads just the first parameter_count() slots, so
// with the name in the second slot the count would be 1 and the empty slot would be looked up.
constexpr parameter_ids collection = {param_collection_name, {}};
constexpr parameter_ids scene = {param_scene_name, {}};
constexpr parameter_ids scene_source = {param_scene_name, param_source_name};
constexpr parameter_ids scene_mixer = {param_scene_name, param_mixer_name};

} // namespace

// A row too many does not compile, but one too few does: the last row would then have an empty id
// and a null handler.
const std::array<action_spec, action_count> action_table = {{
	{action_id_stream_start, "APPLET_OBS_START_STREAM", action_stream_start, {}},
	{action_id_stream_stop, "APPLET_OBS_STOP_STREAM", action_stream_stop, {}},
	{action_id_stream_toggle, "APPLET_OBS_TOGGLE_STREAM", action_stream_toggle, {}},
	{action_id_recording_start, "APPLET_OBS_START_RECORDING", action_recording_start, {}},
	{action_id_recording_stop, "APPLET_OBS_STOP_RECORDING", action_recording_stop, {}},
	{action_id_recording_toggle, "APPLET_OBS_TOGGLE_RECORDING", action_recording_toggle, {}},
	{action_id_buffer_start, "APPLET_OBS_START_BUFFER", action_buffer_start, {}},
	{action_id_buffer_stop, "APPLET_OBS_STOP_BUFFER", action_buffer_stop, {}},
	{action_id_buffer_toggle, "APPLET_OBS_TOGGLE_BUFFER", action_buffer_toggle, {}},
	{action_id_buffer_save, "APPLET_OBS_SAVE_BUFFER", action_buffer_save, {}},
	{action_id_desktop_mute, "APPLET_OBS_DESKTOP_MUTE", action_desktop_mute, {}},
	{action_id_desktop_unmute, "APPLET_OBS_DESKTOP_UNMUTE", action_desktop_unmute, {}},
	{action_id_desktop_mute_toggle, "APPLET_OBS_DESKTOP_MUTE_TOGGLE", action_desktop_mute_toggle, {}},
	{action_id_mic_mute, "APPLET_OBS_MIC_MUTE", action_mic_mute, {}},
	{action_id_mic_unmute, "APPLET_OBS_MIC_UNMUTE", action_mic_unmute, {}},
	{action_id_mic_mute_toggle, "APPLET_OBS_MIC_MUTE_TOGGLE", action_mic_mute_toggle, {}},
	{action_id_collection_activate, "APPLET_OBS_COLLECTION_ACTIVATE", action_collection_activate, collection},
	{action_id_scene_activate, "APPLET_OBS_SCENE_ACTIVATE", action_scene_activate, scene},
	{action_id_source_activate, "APPLET_OBS_SOURCE_ACTIVATE", action_source_activate, scene_source},
	{action_id_source_deactivate, "APPLET_OBS_SOURCE_DEACTIVATE", action_source_deactivate, scene_source},
	{action_id_source_toggle, "APPLET_OBS_SOURCE_TOGGLE", action_source_toggle, scene_source},
	{action_id_mixer_mute, "APPLET_OBS_MIXER_MUTE", action_mixer_mute, scene_mixer},
	{action_id_mixer_unmute, "APPLET_OBS_MIXER_UNMUTE", action_mixer_unmute, scene_mixer},
	{action_id_mixer_mute_toggle, "APPLET_OBS_MIXER_MUTE_TOGGLE", action_mixer_mute_toggle, scene_mixer},
}};

bool accepts_parameters(const action_spec &action, const action_parameters &parameters)
{
	// With the sizes equal, finding every id below also rules out extras. For scene_source,
	// scene_name alone fails here, while scene_name with mixer_name passes here and fails in the
	// loop. A plain action has count 0 and accepts only an empty set.
	if (parameters.size() != action.parameter_count())
		return false;
	for (std::size_t i = 0; i < action.parameter_count(); ++i)
		if (!parameters.count(std::string(action.parameter_ids[i])))
			return false;
	return true;
}
