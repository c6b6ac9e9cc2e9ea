#include "client_thread_control.hpp"

#include <condition_variable>
#include <mutex>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "module_state.hpp"

std::chrono::milliseconds client_join_timeout{3000};

namespace {

// Taken alone, never together with another module lock.
std::mutex control_mutex;
std::condition_variable done_cv;
bool thread_done = true;
bool invocation_running = false;
// Set once the stop at EXIT has left the join to the next stop.
bool join_deferred = false;
// The connection has ended, or there was none open to close.
bool link_closed = false;

} // namespace

void keep_module_mapped()
{
#ifdef _WIN32
	HMODULE self = nullptr;
	GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
			   reinterpret_cast<LPCWSTR>(&keep_module_mapped), &self);
#else
	Dl_info info{};
	if (dladdr(reinterpret_cast<void *>(&keep_module_mapped), &info) && info.dli_fname)
		dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
#endif
}

void mark_client_thread_started()
{
	std::lock_guard<std::mutex> lock(control_mutex);
	thread_done = false;
}

void mark_client_thread_finished()
{
	// Notified under the lock: whoever sees thread_done set knows that a
	// thread let go touches none of this state any more.
	std::lock_guard<std::mutex> lock(control_mutex);
	thread_done = true;
	done_cv.notify_all();
}

bool begin_invocation()
{
	std::lock_guard<std::mutex> lock(control_mutex);
	if (exit_begun())
		return false;
	invocation_running = true;
	return true;
}

void end_invocation()
{
	{
		std::lock_guard<std::mutex> lock(control_mutex);
		invocation_running = false;
	}
	done_cv.notify_all();
}

void mark_link_closed()
{
	{
		std::lock_guard<std::mutex> lock(control_mutex);
		link_closed = true;
	}
	done_cv.notify_all();
}

bool await_link_closed(std::chrono::steady_clock::time_point deadline)
{
	std::unique_lock<std::mutex> lock(control_mutex);
	return done_cv.wait_until(lock, deadline, [] { return link_closed || thread_done; });
}

client_thread_wait await_client_thread()
{
	std::unique_lock<std::mutex> lock(control_mutex);
	// Only the stop at EXIT, on the UI thread the invocation may wait for,
	// skips the join; the next stop (the unload) must wait or let go, or
	// the thread would outlive the module.
	if (exit_begun() && invocation_running && !thread_done && !join_deferred) {
		join_deferred = true;
		return client_thread_wait::deferred;
	}
	const bool done = done_cv.wait_for(lock, client_join_timeout, [] { return thread_done; });
	return done ? client_thread_wait::finished : client_thread_wait::abandoned;
}

void abandon_client_thread(std::unique_ptr<std::thread> thread)
{
	if (!thread)
		return;
	keep_module_mapped();
	thread->detach();
}
