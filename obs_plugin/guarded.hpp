#pragma once

// Wherever OBS or a thread calls into the module (entry points, front-end
// callbacks, thread bodies, WebSocket handlers, UI tasks): one step that
// fails, whatever it throws, ends only that step, and nothing unwinds into
// OBS, the I/O library or a thread's start.
template <typename Step> void guarded(Step &&step) noexcept
{
	try {
		step();
	} catch (...) {
	}
}
