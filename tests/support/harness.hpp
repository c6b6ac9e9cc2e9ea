#pragma once

// Small helpers shared by the suites. Every test runs in a process of its
// own (the module's globals and its one client endpoint live once per
// process) and, where the machine allows it, in a network namespace of its
// own, so the companion's fixed port is free for each test.

#include <chrono>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>

#ifdef __linux__
#include <filesystem>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <obs.h>

extern "C" {
bool obs_module_load(void);
void obs_module_post_load(void);
void obs_module_unload(void);
const char *obs_module_name(void);
const char *obs_module_description(void);
void obs_module_set_pointer(obs_module_t *module);
uint32_t obs_module_ver(void);
}

namespace harness {

using namespace std::chrono_literals;

// Polls until the condition holds or the deadline passes.
inline bool wait_until(const std::function<bool()> &condition, std::chrono::milliseconds timeout)
{
	const auto deadline = std::chrono::steady_clock::now() + timeout;
	while (!condition()) {
		if (std::chrono::steady_clock::now() >= deadline)
			return condition();
		std::this_thread::sleep_for(2ms);
	}
	return true;
}

// Milliseconds a call took.
template <typename F> long long elapsed_ms(F &&f)
{
	const auto start = std::chrono::steady_clock::now();
	f();
	return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

#ifdef __linux__
// The kernel's ids of this process's threads.
inline std::set<std::string> thread_ids()
{
	std::set<std::string> ids;
	for (const auto &task : std::filesystem::directory_iterator("/proc/self/task"))
		ids.insert(task.path().filename().string());
	return ids;
}

// Threads of this process, other than the caller and those in `known`,
// that are inside a timed sleep (nanosleep or clock_nanosleep), as the
// kernel reports them: lets a test act while a module thread is known to
// sleep, whatever the timing. (`known` keeps out threads that were there
// before, such as a sanitizer's own.)
inline size_t threads_in_timed_sleep(const std::set<std::string> &known)
{
	const std::string self = std::to_string(syscall(SYS_gettid));
	size_t count = 0;
	for (const std::string &id : thread_ids()) {
		if (id == self || known.count(id))
			continue;
		std::ifstream in("/proc/self/task/" + id + "/syscall");
		long number = -1;
		if (in >> number && (number == SYS_nanosleep || number == SYS_clock_nanosleep))
			++count;
	}
	return count;
}
#endif

} // namespace harness
