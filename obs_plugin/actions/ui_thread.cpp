#include "ui_thread.hpp"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include <obs.h>

#include "companion/client_thread_control.hpp"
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
bool waits_released = false;
// Jobs OBS has been handed and not yet run. A job whose caller has let go
// stays here, so that OBS running it late finds it alive.
std::map<const ui_job *, std::shared_ptr<ui_job>> queued_jobs;

bool skip_now()
{
	return exiting || frontend_shutting_down || collection_changing;
}

void run_job(void *param)
{
	std::shared_ptr<ui_job> job;
	bool released = false;
	{
		std::lock_guard<std::mutex> lock(ui_mutex);
		const auto found =
			queued_jobs.find(static_cast<ui_job *>(param));
		if (found == queued_jobs.end())
			return;
		job = std::move(found->second);
		queued_jobs.erase(found);
		released = waits_released;
	}
	if (!released && !skip_now()) {
		try {
			job->handler(job->parameters);
		} catch (...) {
			// Nothing may unwind into OBS's event loop.
		}
	}
	{
		std::lock_guard<std::mutex> lock(ui_mutex);
		job->done = true;
	}
	ui_cv.notify_all();
}

} // namespace

void run_on_ui_thread(void (*handler)(const action_parameters &),
		      const action_parameters &parameters)
{
	auto job = std::make_shared<ui_job>();
	job->handler = handler;
	job->parameters = parameters;
	{
		std::lock_guard<std::mutex> lock(ui_mutex);
		if (waits_released)
			return;
		queued_jobs.emplace(job.get(), job);
	}
	// Not OBS's own wait: that one cannot be cut short when OBS's UI
	// thread turns to its exit instead.
	obs_queue_task(OBS_TASK_UI, run_job, job.get(), false);

	std::unique_lock<std::mutex> lock(ui_mutex);
	ui_cv.wait(lock, [&job] { return job->done || waits_released; });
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
		waits_released = true;
	}
	ui_cv.notify_all();
}

void allow_ui_waits()
{
	std::lock_guard<std::mutex> lock(ui_mutex);
	waits_released = false;
}
