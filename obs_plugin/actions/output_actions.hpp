/*
 * Declares handlers that share one signature, so the dispatcher can call them directly or hand
 * them to OBS's UI thread.
 */
#pragma once

#include "action_parameters.hpp"

// No handler returns a result: a call refused over its parameters looks the same to the caller as
// one carried out.
void action_stream_start(const action_parameters &parameters);
void action_stream_stop(const action_parameters &parameters);
void action_stream_toggle(const action_parameters &parameters);
void action_recording_start(const action_parameters &parameters);
void action_recording_stop(const action_parameters &parameters);
void action_recording_toggle(const action_parameters &parameters);
void action_buffer_start(const action_parameters &parameters);
void action_buffer_stop(const action_parameters &parameters);
void action_buffer_toggle(const action_parameters &parameters);
void action_buffer_save(const action_parameters &parameters);
void action_desktop_mute(const action_parameters &parameters);
void action_desktop_unmute(const action_parameters &parameters);
void action_desktop_mute_toggle(const action_parameters &parameters);
void action_mic_mute(const action_parameters &parameters);
void action_mic_unmute(const action_parameters &parameters);
void action_mic_mute_toggle(const action_parameters &parameters);
void action_collection_activate(const action_parameters &parameters);

// When toggle is true `muted` is not used, and channels that differed before the call still differ
// after it.
void set_desktop_audio_muted(bool muted, bool toggle);
void set_mic_audio_muted(bool muted, bool toggle);
