#pragma once

#include "action_parameters.hpp"

// The actions that read the front-end's scene list or switch a scene or a
// scene collection touch OBS's widgets, which only OBS's UI thread may do:
// from any other thread the scene list is read while the UI thread changes
// it, and a collection switch runs its whole change, events included, on
// the caller's thread. Such an action is handed to the UI thread, and the
// caller waits for it. Once OBS has begun to shut down, or while it
// switches the scene collection, the UI thread skips it: the scenes it
// would name are going away.
void run_on_ui_thread(void (*handler)(const action_parameters &), const action_parameters &parameters);

// Once OBS's exit or the client's stop has begun, the UI thread is busy
// with that and may never get to a handed-over action: every caller
// waiting for one returns at once, new ones do not wait, and a job OBS
// runs late does nothing. Load allows waits again.
void release_ui_waits();
void allow_ui_waits();
