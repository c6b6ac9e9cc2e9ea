#pragma once

#include <obs-frontend-api.h>

void on_frontend_event(enum obs_frontend_event event, void *private_data);
void on_frontend_save(obs_data_t *save_data, bool saving, void *private_data);

// Adds the event callback, then the save callback; removes them in the
// same order.
void install_frontend_hooks();
void remove_frontend_hooks();

// Marks a stretch of module code on OBS's thread that a front-end event may
// interrupt (OBS's SIGINT handler fires EXIT from inside it): an EXIT that
// arrives meanwhile is carried out when the outermost scope ends.
struct hook_scope {
	hook_scope();
	~hook_scope();
	hook_scope(const hook_scope &) = delete;
	hook_scope &operator=(const hook_scope &) = delete;
};

// The GUIDs came after the eight actions with lists went out without them,
// and OBS sends no event for that: a registration pass is handed to OBS's
// UI thread, which keeps the scene cache, without waiting for it.
void queue_parameterized_registration();
