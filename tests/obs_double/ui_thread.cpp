// The simulated UI thread. OBS runs UI work on its Qt thread; a caller from
// another thread that needs the result blocks until that thread gets to it,
// which is how the module can hang OBS at exit. Tests play the UI thread by
// calling pump_ui() or discard_ui_jobs().

#include "obs_double/model.hpp"

#include <algorithm>

namespace obs_double::detail {

bool is_ui_mode_foreign_thread(const model &m)
{
	return m.ui_thread != std::thread::id() && m.ui_thread != std::this_thread::get_id();
}

namespace {

void drop_job(model &m, const std::shared_ptr<ui_job> &job)
{
	auto &queue = m.ui_queue;
	queue.erase(std::remove(queue.begin(), queue.end(), job), queue.end());
}

void wait_for_job(call &c, const std::shared_ptr<ui_job> &job)
{
	++c.m.blocked;
	ui_changed().notify_all();
	auto finished = [&job] { return job->finished; };
	if (!ui_changed().wait_for(c.lock, c.m.opts.ui_wait_limit, finished)) {
		if (!job->started) {
			drop_job(c.m, job);
			c.error("the UI thread never ran the job");
		} else {
			// Already running: its data lives on the caller's
			// stack.
			ui_changed().wait(c.lock, finished);
		}
	}
	--c.m.blocked;
	ui_changed().notify_all();
}

} // namespace

void run_on_ui(call &c, std::function<void()> fn, bool wait)
{
	if (!is_ui_mode_foreign_thread(c.m)) {
		c.lock.unlock();
		fn();
		return;
	}
	auto job = std::make_shared<ui_job>();
	job->run = std::move(fn);
	c.m.ui_queue.push_back(job);
	ui_changed().notify_all();
	if (wait)
		wait_for_job(c, job);
	c.lock.unlock();
}

} // namespace obs_double::detail

using namespace obs_double::detail;

namespace {

const char *task_type_name(obs_task_type type)
{
	switch (type) {
	case OBS_TASK_UI:
		return "ui";
	case OBS_TASK_GRAPHICS:
		return "graphics";
	case OBS_TASK_AUDIO:
		return "audio";
	case OBS_TASK_DESTROY:
		return "destroy";
	}
	return "?";
}

} // namespace

void obs_queue_task(obs_task_type type, obs_task_t task, void *param, bool wait)
{
	call c(__func__);
	c.log(std::string(task_type_name(type)) + "," + text(wait));
	if (type != OBS_TASK_UI) {
		c.lock.unlock();
		task(param);
		return;
	}
	run_on_ui(
		c, [task, param] { task(param); }, wait);
}

namespace obs_double {

void set_ui_thread(std::thread::id id)
{
	locked l;
	l.m.ui_thread = id;
}

size_t pump_ui()
{
	locked l;
	if (is_ui_mode_foreign_thread(l.m))
		l.m.errors.push_back("pump_ui: called off the UI thread");
	size_t ran = 0;
	while (!l.m.ui_queue.empty()) {
		std::shared_ptr<ui_job> job = l.m.ui_queue.front();
		l.m.ui_queue.pop_front();
		job->started = true;
		l.lock.unlock();
		job->run();
		l.lock.lock();
		job->finished = true;
		++ran;
		ui_changed().notify_all();
	}
	return ran;
}

size_t discard_ui_jobs()
{
	locked l;
	size_t dropped = l.m.ui_queue.size();
	for (auto &job : l.m.ui_queue)
		job->finished = true;
	l.m.ui_queue.clear();
	ui_changed().notify_all();
	return dropped;
}

size_t ui_jobs_pending()
{
	locked l;
	return l.m.ui_queue.size();
}

size_t blocked_callers()
{
	locked l;
	return l.m.blocked;
}

bool wait_for_blocked_callers(size_t count, std::chrono::milliseconds timeout)
{
	locked l;
	return ui_changed().wait_for(l.lock, timeout, [&] { return l.m.blocked >= count; });
}

bool wait_for_ui_jobs(size_t count, std::chrono::milliseconds timeout)
{
	locked l;
	return ui_changed().wait_for(l.lock, timeout, [&] { return l.m.ui_queue.size() >= count; });
}

} // namespace obs_double
