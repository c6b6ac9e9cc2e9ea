#pragma once

// Shared by the lifecycle and companion-link suites: a fixture that leaves
// no module thread running when the test process ends, and small readers
// of what the companion recorded.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "companion/connection.hpp"
#include "companion/sending.hpp"
#include "companion_double/companion_double.hpp"
#include "module_state.hpp"
#include "obs_double/obs_double.hpp"
#include "status/status_reporter.hpp"
#include "support/harness.hpp"

namespace link_support {

namespace cd = companion_double;
using namespace std::chrono_literals;

class link_fixture : public ::testing::Test {
protected:
	void SetUp() override { obs_double::reset(); }

	// A joinable thread object destroyed with the process would end it.
	void TearDown() override
	{
		stop_client();
		stop_status_thread();
	}

	void listen(cd::activation_answer answer = cd::answer_at_once())
	{
		companion.set_activation(std::move(answer));
		companion.start();
	}

	cd::companion companion;
};

inline uint32_t counter_now()
{
	std::lock_guard<std::mutex> lock(connection_mutex);
	return message_counter;
}

inline std::string msg_id(const cd::frame &f)
{
	const auto j = f.json();
	if (!j.is_object() || !j.contains("msgId") || !j["msgId"].is_string())
		return "";
	return j["msgId"].get<std::string>();
}

inline std::vector<std::string> paths_of(const std::vector<cd::frame> &frames)
{
	std::vector<std::string> paths;
	for (const auto &f : frames)
		paths.push_back(f.path());
	return paths;
}

} // namespace link_support
