#include "ui_thread.hpp"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include <obs.h>

#include "companion/client_thread_control.hpp"
#include "guarded.hpp"
#include "module_state.hpp"

namespace {

// One action handed to the UI thread. It owns a copy of its parameters:
// the caller may stop waiting before OBS gets to it.
struct ui_job {
	void (*handler)(const action_parameters &);
	action_parameters parameters;
	bool done = false; // guarded by ui_mutex
};

// Taken alone, never together with another module lock, and never held
// while a handler runs.
std::mutex ui_mutex;
std::condition_variable ui_cv;
// Jobs OBS has been handed and not yet run. A job whose caller has let go
// stays here, so that OBS running it late finds it alive.
std::map<const ui_job *, std::shared_ptr<ui_job>> queued_jobs;

bool skip_now()
{
	return exit_begun() || scenes_going_away();
}

void run_job_now(void *param)
{
	std::shared_ptr<ui_job> job;
	bool released = false;
	{
		std::lock_guard<std::mutex> lock(ui_mutex);
		const auto found = queued_jobs.find(static_cast<ui_job *>(param));
		if (found == queued_jobs.end())
			return;
		job = std::move(found->second);
		queued_jobs.erase(found);
		released = ui_waits_are_released();
	}
	if (!released && !skip_now())
		guarded([&job] { job->handler(job->parameters); });
	{
		std::lock_guard<std::mutex> lock(ui_mutex);
		job->done = true;
	}
	ui_cv.notify_all();
}

// OBS's UI task: nothing may unwind into its event loop.
void run_job(void *param)
{
	guarded([param] { run_job_now(param); });
}

} // namespace

void run_on_ui_thread(void (*handler)(const action_parameters &), const action_parameters &parameters)
{
	auto job = std::make_shared<ui_job>();
	job->handler = handler;
	job->parameters = parameters;
	{
		std::lock_guard<std::mutex> lock(ui_mutex);
		if (ui_waits_are_released())
			return;
		queued_jobs.emplace(job.get(), job);
	}
	// Not OBS's own wait: that one cannot be cut short when OBS's UI
	// thread turns to its exit instead.
	obs_queue_task(OBS_TASK_UI, run_job, job.get(), false);

	std::unique_lock<std::mutex> lock(ui_mutex);
	ui_cv.wait(lock, [&job] { return job->done || ui_waits_are_released(); });
	if (!job->done) {
		// OBS may still run the job after the module was unloaded.
		lock.unlock();
		keep_module_mapped();
	}
}

void release_ui_waits()
{
	{
		std::lock_guard<std::mutex> lock(ui_mutex);
		ui_waits_released = true;
	}
	ui_cv.notify_all();
}

void allow_ui_waits()
{
	std::lock_guard<std::mutex> lock(ui_mutex);
	ui_waits_released = false;
}
