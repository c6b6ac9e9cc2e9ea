#pragma once

// A loaded module connected to the companion stand-in, for the tests that
// go through the real connection. The status thread is stopped once the
// module is up, so the call log and the recorded frames hold only what the
// test itself causes.

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "companion_double/companion_double.hpp"
#include "obs_double/obs_double.hpp"
#include "support/obs_checks.hpp"
#include "status/status_reporter.hpp"
#include "support/harness.hpp"

namespace dispatch_session {

using namespace std::chrono_literals;

constexpr auto deadline = 5s;

inline std::string stored_guid()
{
	return companion_double::default_integration_guid;
}

class module_session {
public:
	explicit module_session(companion_double::activation_answer answer =
					companion_double::answer_at_once())
	{
		companion.set_activation(std::move(answer));
		companion.start();
		obs_module_load();
		obs_module_post_load();
		stop_status_thread();
		up = companion
			     .wait_for_frame(
				     companion_double::path_is(
					     companion_double::invoke_path),
				     deadline)
			     .has_value();
	}

	~module_session()
	{
		obs_double::set_ui_thread(std::thread::id());
		obs_module_unload();
		companion.stop();
	}

	module_session(const module_session &) = delete;
	module_session &operator=(const module_session &) = delete;

	std::vector<companion_double::frame> frames_on(const std::string &path)
	{
		std::vector<companion_double::frame> found;
		for (const auto &f : companion.frames()) {
			if (f.path() == path)
				found.push_back(f);
		}
		return found;
	}

	// Sends an invocation of obs_buffer_save to the GUID the module stored
	// and waits
	// until it has been carried out: every frame sent before it has then
	// been handled.
	bool sync(const std::string &guid = stored_guid())
	{
		const size_t saves = obs_double::count_calls(
			"obs_frontend_replay_buffer_save");
		if (!companion.send_text(companion_double::invocation_broadcast(
			    guid, "obs_buffer_save")))
			return false;
		return harness::wait_until(
			[saves] {
				return obs_double::count_calls(
					       "obs_frontend_replay_buffer_"
					       "save") > saves;
			},
			deadline);
	}

	companion_double::companion companion;
	bool up = false;
};

using harness::expect_obs_clean;

} // namespace dispatch_session
