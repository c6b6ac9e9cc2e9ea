#pragma once

// Small helpers shared by the suites. Every test runs in a process of its
// own (the module's globals and its one client endpoint live once per
// process) and, where the machine allows it, in a network namespace of its
// own, so the companion's fixed port is free for each test.

#include <chrono>
#include <functional>
#include <string>
#include <thread>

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
inline bool wait_until(const std::function<bool()> &condition,
		       std::chrono::milliseconds timeout)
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
	return std::chrono::duration_cast<std::chrono::milliseconds>(
		       std::chrono::steady_clock::now() - start)
		.count();
}

} // namespace harness
