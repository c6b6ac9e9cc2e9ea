// The module's entry points end to end: load, post-load, EXIT and unload
// against the OBS double and the companion stand-in.

#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "companion/client_thread_control.hpp"
#include "companion/requests.hpp"
#include "support/link_fixture.hpp"

extern "C" obs_module_t *obs_current_module(void);
extern std::unique_ptr<std::thread> client_thread;

namespace {

using namespace link_support;
using harness::elapsed_ms;
using harness::wait_until;
using json = nlohmann::json;

const std::string register_path = "/api/v1/integration/register";
const std::string activate_path = "/api/v1/integration/activate";
const std::string actions_path = "/api/v1/actions/register";
const std::string invoke_path = "/api/v1/integration/sdk/action/invoke";
const std::string deactivate_path = "/api/v1/integration/deactivate";
const std::string status_path = "/api/v1/integration/obs/status";

const std::vector<std::string> post_load_paths = {register_path, activate_path,
						  actions_path, invoke_path};

// Strict RFC 4648 decoding: standard alphabet, padding only at the end,
// no line breaks. Sets ok to false on any deviation.
std::string decode_base64(const std::string &text, bool &ok)
{
	static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefgh"
					    "ijklmnopqrstuvwxyz0123456789+/";
	ok = text.size() % 4 == 0;
	std::string out;
	for (std::size_t i = 0; ok && i < text.size(); i += 4) {
		uint32_t group = 0;
		int pad = 0;
		for (std::size_t k = 0; k < 4; ++k) {
			const char c = text[i + k];
			const bool last_group = i + 4 == text.size();
			if (c == '=' && last_group && k >= 2) {
				++pad;
				group <<= 6;
				continue;
			}
			const auto pos = alphabet.find(c);
			if (pos == std::string::npos || pad > 0) {
				ok = false;
				break;
			}
			group = (group << 6) | static_cast<uint32_t>(pos);
		}
		out.push_back(static_cast<char>((group >> 16) & 0xff));
		if (pad < 2)
			out.push_back(static_cast<char>((group >> 8) & 0xff));
		if (pad < 1)
			out.push_back(static_cast<char>(group & 0xff));
	}
	return out;
}

std::string read_file(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(in), {});
}

uint32_t big_endian_at(const std::string &bytes, std::size_t offset)
{
	uint32_t value = 0;
	for (std::size_t i = 0; i < 4; ++i)
		value = (value << 8) |
			static_cast<unsigned char>(bytes.at(offset + i));
	return value;
}

bool client_thread_held()
{
	std::lock_guard<std::mutex> lock(connection_mutex);
	return client_thread != nullptr;
}

using LifecycleTest = link_fixture;

TEST_F(LifecycleTest, IdentityExportsAreStable)
{
	EXPECT_EQ(obs_module_ver(), 0x1E020002u);

	const char *name = obs_module_name();
	const char *description = obs_module_description();
	EXPECT_STREQ(name, "Varnell Plugin");
	EXPECT_STREQ(description,
		     "A Varnell plugin for Open Broadcaster Software, exposing "
		     "additional actions to Quillon.");
	EXPECT_EQ(obs_module_name(), name);
	EXPECT_EQ(obs_module_description(), description);

	int anchor = 0;
	auto *module = reinterpret_cast<obs_module_t *>(&anchor);
	EXPECT_EQ(obs_current_module(), nullptr);
	obs_module_set_pointer(module);
	EXPECT_EQ(obs_current_module(), module);
}

TEST_F(LifecycleTest, WithoutCompanionNothingIsSentAndUnloadJoinsAtOnce)
{
	bool loaded = false;
	const auto load_ms = elapsed_ms([&] { loaded = obs_module_load(); });
	EXPECT_TRUE(loaded);
	// The refused connection ends the start-up wait: OBS's start is not
	// held for the second. Milliseconds when idle; the bound leaves room
	// for a loaded machine and sanitizers.
	RecordProperty("load_ms", std::to_string(load_ms));
	EXPECT_LT(load_ms, 500);
	EXPECT_FALSE(is_connected());

	EXPECT_LT(elapsed_ms(obs_module_post_load), 300);
	EXPECT_EQ(obs_double::event_callbacks(), 1u);
	EXPECT_EQ(obs_double::save_callbacks(), 1u);

	// The status thread builds its reports all the same.
	ASSERT_TRUE(wait_until(
		[] {
			return obs_double::count_calls(
				       "obs_frontend_streaming_active") >= 1;
		},
		3s));
	EXPECT_EQ(counter_now(), 1u);

	// The client thread is joined at once; the status thread's stop costs
	// at most the rest of its pass.
	EXPECT_LE(elapsed_ms(obs_module_unload), 2600);
	EXPECT_FALSE(client_thread_held());
	EXPECT_EQ(obs_double::event_callbacks(), 0u);
	EXPECT_EQ(obs_double::save_callbacks(), 0u);
	// Unload alone stops the status thread: its sampler is gone.
	EXPECT_EQ(obs_double::count_calls("os_cpu_usage_info_destroy"), 1u);
	EXPECT_EQ(counter_now(), 1u);
	EXPECT_EQ(obs_double::outstanding_references(), 0u)
		<< obs_double::leaks();
	EXPECT_TRUE(obs_double::errors().empty());
}

TEST_F(LifecycleTest, ConnectedPostLoadSendsTheFourRequestsInOrder)
{
	// Answered after the wait has begun, so that the reply ends it.
	listen(cd::answer_late(150ms));
	bool loaded = false;
	const auto load_ms = elapsed_ms([&] { loaded = obs_module_load(); });
	EXPECT_TRUE(loaded);
	EXPECT_LT(load_ms, 900);
	ASSERT_TRUE(is_connected());
	EXPECT_EQ(companion.requested_subprotocols(),
		  std::vector<std::string>{"json"});

	EXPECT_LT(elapsed_ms(obs_module_post_load), 900);

	// The fifth message is the status thread's first report.
	ASSERT_TRUE(companion.wait_for_frames(5, 4s));
	const auto frames = companion.frames();
	for (std::size_t i = 0; i < 5; ++i) {
		EXPECT_EQ(frames[i].opcode, cd::text_opcode);
		EXPECT_EQ(msg_id(frames[i]), std::to_string(i + 1));
	}
	EXPECT_EQ(paths_of({frames.begin(), frames.begin() + 4}),
		  post_load_paths);
	EXPECT_EQ(frames[4].path(), status_path);

	const std::string icon =
		frames[0].json()["payload"]["icon"].get<std::string>();
	EXPECT_EQ(frames[0].text,
		  "{\"msgId\":\"1\",\"path\":\"/api/v1/integration/register\","
		  "\"payload\":{\"author\":\"Varnell\",\"description\":\"A "
		  "Varnell "
		  "plugin for Open Broadcaster Software, exposing additional "
		  "actions to Quillon.\",\"icon\":\"" +
			  icon +
			  "\",\"integrationIdentifier\":\"varn_obs_plugin\","
			  "\"manualRegistration\":true,\"name\":\"APPLET_OBS_"
			  "NAME\"},\"verb\":\"SET\"}");
	bool icon_ok = false;
	const std::string png = decode_base64(icon, icon_ok);
	EXPECT_TRUE(icon_ok) << "icon is not one strict Base64 text";
	const std::string file =
		read_file(VARN_SOURCE_DIR "/obs_plugin/companion/icon.png");
	ASSERT_FALSE(file.empty());
	EXPECT_TRUE(png == file) << "icon differs from icon.png";
	ASSERT_GE(png.size(), 24u);
	EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
	EXPECT_EQ(big_endian_at(png, 16), 256u);
	EXPECT_EQ(big_endian_at(png, 20), 256u);

	EXPECT_EQ(frames[1].text,
		  "{\"msgId\":\"2\",\"path\":\"/api/v1/integration/activate\","
		  "\"payload\":{\"integrationIdentifier\":\"varn_obs_plugin\","
		  "\"sdkType\":\"ACTION\"},\"verb\":\"SET\"}");
	EXPECT_EQ(frames[3].text,
		  "{\"msgId\":\"4\",\"path\":\"/api/v1/integration/sdk/action/"
		  "invoke\",\"verb\":\"SUBSCRIBE\"}");

	const auto instance = frames[2].json()["payload"]["instance"];
	EXPECT_EQ(instance["integrationGuid"], cd::default_integration_guid);
	EXPECT_EQ(instance["instanceGuid"], cd::default_instance_guid);

	obs_module_unload();
	EXPECT_FALSE(is_connected());
	EXPECT_EQ(copy_guids().integration, "");
	EXPECT_EQ(copy_guids().instance, "");
}

// How the activation reply's timing shapes post-load.
struct activation_case {
	const char *name;
	cd::activation_answer answer;
	long long min_ms, max_ms; // post-load's duration
	bool plain_actions_carry_guids;
	bool guids_stored_later;
};

void PrintTo(const activation_case &c, std::ostream *os)
{
	*os << c.name;
}

class LifecyclePostLoadActivation
    : public link_fixture,
      public ::testing::WithParamInterface<activation_case> {};

TEST_P(LifecyclePostLoadActivation, PostLoadGoesOnWithWhatArrived)
{
	const activation_case &c = GetParam();
	listen(c.answer);
	ASSERT_TRUE(obs_module_load());
	ASSERT_TRUE(is_connected());

	const auto post_ms = elapsed_ms(obs_module_post_load);
	EXPECT_GE(post_ms, c.min_ms);
	EXPECT_LE(post_ms, c.max_ms);

	const auto frames = companion.wait_for_matching(
		[](const cd::frame &f) { return f.path() != status_path; }, 4,
		3s);
	ASSERT_EQ(frames.size(), 4u);
	EXPECT_EQ(paths_of(frames), post_load_paths);
	for (std::size_t i = 0; i < 4; ++i)
		EXPECT_EQ(msg_id(frames[i]), std::to_string(i + 1));

	const auto instance = frames[2].json()["payload"]["instance"];
	const std::string want_integration =
		c.plain_actions_carry_guids ? cd::default_integration_guid : "";
	const std::string want_instance =
		c.plain_actions_carry_guids ? cd::default_instance_guid : "";
	EXPECT_EQ(instance["integrationGuid"], want_integration);
	EXPECT_EQ(instance["instanceGuid"], want_instance);

	if (c.guids_stored_later) {
		EXPECT_TRUE(wait_until(
			[] {
				return copy_guids().instance ==
				       cd::default_instance_guid;
			},
			3s));
		EXPECT_EQ(copy_guids().integration,
			  cd::default_integration_guid);
	}
	// Plain actions that went out with empty GUIDs go out once more,
	// with the GUIDs, as soon as a late reply has stored them.
	const bool sent_again =
		c.guids_stored_later && !c.plain_actions_carry_guids;
	const auto registrations = companion.wait_for_matching(
		cd::path_is(actions_path), 2, sent_again ? 3s : 1500ms);
	ASSERT_EQ(registrations.size(), sent_again ? 2u : 1u);
	if (sent_again) {
		const json first = registrations[0].json();
		const json again = registrations[1].json();
		EXPECT_EQ(again["payload"]["actions"],
			  first["payload"]["actions"]);
		EXPECT_EQ(again["payload"]["instance"],
			  (json{{"instanceGuid", cd::default_instance_guid},
				{"integrationGuid",
				 cd::default_integration_guid}}));
		// The next message id: nothing was skipped or reused.
		const auto all = companion.frames();
		std::size_t at = 0;
		while (all[at].text != registrations[1].text)
			++at;
		ASSERT_GT(at, 0u);
		EXPECT_EQ(msg_id(registrations[1]),
			  std::to_string(std::stoul(msg_id(all[at - 1])) + 1));
	}
	if (!c.guids_stored_later) {
		EXPECT_EQ(copy_guids().integration, "");
		EXPECT_EQ(copy_guids().instance, "");
	}
	obs_module_unload();
}

INSTANTIATE_TEST_SUITE_P(
	Replies, LifecyclePostLoadActivation,
	::testing::Values(activation_case{"within_the_second",
					  cd::answer_late(150ms), 100, 900,
					  true, true},
			  activation_case{"late", cd::answer_late(1500ms), 900,
					  1600, false, true},
			  activation_case{"never", cd::answer_never(), 900,
					  1600, false, false},
			  activation_case{"failed", cd::answer_failed(), 900,
					  1600, false, false}),
	[](const auto &param_info) {
		return std::string(param_info.param.name);
	});

TEST_F(LifecycleTest, UnloadWhileConnectedQueuesDeactivationThenStops)
{
	listen();
	ASSERT_TRUE(obs_module_load());
	ASSERT_TRUE(activate_integration());
	ASSERT_EQ(counter_now(), 2u);

	EXPECT_LT(elapsed_ms(obs_module_unload), 500);
	// Serialised while still connected; whether the frame got written
	// before the loop stopped is up to the client thread.
	EXPECT_EQ(counter_now(), 3u);
	EXPECT_FALSE(is_connected());
	EXPECT_EQ(copy_guids().integration, "");
	EXPECT_EQ(copy_guids().instance, "");

	// Whether the queued frame is written is the loop's race with the
	// stop; its text is checked where it can be awaited (the link suite).
	EXPECT_LE(companion
			  .wait_for_matching(cd::path_is(deactivate_path), 2,
					     300ms)
			  .size(),
		  1u);
}

TEST_F(LifecycleTest, ExitShutsDownAndUnloadOnlyRemovesTheCallbacks)
{
	listen();
	ASSERT_TRUE(obs_module_load());
	obs_module_post_load();
	// Let the status thread be inside its loop.
	ASSERT_TRUE(companion.wait_for_frame(cd::path_is(status_path), 3s));

	const uint32_t before_exit = counter_now();
	const auto exit_ms = elapsed_ms(
		[] { obs_double::fire_event(OBS_FRONTEND_EVENT_EXIT); });
	// At most the rest of a status pass, its sleep and one report.
	EXPECT_LE(exit_ms, 2600);
	EXPECT_FALSE(is_connected());
	EXPECT_EQ(copy_guids().instance, "");
	EXPECT_EQ(obs_double::count_calls("os_cpu_usage_info_destroy"), 1u);
	const uint32_t after_exit = counter_now();
	// One deactivation, and at most one last report.
	EXPECT_GE(after_exit, before_exit + 1);
	EXPECT_LE(after_exit, before_exit + 2);
	EXPECT_EQ(obs_double::event_callbacks(), 1u);

	EXPECT_LT(elapsed_ms(obs_module_unload), 300);
	EXPECT_EQ(counter_now(), after_exit);
	EXPECT_EQ(obs_double::event_callbacks(), 0u);
	EXPECT_EQ(obs_double::save_callbacks(), 0u);
	EXPECT_LE(companion
			  .wait_for_matching(cd::path_is(deactivate_path), 2,
					     300ms)
			  .size(),
		  1u);
	EXPECT_TRUE(obs_double::errors().empty());
}

// A scene switch waits for OBS's UI thread; at EXIT that thread is the one
// stopping the client, so the stop must not wait for the invocation, and
// the unload that follows must not leave the thread behind.
struct exit_case {
	const char *name;
	bool ui_runs_task_before_unload;
	long long unload_min_ms, unload_max_ms;
};

void PrintTo(const exit_case &c, std::ostream *os)
{
	*os << c.name;
}

class LifecycleExitDuringInvocation
    : public link_fixture,
      public ::testing::WithParamInterface<exit_case> {};

TEST_P(LifecycleExitDuringInvocation, ExitDoesNotWaitAndUnloadLeavesNoThread)
{
	const exit_case &c = GetParam();
	obs_double::add_scene("Main", "Scene A");
	obs_double::set_current_collection("Main");
	obs_double::set_ui_thread(std::this_thread::get_id());
	listen();
	ASSERT_TRUE(obs_module_load());
	obs_module_post_load();
	ASSERT_EQ(copy_guids().integration, cd::default_integration_guid);

	ASSERT_TRUE(companion.send_text(cd::invocation_broadcast(
		cd::default_integration_guid, "obs_scene_activate",
		{{"scene_name", "Scene A"}})));
	ASSERT_TRUE(obs_double::wait_for_blocked_callers(1, 3s));

	const auto exit_ms = elapsed_ms(
		[] { obs_double::fire_event(OBS_FRONTEND_EVENT_EXIT); });
	EXPECT_LE(exit_ms, 2600);
	EXPECT_FALSE(is_connected());

	// The UI thread runs the queued task, which now skips the switch.
	if (c.ui_runs_task_before_unload) {
		EXPECT_EQ(obs_double::pump_ui(), 1u);
	}

	const auto unload_ms = elapsed_ms(obs_module_unload);
	EXPECT_GE(unload_ms, c.unload_min_ms);
	EXPECT_LE(unload_ms, c.unload_max_ms);
	EXPECT_FALSE(client_thread_held());

	if (!c.ui_runs_task_before_unload) {
		// The thread that was let go still waits on the UI queue;
		// release it so that it ends before the test process does.
		EXPECT_EQ(obs_double::discard_ui_jobs(), 1u);
		EXPECT_EQ(await_client_thread(), client_thread_wait::finished);
	}
	EXPECT_EQ(obs_double::count_calls("obs_frontend_set_current_scene"),
		  0u);
	EXPECT_EQ(obs_double::outstanding_references(), 0u)
		<< obs_double::leaks();
	EXPECT_TRUE(obs_double::errors().empty());
}

INSTANTIATE_TEST_SUITE_P(
	UiThread, LifecycleExitDuringInvocation,
	::testing::Values(exit_case{"ui_runs_the_task", true, 0, 1000},
			  exit_case{"ui_never_runs_it", false, 2900, 4500}),
	[](const auto &param_info) {
		return std::string(param_info.param.name);
	});

} // namespace
