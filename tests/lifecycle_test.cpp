// The module's entry points end to end: load, post-load, EXIT and unload
// against the OBS double and the companion stand-in.

#include <atomic>
#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "companion/client_thread_control.hpp"
#include "companion/requests.hpp"
#include "frontend_hooks.hpp"
#include "support/module_rig.hpp"
#include "support/stop_checks.hpp"

extern "C" obs_module_t *obs_current_module(void);

namespace {

using namespace module_rig;
using harness::elapsed_ms;
using harness::wait_until;
using json = nlohmann::json;

const std::vector<std::string> post_load_paths = {register_path, activate_path, actions_register_path, invoke_path};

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
		value = (value << 8) | static_cast<unsigned char>(bytes.at(offset + i));
	return value;
}

using LifecycleTest = link_fixture;

TEST_F(LifecycleTest, IdentityExportsAreStable)
{
	EXPECT_EQ(obs_module_ver(), 0x1E020002u);

	const char *name = obs_module_name();
	const char *description = obs_module_description();
	EXPECT_STREQ(name, "Varnell Plugin");
	EXPECT_STREQ(description, "A Varnell plugin for Open Broadcaster Software, exposing "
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
	ASSERT_TRUE(wait_until([] { return obs_double::count_calls("obs_frontend_streaming_active") >= 1; },
			       budget::arrival));
	EXPECT_EQ(next_message_id(), 1u);

	// The client thread is joined at once; the status thread's stop costs
	// at most the rest of its pass.
	EXPECT_LE(elapsed_ms(obs_module_unload), 2600);
	EXPECT_FALSE(client_thread_held());
	EXPECT_EQ(obs_double::event_callbacks(), 0u);
	EXPECT_EQ(obs_double::save_callbacks(), 0u);
	// Unload alone stops the status thread: its sampler is gone.
	EXPECT_EQ(obs_double::count_calls("os_cpu_usage_info_destroy"), 1u);
	EXPECT_EQ(next_message_id(), 1u);
	EXPECT_EQ(obs_double::outstanding_references(), 0u) << obs_double::leaks();
	EXPECT_TRUE(obs_double::errors().empty());
}

TEST_F(LifecycleTest, ConnectedPostLoadSendsTheFourRequestsInOrder)
{
	// Answered after the wait has begun, so that the reply ends it.
	listen(cd::answer_late(budget::inside_a_wait));
	bool loaded = false;
	const auto load_ms = elapsed_ms([&] { loaded = obs_module_load(); });
	EXPECT_TRUE(loaded);
	EXPECT_LT(load_ms, 900);
	ASSERT_TRUE(is_connected());
	EXPECT_EQ(companion.requested_subprotocols(), std::vector<std::string>{"json"});

	EXPECT_LT(elapsed_ms(obs_module_post_load), 900);

	// The fifth message is the status thread's first report.
	ASSERT_TRUE(companion.wait_for_frames(5, budget::past_a_wait));
	const auto frames = companion.frames();
	for (std::size_t i = 0; i < 5; ++i) {
		EXPECT_EQ(frames[i].opcode, cd::text_opcode);
		EXPECT_EQ(msg_id(frames[i]), std::to_string(i + 1));
	}
	EXPECT_EQ(paths_of({frames.begin(), frames.begin() + 4}), post_load_paths);
	EXPECT_EQ(frames[4].path(), status_path);

	const std::string icon = frames[0].json()["payload"]["icon"].get<std::string>();
	EXPECT_EQ(frames[0].text, "{\"msgId\":\"1\",\"path\":\"/api/v1/integration/register\","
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
	const std::string file = read_file(VARN_SOURCE_DIR "/obs_plugin/companion/icon.png");
	ASSERT_FALSE(file.empty());
	EXPECT_TRUE(png == file) << "icon differs from icon.png";
	ASSERT_GE(png.size(), 24u);
	EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
	EXPECT_EQ(big_endian_at(png, 16), 256u);
	EXPECT_EQ(big_endian_at(png, 20), 256u);

	EXPECT_EQ(frames[1].text, "{\"msgId\":\"2\",\"path\":\"/api/v1/integration/activate\","
				  "\"payload\":{\"integrationIdentifier\":\"varn_obs_plugin\","
				  "\"sdkType\":\"ACTION\"},\"verb\":\"SET\"}");
	EXPECT_EQ(frames[3].text, "{\"msgId\":\"4\",\"path\":\"/api/v1/integration/sdk/action/"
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

class LifecyclePostLoadActivation : public link_fixture, public ::testing::WithParamInterface<activation_case> {};

TEST_P(LifecyclePostLoadActivation, PostLoadGoesOnWithWhatArrived)
{
	const activation_case &c = GetParam();
	listen(c.answer);
	ASSERT_TRUE(obs_module_load());
	ASSERT_TRUE(is_connected());

	const auto post_ms = elapsed_ms(obs_module_post_load);
	EXPECT_GE(post_ms, c.min_ms);
	EXPECT_LE(post_ms, c.max_ms);

	const auto frames = companion.wait_for_matching([](const cd::frame &f) { return f.path() != status_path; }, 4,
							budget::arrival);
	ASSERT_EQ(frames.size(), 4u);
	EXPECT_EQ(paths_of(frames), post_load_paths);
	for (std::size_t i = 0; i < 4; ++i)
		EXPECT_EQ(msg_id(frames[i]), std::to_string(i + 1));

	const auto instance = frames[2].json()["payload"]["instance"];
	const std::string want_integration = c.plain_actions_carry_guids ? cd::default_integration_guid : "";
	const std::string want_instance = c.plain_actions_carry_guids ? cd::default_instance_guid : "";
	EXPECT_EQ(instance["integrationGuid"], want_integration);
	EXPECT_EQ(instance["instanceGuid"], want_instance);

	if (c.guids_stored_later) {
		EXPECT_TRUE(
			wait_until([] { return copy_guids().instance == cd::default_instance_guid; }, budget::arrival));
		EXPECT_EQ(copy_guids().integration, cd::default_integration_guid);
	}
	// Plain actions that went out with empty GUIDs go out once more,
	// with the GUIDs, as soon as a late reply has stored them.
	const bool sent_again = c.guids_stored_later && !c.plain_actions_carry_guids;
	const auto registrations = companion.wait_for_matching(cd::path_is(actions_register_path), 2,
							       sent_again ? budget::arrival : 1500ms);
	ASSERT_EQ(registrations.size(), sent_again ? 2u : 1u);
	if (sent_again) {
		const json first = registrations[0].json();
		const json again = registrations[1].json();
		EXPECT_EQ(again["payload"]["actions"], first["payload"]["actions"]);
		EXPECT_EQ(again["payload"]["instance"], (json{{"instanceGuid", cd::default_instance_guid},
							      {"integrationGuid", cd::default_integration_guid}}));
		// The next message id: nothing was skipped or reused.
		const auto all = companion.frames();
		std::size_t at = 0;
		while (all[at].text != registrations[1].text)
			++at;
		ASSERT_GT(at, 0u);
		EXPECT_EQ(msg_id(registrations[1]), std::to_string(std::stoul(msg_id(all[at - 1])) + 1));
	}
	if (!c.guids_stored_later) {
		EXPECT_EQ(copy_guids().integration, "");
		EXPECT_EQ(copy_guids().instance, "");
	}
	obs_module_unload();
}

INSTANTIATE_TEST_SUITE_P(Replies, LifecyclePostLoadActivation,
			 ::testing::Values(activation_case{"within_the_second", cd::answer_late(budget::inside_a_wait),
							   100, 900, true, true},
					   activation_case{"late", cd::answer_late(budget::after_a_wait), 900, 1600,
							   false, true},
					   activation_case{"never", cd::answer_never(), 900, 1600, false, false},
					   activation_case{"failed", cd::answer_failed(), 900, 1600, false, false}),
			 [](const auto &param_info) { return std::string(param_info.param.name); });

TEST_F(LifecycleTest, UnloadWhileConnectedQueuesDeactivationThenStops)
{
	listen();
	ASSERT_TRUE(obs_module_load());
	ASSERT_TRUE(activate_integration());
	ASSERT_EQ(next_message_id(), 2u);

	EXPECT_LT(elapsed_ms(obs_module_unload), 500);
	// Serialised while still connected, written before the link closed.
	EXPECT_EQ(next_message_id(), 3u);
	EXPECT_FALSE(is_connected());
	EXPECT_EQ(copy_guids().integration, "");
	EXPECT_EQ(copy_guids().instance, "");

	EXPECT_TRUE(stop_checks::deactivation_then_close(companion));
	const auto deactivations = companion.wait_for_matching(cd::path_is(deactivate_path), 2, 300ms);
	ASSERT_EQ(deactivations.size(), 1u);
	EXPECT_EQ(deactivations[0].text, "{\"msgId\":\"2\",\"path\":\"/api/v1/integration/"
					 "deactivate\",\"payload\":{\"instanceGuid\":\"" +
						 std::string(cd::default_instance_guid) +
						 "\",\"integrationIdentifier\":\"varn_obs_"
						 "plugin\",\"sdkType\":\"ACTION\"},\"verb\":"
						 "\"SET\"}");
}

TEST_F(LifecycleTest, ExitShutsDownAndUnloadOnlyRemovesTheCallbacks)
{
	listen();
	ASSERT_TRUE(obs_module_load());
	obs_module_post_load();
	// Let the status thread be inside its loop.
	ASSERT_TRUE(companion.wait_for_frame(cd::path_is(status_path), budget::arrival));

	const uint32_t before_exit = next_message_id();
	const auto exit_ms = elapsed_ms([] { obs_double::fire_event(OBS_FRONTEND_EVENT_EXIT); });
	// At most the rest of a status pass, its sleep and one report.
	EXPECT_LE(exit_ms, 2600);
	EXPECT_FALSE(is_connected());
	EXPECT_EQ(copy_guids().instance, "");
	EXPECT_EQ(obs_double::count_calls("os_cpu_usage_info_destroy"), 1u);
	const uint32_t after_exit = next_message_id();
	// One deactivation, and at most one last report.
	EXPECT_GE(after_exit, before_exit + 1);
	EXPECT_LE(after_exit, before_exit + 2);
	EXPECT_EQ(obs_double::event_callbacks(), 1u);

	EXPECT_LT(elapsed_ms(obs_module_unload), 300);
	EXPECT_EQ(next_message_id(), after_exit);
	EXPECT_EQ(obs_double::event_callbacks(), 0u);
	EXPECT_EQ(obs_double::save_callbacks(), 0u);
	EXPECT_TRUE(stop_checks::deactivation_then_close(companion));
	EXPECT_EQ(companion.wait_for_matching(cd::path_is(deactivate_path), 2, 300ms).size(), 1u);
	EXPECT_TRUE(obs_double::errors().empty());
}

// An invocation holds the client thread at EXIT. A scene switch waits for
// OBS's UI thread, the one stopping the client: the exit frees it, so the
// deactivation still goes out and nothing is left to unload, whether or not
// the UI thread ever runs the switch. A call that hangs inside OBS cannot
// be freed: the exit leaves the join to the unload, which lets the thread
// go after a bounded wait.
enum class holder { ui_switch, obs_call };

struct exit_case {
	const char *name;
	holder held_by;
	bool ui_runs_task_before_unload;
	long long unload_min_ms, unload_max_ms;
};

void PrintTo(const exit_case &c, std::ostream *os)
{
	*os << c.name;
}

class LifecycleExitDuringInvocation : public link_fixture, public ::testing::WithParamInterface<exit_case> {};

TEST_P(LifecycleExitDuringInvocation, ExitDoesNotWaitAndUnloadLeavesNoThread)
{
	const exit_case &c = GetParam();
	obs_double::add_scene("Main", "Scene A");
	obs_double::set_current_collection("Main");
	obs_double::set_ui_thread(std::this_thread::get_id());
	std::promise<void> obs_returns;
	std::shared_future<void> obs_returned = obs_returns.get_future();
	std::atomic<bool> in_obs{false};
	if (c.held_by == holder::obs_call) {
		obs_double::on_next_call("obs_frontend_streaming_start", [obs_returned, &in_obs] {
			in_obs = true;
			obs_returned.wait_for(budget::held);
		});
	}
	listen();
	ASSERT_TRUE(obs_module_load());
	obs_module_post_load();
	ASSERT_EQ(copy_guids().integration, cd::default_integration_guid);

	if (c.held_by == holder::ui_switch) {
		ASSERT_TRUE(companion.send_text(cd::invocation_broadcast(
			cd::default_integration_guid, "obs_scene_activate", {{"scene_name", "Scene A"}})));
		ASSERT_TRUE(obs_double::wait_for_ui_jobs(1, budget::arrival));
	} else {
		ASSERT_TRUE(companion.send_text(
			cd::invocation_broadcast(cd::default_integration_guid, "obs_stream_start")));
		ASSERT_TRUE(wait_until([&in_obs] { return in_obs.load(); }, budget::arrival));
	}

	const auto exit_ms = elapsed_ms([] { obs_double::fire_event(OBS_FRONTEND_EVENT_EXIT); });
	EXPECT_LE(exit_ms, 2900);
	EXPECT_FALSE(is_connected());
	if (c.held_by == holder::ui_switch) {
		EXPECT_FALSE(client_thread_held());
		EXPECT_TRUE(stop_checks::deactivation_then_close(companion));
	}

	// The UI thread runs the queued task, which now skips the switch.
	if (c.ui_runs_task_before_unload) {
		EXPECT_EQ(obs_double::pump_ui(), 1u);
	}

	const auto unload_ms = elapsed_ms(obs_module_unload);
	EXPECT_GE(unload_ms, c.unload_min_ms);
	EXPECT_LE(unload_ms, c.unload_max_ms);
	EXPECT_FALSE(client_thread_held());

	if (c.held_by == holder::ui_switch && !c.ui_runs_task_before_unload) {
		// Never run, the job stays queued; dropped, it does nothing.
		EXPECT_EQ(obs_double::discard_ui_jobs(), 1u);
	}
	if (c.held_by == holder::obs_call) {
		// The thread that was let go still hangs in OBS; release it so
		// that it ends before the test process does.
		obs_returns.set_value();
		EXPECT_TRUE(
			wait_until([] { return await_client_thread() == client_thread_wait::finished; }, budget::step));
	}
	EXPECT_EQ(obs_double::count_calls("obs_frontend_set_current_scene"), 0u);
	EXPECT_EQ(obs_double::outstanding_references(), 0u) << obs_double::leaks();
	EXPECT_TRUE(obs_double::errors().empty());
}

INSTANTIATE_TEST_SUITE_P(UiThread, LifecycleExitDuringInvocation,
			 ::testing::Values(exit_case{"ui_runs_the_task", holder::ui_switch, true, 0, 300},
					   exit_case{"ui_never_runs_it", holder::ui_switch, false, 0, 300},
					   exit_case{"hangs_in_obs", holder::obs_call, false, 2900, 4500}),
			 [](const auto &param_info) { return std::string(param_info.param.name); });

// ---- The deactivation on the way out ---------------------------------------

// Stops the flood however the test leaves.
struct flood_guard {
	std::atomic<bool> running{true};
	std::thread thread;
	~flood_guard()
	{
		running = false;
		if (thread.joinable())
			thread.join();
	}
};

struct flood_case {
	const char *name;
	bool exit_first; // else an unload without EXIT
};

void PrintTo(const flood_case &c, std::ostream *os)
{
	*os << c.name;
}

class LifecycleStopUnderFlood : public link_fixture, public ::testing::WithParamInterface<flood_case> {};

// The companion keeps asking for scene switches, one every millisecond,
// while an earlier one waits for the UI thread that is busy stopping the
// module: the deactivation still goes out last, then the close.
TEST_P(LifecycleStopUnderFlood, DeactivationThenCloseArrive)
{
	obs_double::add_scene("Main", "Scene A");
	obs_double::add_scene("Main", "Scene B");
	obs_double::set_current_collection("Main");
	obs_double::set_ui_thread(std::this_thread::get_id());
	listen();
	ASSERT_TRUE(obs_module_load());
	obs_module_post_load();
	ASSERT_EQ(copy_guids().integration, cd::default_integration_guid);

	std::atomic<size_t> sent{0};
	{
		flood_guard flood;
		flood.thread = std::thread([this, &flood, &sent] {
			const std::string ask = cd::invocation_broadcast(
				cd::default_integration_guid, "obs_scene_activate", {{"scene_name", "Scene B"}});
			while (flood.running) {
				if (companion.send_text(ask))
					++sent;
				std::this_thread::sleep_for(1ms);
			}
		});
		ASSERT_TRUE(obs_double::wait_for_ui_jobs(1, budget::arrival));
		ASSERT_TRUE(wait_until([&sent] { return sent >= 50; }, budget::step));

		const auto stop_ms = elapsed_ms([&] {
			if (GetParam().exit_first)
				obs_double::fire_event(OBS_FRONTEND_EVENT_EXIT);
			else
				obs_module_unload();
		});
		// At most the status thread's stop, then the close's bound.
		EXPECT_LE(stop_ms, 2900);
		EXPECT_FALSE(client_thread_held());
	}
	EXPECT_TRUE(stop_checks::deactivation_then_close(companion));
	obs_module_unload();
	EXPECT_FALSE(client_thread_held());
	// Only the first switch reached the UI queue; none was carried out.
	EXPECT_EQ(obs_double::discard_ui_jobs(), 1u);
	EXPECT_EQ(obs_double::count_calls("obs_frontend_set_current_scene"), 0u);
	EXPECT_EQ(obs_double::outstanding_references(), 0u) << obs_double::leaks();
}

INSTANTIATE_TEST_SUITE_P(Stops, LifecycleStopUnderFlood,
			 ::testing::Values(flood_case{"exit", true}, flood_case{"unload_without_exit", false}),
			 [](const auto &param_info) { return std::string(param_info.param.name); });

// A companion that cannot take the close does not hold OBS's exit: the
// stop waits at most a quarter of a second for it.
enum class companion_fault { stops_reading, never_answers, vanished };

struct bound_case {
	const char *name;
	companion_fault fault;
};

void PrintTo(const bound_case &c, std::ostream *os)
{
	*os << c.name;
}

class LifecycleStopBound : public link_fixture, public ::testing::WithParamInterface<bound_case> {
protected:
	// The read already under way takes one more frame; after it the
	// stand-in reads nothing.
	void stop_reading()
	{
		ASSERT_TRUE(companion.stop_reading());
		send_message({{"path", "/probe"}, {"verb", "SET"}});
		ASSERT_TRUE(companion.wait_for_frame(cd::path_is("/probe"), budget::arrival).has_value());
	}
};

TEST_P(LifecycleStopBound, ExitEndsWithinTheBound)
{
	const companion_fault fault = GetParam().fault;
	listen();
	ASSERT_TRUE(obs_module_load());
	ASSERT_TRUE(activate_integration());

	switch (fault) {
	case companion_fault::stops_reading: {
		stop_reading();
		// Far more than the socket buffers of both ends hold; the
		// library logs every frame it writes, so not to the test log.
		std::fflush(stdout);
		const int saved_stdout = dup(1);
		const int null_fd = open("/dev/null", O_WRONLY);
		dup2(null_fd, 1);
		bool sent = true;
		for (int i = 0; i < 128 && sent; ++i)
			sent = send_message(
				{{"path", "/filler"}, {"payload", std::string(1 << 16, 'x')}, {"verb", "SET"}});
		const bool piled_up =
			wait_until([this] { return companion.unread_bytes() >= 1 << 16; }, budget::arrival);
		std::fflush(stdout);
		dup2(saved_stdout, 1);
		close(saved_stdout);
		close(null_fd);
		ASSERT_TRUE(sent);
		ASSERT_TRUE(piled_up);
		break;
	}
	case companion_fault::never_answers:
		stop_reading();
		break;
	case companion_fault::vanished:
		companion.stop();
		break;
	}

	const auto exit_ms = elapsed_ms([] { on_frontend_event(OBS_FRONTEND_EVENT_EXIT, nullptr); });
	EXPECT_LE(exit_ms, 450);
	if (fault != companion_fault::vanished) {
		// Nothing answered the close: the bound ended the wait.
		EXPECT_GE(exit_ms, 240);
	}
	EXPECT_FALSE(is_connected());
	EXPECT_FALSE(client_thread_held());

	if (fault == companion_fault::never_answers) {
		// Both had been written: read now, they arrive in order.
		ASSERT_TRUE(companion.resume_reading());
		EXPECT_TRUE(stop_checks::deactivation_then_close(companion));
	}
	if (fault == companion_fault::stops_reading) {
		// The socket really was full: what the kernel held arrives,
		// the deactivation queued behind it never does.
		ASSERT_TRUE(companion.resume_reading());
		EXPECT_FALSE(companion.wait_for_frame(cd::path_is(deactivate_path), 1s).has_value());
		EXPECT_GT(companion.frames().size(), 2u);
	}
}

INSTANTIATE_TEST_SUITE_P(Companions, LifecycleStopBound,
			 ::testing::Values(bound_case{"stops_reading", companion_fault::stops_reading},
					   bound_case{"never_answers", companion_fault::never_answers},
					   bound_case{"vanished", companion_fault::vanished}),
			 [](const auto &param_info) { return std::string(param_info.param.name); });

// An activation reply held back until OBS's EXIT has begun (the exit waits
// for the status thread, held inside OBS): what went out without the GUIDs
// is not sent again, neither the plain registration nor, once the eight
// went out, their pass on the UI thread. The deactivation stays the last
// frame.
class LifecycleReplyDuringExit : public link_fixture, public ::testing::WithParamInterface<bool> {};

TEST_P(LifecycleReplyDuringExit, NothingButTheDeactivationFollows)
{
	const bool eight_went_out = GetParam();
	obs_double::add_scene("Main", "Scene");
	obs_double::set_current_collection("Main");
	obs_double::set_ui_thread(std::this_thread::get_id());
	listen(cd::answer_never());
	ASSERT_TRUE(obs_module_load());
	obs_module_post_load();
	ASSERT_TRUE(companion.wait_for_frame(cd::path_is(status_path), budget::arrival));
	if (eight_went_out) {
		on_frontend_event(OBS_FRONTEND_EVENT_SCENE_CHANGED, nullptr);
		ASSERT_EQ(companion.wait_for_matching(cd::path_is(actions_register_path), 2, budget::arrival).size(),
			  2u);
	}
	const size_t registrations = frames_with_path(companion, actions_register_path).size();

	// The next status pass stops inside OBS until released.
	std::promise<void> release;
	std::atomic<bool> held{false};
	obs_double::on_next_call("obs_frontend_streaming_active", [&held, wait = release.get_future().share()] {
		held = true;
		wait.wait();
	});
	ASSERT_TRUE(wait_until([&held] { return held.load(); }, budget::arrival));
	// From here on a failed check must still release the pass and join
	// the exit: it only records the failure.
	std::thread exit_thread([] { on_frontend_event(OBS_FRONTEND_EVENT_EXIT, nullptr); });
	EXPECT_TRUE(wait_until(exit_begun, budget::arrival));

	EXPECT_TRUE(companion.send_text(cd::activation_reply_text(cd::answer_at_once())));
	EXPECT_TRUE(wait_until([] { return !copy_guids().integration.empty(); }, budget::arrival));
	EXPECT_EQ(companion.wait_for_matching(cd::path_is(actions_register_path), registrations + 1, 300ms).size(),
		  registrations);
	EXPECT_EQ(obs_double::ui_jobs_pending(), 0u);

	release.set_value();
	exit_thread.join();
	EXPECT_EQ(obs_double::pump_ui(), 0u);
	EXPECT_TRUE(stop_checks::deactivation_then_close(companion));
	EXPECT_EQ(frames_with_path(companion, actions_register_path).size(), registrations);
}

INSTANTIATE_TEST_SUITE_P(Registrations, LifecycleReplyDuringExit, ::testing::Values(false, true),
			 [](const auto &param_info) {
				 return std::string(param_info.param ? "plain_and_the_eight" : "plain_only");
			 });

} // namespace
