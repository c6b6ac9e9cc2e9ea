#pragma once

// Helpers of the status and front-end hook suites: telling the status
// thread's OBS calls from the test thread's, and its passes and its end.

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "companion_double/companion_double.hpp"
#include "obs_double/obs_double.hpp"
#include "support/budgets.hpp"
#include "support/module_rig.hpp"

namespace hooks_rig {

using namespace std::chrono_literals;

// Every status pass starts by asking whether streaming is active.
inline size_t status_passes()
{
	return obs_double::count_calls("obs_frontend_streaming_active");
}

// The status thread's last step: it has ended once this was called.
inline size_t sampler_destroys()
{
	return obs_double::count_calls("os_cpu_usage_info_destroy");
}

// OBS calls made on one thread, in order.
inline std::vector<std::string> calls_on(std::thread::id thread)
{
	std::vector<std::string> texts;
	for (const auto &record : obs_double::call_records()) {
		if (record.thread == thread)
			texts.push_back(record.text);
	}
	return texts;
}

// Threads of this process that are still running (Linux).
inline size_t threads_in_process()
{
	size_t count = 0;
	for (const auto &entry : std::filesystem::directory_iterator("/proc/self/task")) {
		(void)entry;
		++count;
	}
	return count;
}

// The first status report has reached the companion.
inline bool wait_for_report(const companion_double::companion &companion)
{
	return companion.wait_for_frame(companion_double::path_is(status_path), budget::arrival).has_value();
}

// Runs `work` on this thread; a deadlock fails the test instead of hanging
// it.
inline void within_deadline(const std::function<void()> &work, const char *what)
{
	std::promise<void> done;
	std::thread watchdog([future = done.get_future(), what]() mutable {
		if (future.wait_for(budget::deadlock) != std::future_status::ready) {
			ADD_FAILURE() << what << " never returned: deadlock";
			std::_Exit(1);
		}
	});
	work();
	done.set_value();
	watchdog.join();
}

} // namespace hooks_rig
