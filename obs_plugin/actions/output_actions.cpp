/*
 * Starts, stops and toggles OBS's stream, recording and replay buffer, mutes ranges of its output
 * channels and switches the scene collection. Each action handler checks its parameters first: all
 * but the collection switch want an empty map, and a call that fails the check does nothing. The
 * output handlers then go through three helpers that work on a set of OBS front-end functions, and
 * the mute handlers through one loop over channels.
 */
#include "output_actions.hpp"

#include <string>

#include <obs-frontend-api.h>
#include <obs.h>
#include <obs.hpp>

#include "vocabulary.hpp"

namespace {

// One output as its three front-end calls, so that the start, stop and toggle logic is written
// once for all three outputs.
struct output_control {
	bool (*active)();
	void (*start)();
	void (*stop)();
};

const output_control streaming{obs_frontend_streaming_active, obs_frontend_streaming_start,
			       obs_frontend_streaming_stop};
const output_control recording{obs_frontend_recording_active, obs_frontend_recording_start,
			       obs_frontend_recording_stop};
const output_control replay_buffer{obs_frontend_replay_buffer_active, obs_frontend_replay_buffer_start,
				   obs_frontend_replay_buffer_stop};

void start_output(const output_control &output)
{
	// Asks OBS for the present state instead of keeping a copy, so an output started or stopped
	// from OBS itself is seen correctly.
	if (!output.active())
		output.start();
}

void stop_output(const output_control &output)
{
	if (output.active())
		output.stop();
}

void toggle_output(const output_control &output)
{
	if (output.active())
		output.stop();
	else
		output.start();
}

// Both ends of the range are included. With toggle set, `muted` is ignored and each channel flips
// from its own state: if channel 1 is muted and channel 2 is not, they end up unmuted and muted.
void set_channels_muted(uint32_t first, uint32_t last, bool muted, bool toggle)
{
	for (uint32_t channel = first; channel <= last; ++channel) {
		// Wrapped only once it is there: an empty channel costs no
		// release call.
		obs_source_t *found = obs_get_output_source(channel);
		if (!found)
			continue;
		// The lookup returned a new reference, which the wrapper releases at the end of each
		// round.
		const OBSSourceAutoRelease source = found;
		const bool state = toggle ? !obs_source_muted(source) : muted;
		obs_source_set_muted(source, state);
	}
}

} // namespace

void action_stream_start(const action_parameters &parameters)
{
	if (parameters.empty())
		start_output(streaming);
}

void action_stream_stop(const action_parameters &parameters)
{
	if (parameters.empty())
		stop_output(streaming);
}

void action_stream_toggle(const action_parameters &parameters)
{
	if (parameters.empty())
		toggle_output(streaming);
}

void action_recording_start(const action_parameters &parameters)
{
	if (parameters.empty())
		start_output(recording);
}

void action_recording_stop(const action_parameters &parameters)
{
	if (parameters.empty())
		stop_output(recording);
}

void action_recording_toggle(const action_parameters &parameters)
{
	if (parameters.empty())
		toggle_output(recording);
}

void action_buffer_start(const action_parameters &parameters)
{
	if (parameters.empty())
		start_output(replay_buffer);
}

void action_buffer_stop(const action_parameters &parameters)
{
	if (parameters.empty())
		stop_output(replay_buffer);
}

void action_buffer_toggle(const action_parameters &parameters)
{
	if (parameters.empty())
		toggle_output(replay_buffer);
}

void action_buffer_save(const action_parameters &parameters)
{
	if (parameters.empty())
		obs_frontend_replay_buffer_save();
}

void set_desktop_audio_muted(bool muted, bool toggle)
{
	set_channels_muted(1, 2, muted, toggle);
}

void set_mic_audio_muted(bool muted, bool toggle)
{
	// Channels 3, 4 and 5; the range does not overlap the one above, so the two groups can be
	// muted independently.
	set_channels_muted(3, 5, muted, toggle);
}

void action_desktop_mute(const action_parameters &parameters)
{
	if (parameters.empty())
		set_desktop_audio_muted(true, false);
}

void action_desktop_unmute(const action_parameters &parameters)
{
	if (parameters.empty())
		set_desktop_audio_muted(false, false);
}

void action_desktop_mute_toggle(const action_parameters &parameters)
{
	// With toggle true the first argument has no effect.
	if (parameters.empty())
		set_desktop_audio_muted(true, true);
}

void action_mic_mute(const action_parameters &parameters)
{
	if (parameters.empty())
		set_mic_audio_muted(true, false);
}

void action_mic_unmute(const action_parameters &parameters)
{
	if (parameters.empty())
		set_mic_audio_muted(false, false);
}

void action_mic_mute_toggle(const action_parameters &parameters)
{
	if (parameters.empty())
		set_mic_audio_muted(true, true);
}

void action_collection_activate(const action_parameters &parameters)
{
	// An extra parameter refuses the call instead of being ignored; with the lookup below, only a
	// map holding just the collection key passes.
	if (parameters.size() != 1)
		return;
	const auto entry = parameters.find(std::string(param_collection_name));
	if (entry == parameters.end())
		return;
	obs_frontend_set_current_scene_collection(entry->second.c_str());
}
