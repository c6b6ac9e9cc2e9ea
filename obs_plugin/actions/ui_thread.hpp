#pragma once

// Runs a front-end call on OBS's UI thread and waits for it. Switching a
// scene or a scene collection from another thread either blocks on the UI
// thread anyway or touches its widgets directly; on the UI thread the call
// can also see that OBS has begun to exit and skip the switch.
void run_on_ui_thread(void (*task)(void *), void *param);
