#pragma once

// Loading the module against the companion stand-in, for every suite that
// goes through the real connection: the fixtures, the one session object,
// and small readers of what the module holds and the companion recorded.

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "companion/connection.hpp"
#include "companion/protocol.hpp"
#include "companion/sending.hpp"
#include "companion_double/companion_double.hpp"
#include "module_state.hpp"
#include "obs_double/obs_double.hpp"
#include "status/status_reporter.hpp"
#include "support/budgets.hpp"
#include "support/harness.hpp"
#include "support/obs_checks.hpp"

namespace module_rig {

namespace cd = companion_double;
using namespace std::chrono_literals;

// The companion listens and answers the activation as told.
inline void listen(cd::companion &companion, cd::activation_answer answer = cd::answer_at_once())
{
	companion.set_activation(std::move(answer));
	companion.start();
}

// Loads the module against a listening companion; succeeds once both ends
// see the connection open. Post-load is left to the caller.
inline ::testing::AssertionResult load(cd::companion &companion)
{
	if (!obs_module_load())
		return ::testing::AssertionFailure() << "the load failed";
	if (!companion.wait_for_connection(budget::arrival))
		return ::testing::AssertionFailure() << "the companion saw no connection";
	if (!harness::wait_until(is_connected, budget::arrival))
		return ::testing::AssertionFailure() << "the module never saw its connection open";
	return ::testing::AssertionSuccess();
}

// Starts the companion (answering the activation at once), loads the
// module and runs its post-load; the register, activation, plain-action
// and subscription messages have then been handed on.
inline ::testing::AssertionResult load_connected(cd::companion &companion)
{
	listen(companion);
	::testing::AssertionResult loaded = load(companion);
	obs_module_post_load();
	return loaded;
}

// The id the next message serialised while connected will get.
inline uint32_t next_message_id()
{
	std::lock_guard<std::mutex> lock(connection_mutex);
	return message_counter;
}

inline bool client_thread_held()
{
	std::lock_guard<std::mutex> lock(connection_mutex);
	return client_thread != nullptr;
}

inline bool client_thread_left_joinable()
{
	return client_thread && client_thread->joinable();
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

inline std::vector<cd::frame> frames_with_path(const cd::companion &companion, const std::string &path)
{
	std::vector<cd::frame> found;
	for (const auto &frame : companion.frames()) {
		if (frame.path() == path)
			found.push_back(frame);
	}
	return found;
}

// For tests that drive the link's own steps: leaves no module thread
// running when the test process ends (a joinable thread object destroyed
// with the process would end it), without unloading.
class link_fixture : public ::testing::Test {
protected:
	void SetUp() override { obs_double::reset(); }

	void TearDown() override
	{
		stop_client();
		stop_status_thread();
	}

	void listen(cd::activation_answer answer = cd::answer_at_once())
	{
		module_rig::listen(companion, std::move(answer));
	}

	cd::companion companion;
};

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

inline std::string stored_guid()
{
	return cd::default_integration_guid;
}

// A loaded module connected to the companion, for the tests of what an
// invocation does. The status thread is stopped once the module is up, so
// the call log and the recorded frames hold only what the test itself
// causes.
class module_session {
public:
	explicit module_session(cd::activation_answer answer = cd::answer_at_once())
	{
		module_rig::listen(companion, std::move(answer));
		obs_module_load();
		obs_module_post_load();
		stop_status_thread();
		up = companion.wait_for_frame(cd::path_is(cd::invoke_path), budget::step).has_value();
	}

	~module_session()
	{
		obs_double::set_ui_thread(std::thread::id());
		obs_module_unload();
		companion.stop();
	}

	module_session(const module_session &) = delete;
	module_session &operator=(const module_session &) = delete;

	std::vector<cd::frame> frames_on(const std::string &path) { return frames_with_path(companion, path); }

	// Sends an invocation of obs_buffer_save to the GUID the module stored
	// and waits
	// until it has been carried out: every frame sent before it has then
	// been handled.
	bool sync(const std::string &guid = stored_guid())
	{
		const size_t saves = obs_double::count_calls("obs_frontend_replay_buffer_save");
		if (!companion.send_text(cd::invocation_broadcast(guid, "obs_buffer_save")))
			return false;
		return harness::wait_until(
			[saves] {
				return obs_double::count_calls("obs_frontend_replay_buffer_"
							       "save") > saves;
			},
			budget::step);
	}

	cd::companion companion;
	bool up = false;
};

using harness::expect_obs_clean;

} // namespace module_rig
