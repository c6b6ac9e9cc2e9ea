#pragma once

// Helpers of the status and front-end hook suites: loading the module
// against the companion stand-in, reading the message counter and telling
// the status thread's OBS calls from the test thread's.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "companion/sending.hpp"
#include "companion_double/companion_double.hpp"
#include "companion/connection.hpp"
#include "module_state.hpp"
#include "obs_double/obs_double.hpp"
#include "support/harness.hpp"

namespace hooks_rig {

using namespace std::chrono_literals;

constexpr char status_path[] = "/api/v1/integration/obs/status";
constexpr char actions_path[] = "/api/v1/actions/register";
constexpr char register_path[] = "/api/v1/integration/register";
constexpr char subscribe_path[] = "/api/v1/integration/sdk/action/invoke";
constexpr char deactivate_path[] = "/api/v1/integration/deactivate";

// The id the next message serialised while connected will get.
inline uint32_t next_message_id()
{
	std::lock_guard<std::mutex> lock(connection_mutex);
	return message_counter;
}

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
	for (const auto &entry :
	     std::filesystem::directory_iterator("/proc/self/task")) {
		(void)entry;
		++count;
	}
	return count;
}

inline bool client_thread_left_joinable()
{
	return client_thread && client_thread->joinable();
}

// Starts the companion (answering the activation at once), loads the
// module and runs its post-load; the register, activation, plain-action
// and subscription messages have then been handed on.
inline void load_connected(companion_double::companion &companion)
{
	companion.set_activation(companion_double::answer_at_once());
	companion.start();
	obs_module_load();
	EXPECT_TRUE(companion.wait_for_connection(3s));
	obs_module_post_load();
}

// The first status report has reached the companion.
inline bool wait_for_report(const companion_double::companion &companion)
{
	return companion
		.wait_for_frame(companion_double::path_is(status_path), 3s)
		.has_value();
}

// A test that loads the module: the unload at the end must leave no
// client thread behind.
class module_test : public ::testing::Test {
protected:
	void SetUp() override { obs_double::reset(); }
	void TearDown() override
	{
		obs_module_unload();
		EXPECT_FALSE(client_thread_left_joinable());
	}
};

inline std::vector<companion_double::frame>
frames_with_path(const companion_double::companion &companion,
		 const std::string &path)
{
	std::vector<companion_double::frame> found;
	for (const auto &frame : companion.frames()) {
		if (frame.path() == path)
			found.push_back(frame);
	}
	return found;
}

} // namespace hooks_rig
