#include "ui_thread.hpp"

#include <obs.h>

#include "module_state.hpp"

namespace {

struct ui_job {
	void (*handler)(const action_parameters &);
	const action_parameters *parameters;
};

void run_job(void *param)
{
	const auto *job = static_cast<const ui_job *>(param);
	if (exiting || frontend_shutting_down || collection_changing)
		return;
	try {
		job->handler(*job->parameters);
	} catch (...) {
		// Nothing may unwind into OBS's event loop.
	}
}

} // namespace

void run_on_ui_thread(void (*handler)(const action_parameters &),
		      const action_parameters &parameters)
{
	ui_job job{handler, &parameters};
	obs_queue_task(OBS_TASK_UI, run_job, &job, true);
}
