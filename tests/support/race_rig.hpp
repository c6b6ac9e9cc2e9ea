#pragma once

// Shared by the stress and race suites: a stand-in for OBS's own thread that
// runs each module step under a deadline, helper threads that must finish in
// time, the process's memory figures, and the end-of-run checks.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "module_state.hpp"
#include "obs_double/obs_double.hpp"
#include "support/obs_checks.hpp"
#include "support/budgets.hpp"
#include "support/harness.hpp"
#include "support/module_rig.hpp"

namespace race_rig {

using namespace std::chrono_literals;
using millis = std::chrono::milliseconds;

// A step that does not finish in time is a deadlock: report it and end the
// process at once, so that the test fails instead of hanging.
[[noreturn]] inline void deadlock(const std::string &step, millis limit)
{
	std::fprintf(stderr, "DEADLOCK: '%s' did not finish within %lld ms\n", step.c_str(),
		     static_cast<long long>(limit.count()));
	std::fflush(stderr);
	std::_Exit(97);
}

inline void await_future(std::future<void> &done, const std::string &step, millis limit)
{
	if (done.wait_for(limit) != std::future_status::ready)
		deadlock(step, limit);
	done.get();
}

// OBS's thread: every entry point and event runs here, one step at a time,
// while the test thread watches the clock. It can also be made the double's
// UI thread.
class obs_thread {
public:
	obs_thread() : worker_([this] { loop(); }) {}
	~obs_thread() { stop(); }
	obs_thread(const obs_thread &) = delete;
	obs_thread &operator=(const obs_thread &) = delete;

	std::thread::id id() const { return worker_.get_id(); }

	void run(const std::string &step, std::function<void()> fn, millis limit = budget::step)
	{
		std::packaged_task<void()> task(std::move(fn));
		std::future<void> done = task.get_future();
		{
			std::lock_guard<std::mutex> lock(mutex_);
			queue_.push_back(std::move(task));
		}
		cv_.notify_one();
		await_future(done, step, limit);
	}

	void stop()
	{
		{
			std::lock_guard<std::mutex> lock(mutex_);
			stopping_ = true;
		}
		cv_.notify_one();
		if (worker_.joinable())
			worker_.join();
	}

private:
	void loop()
	{
		for (;;) {
			std::packaged_task<void()> task;
			{
				std::unique_lock<std::mutex> lock(mutex_);
				cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
				if (queue_.empty())
					return;
				task = std::move(queue_.front());
				queue_.pop_front();
			}
			task();
		}
	}

	std::mutex mutex_;
	std::condition_variable cv_;
	std::deque<std::packaged_task<void()>> queue_;
	bool stopping_ = false;
	std::thread worker_;
};

// A thread of the test (a hostile companion, a timer) that must be done by
// a deadline.
class helper {
public:
	explicit helper(std::function<void()> fn)
	{
		std::packaged_task<void()> task(std::move(fn));
		done_ = task.get_future();
		thread_ = std::thread(std::move(task));
	}
	~helper()
	{
		if (thread_.joinable())
			finish("helper");
	}
	helper(const helper &) = delete;
	helper &operator=(const helper &) = delete;

	void finish(const std::string &step, millis limit = budget::step)
	{
		await_future(done_, step, limit);
		thread_.join();
	}

private:
	std::future<void> done_;
	std::thread thread_;
};

// Kilobytes from /proc/self/status ("VmRSS", "VmHWM"); 0 when unreadable.
inline long proc_status_kb(const std::string &key)
{
	std::ifstream in("/proc/self/status");
	std::string line;
	while (std::getline(in, line)) {
		if (line.compare(0, key.size() + 1, key + ":") == 0)
			return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
	}
	return 0;
}

inline bool status_thread_flag()
{
	std::lock_guard<std::mutex> lock(status_mutex);
	return status_thread_running;
}

// After the unload: no thread of the module left to join, nothing of OBS
// still held, no misuse seen by the double.
inline void expect_clean_end()
{
	EXPECT_FALSE(module_rig::client_thread_held());
	EXPECT_FALSE(status_thread_flag());
	const guid_pair guids = copy_guids();
	EXPECT_TRUE(guids.integration.empty());
	EXPECT_TRUE(guids.instance.empty());
	harness::expect_obs_clean();
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool sanitized = true;
#else
inline constexpr bool sanitized = false;
#endif
#else
inline constexpr bool sanitized = false;
#endif

} // namespace race_rig
