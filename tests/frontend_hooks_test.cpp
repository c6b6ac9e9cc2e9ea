// The front-end event and save hooks: what each event changes, the scene
// events' refresh and re-registration, and OBS's exit, also while a scene
// switch of the client thread waits for OBS's UI thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <cstdlib>
#include <future>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "actions/scene_cache.hpp"
#include "companion/client_thread_control.hpp"
#include "companion/connection.hpp"
#include "frontend_hooks.hpp"
#include "status/status_reporter.hpp"
#include "support/hooks_rig.hpp"
#include "support/obs_checks.hpp"
#include "support/stop_checks.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

bool same(const output_sampling &a, const output_sampling &b)
{
	return a.running == b.running && a.start_time == b.start_time && a.prev_total_bytes == b.prev_total_bytes &&
	       a.prev_total_frames == b.prev_total_frames && a.samples_valid == b.samples_valid;
}

std::string describe(const output_sampling &s)
{
	std::ostringstream out;
	out << "{running " << s.running << ", start " << s.start_time << ", bytes " << s.prev_total_bytes << ", frames "
	    << s.prev_total_frames << ", valid " << s.samples_valid << "}";
	return out.str();
}

struct sampling_state {
	output_sampling streaming, recording;
	bool studio_mode;

	bool operator==(const sampling_state &o) const
	{
		return same(streaming, o.streaming) && same(recording, o.recording) && studio_mode == o.studio_mode;
	}
};

std::ostream &operator<<(std::ostream &out, const sampling_state &s)
{
	return out << "{streaming " << describe(s.streaming) << ", recording " << describe(s.recording) << ", studio "
		   << s.studio_mode << "}";
}

sampling_state read_sampling()
{
	std::lock_guard<std::mutex> lock(status_mutex);
	return {streaming_sampling, recording_sampling, studio_mode_active};
}

void write_sampling(const sampling_state &s)
{
	std::lock_guard<std::mutex> lock(status_mutex);
	streaming_sampling = s.streaming;
	recording_sampling = s.recording;
	studio_mode_active = s.studio_mode;
}

void fire(int event)
{
	on_frontend_event(static_cast<obs_frontend_event>(event), nullptr);
}

// One collection with two scenes; "One" is current.
obs_source_t *build_two_scenes()
{
	obs_source_t *one = obs_double::add_scene("Shows", "One");
	obs_double::add_scene("Shows", "Two");
	obs_double::add_item(one, obs_double::add_source("Mic"));
	obs_double::set_current_collection("Shows");
	obs_double::set_current_scene(one);
	return one;
}

class FrontendHooks : public ::testing::Test {
protected:
	void SetUp() override
	{
		obs_double::reset();
		build_two_scenes();
		obs_double::clear_calls();
	}
	void TearDown() override { obs_double::reset(); }

	const sampling_state known{{true, 42, 7, 8, true}, {true, 43, 9, 10, true}, true};
};

TEST_F(FrontendHooks, OtherEventsChangeNothing)
{
	const int events[] = {0, 2, 4, 6, 10, 11, 12, 15, 16, 18, 19, 20, 21, 24, 27, 34, 43};
	for (int event : events) {
		SCOPED_TRACE(event);
		write_sampling(known);
		fire(event);
		EXPECT_EQ(read_sampling(), known);
		EXPECT_FALSE(collection_cleanup_pending);
		EXPECT_FALSE(exiting);
		// No refresh: OBS was not asked for anything.
		EXPECT_EQ(obs_double::calls(), std::vector<std::string>{});
	}
	collection_cleanup_pending = true;
	fire(OBS_FRONTEND_EVENT_PROFILE_CHANGED);
	EXPECT_TRUE(collection_cleanup_pending);
}

TEST_F(FrontendHooks, OutputEventsTouchOnlyTheirOwnOutputsState)
{
	struct output_case {
		obs_frontend_event event;
		bool streaming; // else recording
		bool starts;
	};
	const output_case cases[] = {
		{OBS_FRONTEND_EVENT_STREAMING_STARTED, true, true},
		{OBS_FRONTEND_EVENT_RECORDING_STARTED, false, true},
		{OBS_FRONTEND_EVENT_STREAMING_STOPPED, true, false},
		{OBS_FRONTEND_EVENT_RECORDING_STOPPED, false, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(static_cast<int>(c.event));
		write_sampling(known);
		const int64_t before = steady_now_ns();
		fire(c.event);
		const int64_t after = steady_now_ns();
		const sampling_state now = read_sampling();
		const output_sampling &hit = c.streaming ? now.streaming : now.recording;
		const output_sampling &other = c.streaming ? now.recording : now.streaming;
		EXPECT_EQ(hit.prev_total_bytes, 0u);
		EXPECT_EQ(hit.prev_total_frames, 0);
		EXPECT_EQ(hit.running, c.starts);
		// From a start the totals count from zero; after a stop
		// nothing is known of them.
		EXPECT_EQ(hit.samples_valid, c.starts);
		if (c.starts) {
			EXPECT_GE(hit.start_time, before);
			EXPECT_LE(hit.start_time, after);
		}
		EXPECT_TRUE(same(other, c.streaming ? known.recording : known.streaming)) << describe(other);
		EXPECT_TRUE(now.studio_mode);
	}
	EXPECT_EQ(obs_double::calls(), std::vector<std::string>{});
}

TEST_F(FrontendHooks, StudioModeFollowsOnlyItsEvents)
{
	auto report_says = [] {
		std::lock_guard<std::mutex> lock(status_mutex);
		return status_payload()["inStudioMode"].get<bool>();
	};
	EXPECT_FALSE(report_says());
	fire(OBS_FRONTEND_EVENT_STUDIO_MODE_ENABLED);
	EXPECT_TRUE(report_says());
	fire(OBS_FRONTEND_EVENT_STUDIO_MODE_ENABLED);
	EXPECT_TRUE(report_says());
	fire(OBS_FRONTEND_EVENT_STUDIO_MODE_DISABLED);
	EXPECT_FALSE(report_says());
}

// A collection switch fires its events on the thread that runs it, also
// from inside a hook of ours: the inner events touch no lock and no record,
// but their flags must still move, or the switch guard would stay up.
TEST_F(FrontendHooks, InnerEventsStillMoveTheCollectionFlags)
{
	struct inner_case {
		std::vector<int> events;
		bool changing, cleanup;
	};
	const inner_case cases[] = {
		{{34}, true, false},
		{{34, 25}, true, true},
		{{34, 25, 8}, false, false},
		{{34, 25, 9}, false, false},
		{{34, 25, 13}, false, false},
		// The list event clears the clean-up guard only.
		{{34, 25, 14}, true, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(::testing::PrintToString(c.events));
		collection_changing = false;
		collection_cleanup_pending = false;
		obs_double::clear_calls();
		obs_double::on_next_call("obs_frontend_get_scenes", [&c] {
			for (int event : c.events)
				fire(event);
		});
		fire(OBS_FRONTEND_EVENT_SCENE_LIST_CHANGED);
		EXPECT_EQ(collection_changing, c.changing);
		EXPECT_EQ(collection_cleanup_pending, c.cleanup);
		// Only the outer event walked the scenes.
		EXPECT_EQ(obs_double::count_calls("obs_frontend_get_scenes"), 1u);
	}
}

// ---- With the companion -----------------------------------------------------

class ThreadedFrontendHooks : public module_rig::module_test {
protected:
	const std::thread::id main_thread = std::this_thread::get_id();
};

TEST_F(ThreadedFrontendHooks, PostLoadSendsRegisterActivateActionsSubscribe)
{
	companion_double::companion companion;
	ASSERT_TRUE(module_rig::load_connected(companion));
	ASSERT_TRUE(companion.wait_for_frames(5, budget::past_a_wait));
	const auto frames = companion.frames();
	const std::string paths[] = {register_path, companion_double::activate_path, actions_register_path, invoke_path,
				     status_path};
	for (size_t i = 0; i < 5; ++i) {
		SCOPED_TRACE(i);
		const json message = frames[i].json();
		EXPECT_EQ(message["msgId"], std::to_string(i + 1));
		EXPECT_EQ(message["path"], paths[i]);
	}
	EXPECT_EQ(frames[3].json()["verb"], "SUBSCRIBE");
	// The callbacks are in place, one of each.
	EXPECT_EQ(obs_double::event_callbacks(), 1u);
	EXPECT_EQ(obs_double::save_callbacks(), 1u);
}

TEST_F(ThreadedFrontendHooks, StudioModeOnAtPostLoadIsReportedUntilItsEvent)
{
	// What the report's "inStudioMode" is taken from (the status thread
	// runs meanwhile, so no payload is built here).
	auto report_says = [] { return read_sampling().studio_mode; };
	obs_double::set_studio_mode(true);
	obs_module_load();
	EXPECT_FALSE(report_says());
	obs_module_post_load();
	EXPECT_TRUE(report_says());
	// From then on the events say, not OBS's state.
	fire(OBS_FRONTEND_EVENT_STUDIO_MODE_DISABLED);
	EXPECT_FALSE(report_says());
	fire(OBS_FRONTEND_EVENT_STUDIO_MODE_ENABLED);
	EXPECT_TRUE(report_says());
	EXPECT_EQ(obs_double::count_calls("obs_frontend_preview_program_mode_active"), 1u);
}

TEST_F(ThreadedFrontendHooks, StudioModeTurnedOnByOBSAtTheEndOfItsStartIsReported)
{
	// OBS restores a saved studio mode once its window is up, after
	// post-load, without a studio-mode event; it has finished loading then.
	auto report_says = [] { return read_sampling().studio_mode; };
	obs_module_load();
	obs_module_post_load();
	EXPECT_FALSE(report_says());
	obs_double::set_studio_mode(true);
	fire(OBS_FRONTEND_EVENT_FINISHED_LOADING);
	EXPECT_TRUE(report_says());
	fire(OBS_FRONTEND_EVENT_STUDIO_MODE_DISABLED);
	EXPECT_FALSE(report_says());
}

TEST_F(ThreadedFrontendHooks, CleanupHoldsBackSavesUntilTheNextCollectionEvent)
{
	build_two_scenes();
	companion_double::companion companion;
	ASSERT_TRUE(module_rig::load_connected(companion));
	ASSERT_TRUE(companion.wait_for_frames(4, budget::arrival));
	obs_double::clear_calls();

	obs_double::fire_event(OBS_FRONTEND_EVENT_SCENE_COLLECTION_CLEANUP);
	obs_double::fire_save(true);
	EXPECT_EQ(hooks_rig::calls_on(main_thread), std::vector<std::string>{});
	EXPECT_TRUE(collection_cleanup_pending);

	obs_double::fire_event(OBS_FRONTEND_EVENT_SCENE_COLLECTION_CHANGED);
	EXPECT_FALSE(collection_cleanup_pending);
	EXPECT_GT(obs_double::count_calls("obs_frontend_get_scenes"), 0u);
	// The parameterised actions go out now, for the first time.
	const auto registrations =
		companion.wait_for_matching(companion_double::path_is(actions_register_path), 2, budget::arrival);
	ASSERT_EQ(registrations.size(), 2u);
	const std::string text = registrations[1].text;
	EXPECT_NE(text.find("obs_scene_activate"), std::string::npos);
	EXPECT_NE(text.find("\"Two\""), std::string::npos);
	EXPECT_EQ(module_rig::frames_with_path(companion, actions_register_path).size(), 2u);
}

TEST_F(ThreadedFrontendHooks, ExitStopsReportsQueuesOneDeactivationAndStops)
{
	build_two_scenes();
	companion_double::companion companion;
	ASSERT_TRUE(module_rig::load_connected(companion));
	ASSERT_TRUE(hooks_rig::wait_for_report(companion));

	const long long exit_ms = harness::elapsed_ms([] { obs_double::fire_event(OBS_FRONTEND_EVENT_EXIT); });
	EXPECT_LE(exit_ms, 2600);
	EXPECT_TRUE(exiting);
	EXPECT_EQ(hooks_rig::sampler_destroys(), 1u);
	EXPECT_FALSE(is_connected());
	EXPECT_FALSE(module_rig::client_thread_left_joinable());
	// Four post-load messages, one per report while connected, then the
	// one deactivation, written before the link was closed.
	const uint32_t ids_after_exit = module_rig::next_message_id();
	EXPECT_EQ(ids_after_exit, 4 + hooks_rig::status_passes() + 1 + 1);
	EXPECT_TRUE(stop_checks::deactivation_then_close(companion));
	const auto deactivations = module_rig::frames_with_path(companion, deactivate_path);
	ASSERT_EQ(deactivations.size(), 1u);
	EXPECT_EQ(deactivations[0].json()["payload"]["instanceGuid"], companion_double::default_instance_guid);

	// After the exit a scene event and a save touch neither OBS nor the
	// companion, and unload finds nothing left to send.
	obs_double::clear_calls();
	obs_double::fire_event(OBS_FRONTEND_EVENT_SCENE_CHANGED);
	obs_double::fire_event(OBS_FRONTEND_EVENT_SCENE_COLLECTION_CHANGED);
	obs_double::fire_save(true);
	EXPECT_EQ(obs_double::calls(), std::vector<std::string>{});
	obs_module_unload();
	EXPECT_EQ(module_rig::next_message_id(), ids_after_exit);
	EXPECT_EQ(hooks_rig::status_passes(), 0u);
	EXPECT_EQ(obs_double::event_callbacks(), 0u);
}

TEST_F(ThreadedFrontendHooks, ExitWhileNotConnectedStillStopsEverything)
{
	obs_module_load();
	obs_module_post_load();
	ASSERT_TRUE(harness::wait_until([] { return hooks_rig::status_passes() >= 1; }, budget::arrival));
	obs_double::fire_event(OBS_FRONTEND_EVENT_EXIT);
	EXPECT_EQ(hooks_rig::sampler_destroys(), 1u);
	EXPECT_EQ(module_rig::next_message_id(), 1u);
	EXPECT_FALSE(module_rig::client_thread_left_joinable());
	// A second exit finds nothing left to stop.
	EXPECT_LT(harness::elapsed_ms([] { obs_double::fire_event(OBS_FRONTEND_EVENT_EXIT); }), 100);
}

// OBS's SIGINT handler closes the window, and so fires EXIT, on top of
// whatever the UI thread was doing: here the refresh of a scene event, which
// holds status_mutex. The inner EXIT must not wait for that lock; the exit
// step runs once the outer event returns.
TEST_F(ThreadedFrontendHooks, ExitFiredInsideASceneEventRunsWhenItReturns)
{
	build_two_scenes();
	companion_double::companion companion;
	ASSERT_TRUE(module_rig::load_connected(companion));
	ASSERT_TRUE(hooks_rig::wait_for_report(companion));
	obs_double::on_next_call("obs_frontend_get_scenes", [] { obs_double::fire_event(OBS_FRONTEND_EVENT_EXIT); });

	std::promise<void> done;
	std::future<void> returned = done.get_future();
	std::thread hook([&done] {
		obs_double::fire_event(OBS_FRONTEND_EVENT_SCENE_CHANGED);
		done.set_value();
	});
	if (returned.wait_for(budget::step) != std::future_status::ready) {
		ADD_FAILURE() << "the scene event never returned: the nested "
				 "EXIT waits for a lock its own thread holds";
		std::_Exit(1);
	}
	hook.join();
	EXPECT_TRUE(exiting);
	EXPECT_FALSE(is_connected());
	EXPECT_EQ(hooks_rig::sampler_destroys(), 1u);
	EXPECT_FALSE(module_rig::client_thread_left_joinable());
	obs_module_unload();
	EXPECT_EQ(obs_double::outstanding_references(), 0u);
}

// ---- Exit while a scene switch waits for OBS's UI thread --------------------

// The test's thread plays OBS's UI thread; the companion asks for scene
// switches, so the client thread blocks until that thread runs them.
class ThreadedFrontendHooksExit : public ::testing::Test {
protected:
	void SetUp() override
	{
		obs_double::reset();
		obs_double::set_ui_thread(std::this_thread::get_id());
		first_scene = build_two_scenes();
		ASSERT_TRUE(module_rig::load_connected(companion));
		// The subscription is sent after the activation wait: the
		// GUID is stored by then.
		ASSERT_TRUE(
			companion.wait_for_frame(companion_double::path_is(invoke_path), budget::arrival).has_value());
		obs_double::clear_calls();
	}

	void TearDown() override
	{
		// Release anything still waiting, then make sure the client
		// thread has finished before the process ends.
		obs_double::discard_ui_jobs();
		EXPECT_TRUE(harness::wait_until(
			[] {
				obs_double::discard_ui_jobs();
				return await_client_thread() == client_thread_wait::finished;
			},
			budget::deadlock));
		EXPECT_EQ(obs_double::count_calls("obs_frontend_set_current_scene"), 0u);
		EXPECT_EQ(obs_double::current_scene(), first_scene);
		EXPECT_EQ(obs_double::errors(), std::vector<std::string>{});
	}

	void ask_for_switches(int count)
	{
		for (int i = 0; i < count; ++i)
			ASSERT_TRUE(companion.send_text(
				companion_double::invocation_broadcast(companion_double::default_integration_guid,
								       "obs_scene_activate", {{"scene_name", "Two"}})));
	}

	companion_double::companion companion;
	obs_source_t *first_scene = nullptr;
};

TEST_F(ThreadedFrontendHooksExit, ExitAndUnloadReturnAndSkipTheQueuedSwitch)
{
	ask_for_switches(3);
	ASSERT_TRUE(obs_double::wait_for_ui_jobs(1, budget::arrival));

	const long long exit_ms = harness::elapsed_ms([] { obs_double::fire_event(OBS_FRONTEND_EVENT_EXIT); });
	EXPECT_LE(exit_ms, 2600);
	// The exit freed the waiting client thread and joined it; the switch
	// is still queued for the UI thread.
	EXPECT_EQ(client_thread, nullptr);
	EXPECT_EQ(obs_double::ui_jobs_pending(), 1u);

	// OBS's UI thread gets to the queued switch after the exit handler.
	EXPECT_EQ(obs_double::pump_ui(), 1u);
	const long long unload_ms = harness::elapsed_ms([] { obs_module_unload(); });
	EXPECT_LE(unload_ms, 1000);
	EXPECT_FALSE(module_rig::client_thread_left_joinable());
	// The later invocations were not carried out at all.
	EXPECT_EQ(obs_double::count_calls("obs_queue_task"), 1u);
	EXPECT_TRUE(stop_checks::deactivation_then_close(companion));
}

TEST_F(ThreadedFrontendHooksExit, DiscardedSwitchLetsUnloadJoinPromptly)
{
	ask_for_switches(1);
	ASSERT_TRUE(obs_double::wait_for_ui_jobs(1, budget::arrival));
	EXPECT_LE(harness::elapsed_ms([] { obs_double::fire_event(OBS_FRONTEND_EVENT_EXIT); }), 2600);
	EXPECT_EQ(obs_double::discard_ui_jobs(), 1u);
	EXPECT_LE(harness::elapsed_ms([] { obs_module_unload(); }), 1000);
	EXPECT_FALSE(module_rig::client_thread_left_joinable());
}

TEST_F(ThreadedFrontendHooksExit, ExitJoinsTheClientThoughTheUiThreadNeverRuns)
{
	// Once OBS's loop has ended the queued switch never runs: the client
	// thread no longer waits for it, so the exit joins it and the unload
	// finds nothing left.
	obs_double::options opts = obs_double::get_options();
	opts.ui_wait_limit = budget::held;
	obs_double::set_options(opts);
	client_join_timeout = 500ms;

	ask_for_switches(1);
	ASSERT_TRUE(obs_double::wait_for_ui_jobs(1, budget::arrival));
	obs_double::fire_event(OBS_FRONTEND_EVENT_EXIT);
	EXPECT_EQ(client_thread, nullptr);
	const long long unload_ms = harness::elapsed_ms([] { obs_module_unload(); });
	EXPECT_LE(unload_ms, 300);
	EXPECT_FALSE(module_rig::client_thread_left_joinable());
	EXPECT_EQ(obs_double::ui_jobs_pending(), 1u);
	EXPECT_TRUE(stop_checks::deactivation_then_close(companion));

	// Run late, the job does nothing.
	EXPECT_EQ(obs_double::pump_ui(), 1u);
}

// The same exit with random timing: the exit may come before, during or
// after the invocation reaches the UI thread. Each instance is a process
// of its own; the race harness repeats them.
class ThreadedFrontendHooksExitRace : public ThreadedFrontendHooksExit, public ::testing::WithParamInterface<int> {};

TEST_P(ThreadedFrontendHooksExitRace, ExitAndUnloadNeverHang)
{
	// VARN_TEST_SEED=N runs a failed timing again.
	const char *given = std::getenv("VARN_TEST_SEED");
	const unsigned seed = given ? static_cast<unsigned>(std::strtoul(given, nullptr, 10)) : std::random_device{}();
	std::cout << "seed " << seed << std::endl;
	RecordProperty("seed", std::to_string(seed));
	SCOPED_TRACE(testing::Message() << "seed " << seed);
	std::mt19937 rng(seed);
	auto pick = [&rng](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
	const bool pump = pick(0, 1) == 1;

	ask_for_switches(pick(1, 4));
	// Jitter, not a wait for anything: where the exit lands is the point.
	std::this_thread::sleep_for(std::chrono::microseconds(pick(0, 30000)));

	EXPECT_LE(harness::elapsed_ms([] { obs_double::fire_event(OBS_FRONTEND_EVENT_EXIT); }), 2600);

	// OBS's UI thread runs on for a while after the exit handler.
	const auto ui_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(pick(0, 30));
	EXPECT_TRUE(harness::wait_until(
		[&] {
			if (pump)
				obs_double::pump_ui();
			else
				obs_double::discard_ui_jobs();
			return std::chrono::steady_clock::now() >= ui_until && obs_double::ui_jobs_pending() == 0;
		},
		budget::arrival));

	EXPECT_LE(harness::elapsed_ms([] { obs_module_unload(); }), 4000);
	EXPECT_FALSE(module_rig::client_thread_left_joinable());
	// Wherever the exit landed, the deactivation went out, then the close.
	EXPECT_TRUE(stop_checks::deactivation_then_close(companion));
}

INSTANTIATE_TEST_SUITE_P(Random, ThreadedFrontendHooksExitRace, ::testing::Range(0, 30));

} // namespace

// ---- OBS's close sequence fired from inside a running hook ------------------

// The registration's send, on the thread the test names (the stand-in for
// a signal landing while connection_mutex is held). The link step wraps
// client_send_text for the test binary.
#ifdef VARN_SEND_WRAPPED
#define REAL_SEND __real__Z16client_send_textRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE
#define WRAP_SEND __wrap__Z16client_send_textRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE

namespace send_point {
std::mutex mutex;
std::function<void()> hook;
std::thread::id thread;
} // namespace send_point

extern "C" bool REAL_SEND(const std::string &text);
extern "C" bool WRAP_SEND(const std::string &text)
{
	std::function<void()> hook;
	{
		std::lock_guard<std::mutex> lock(send_point::mutex);
		if (send_point::hook && send_point::thread == std::this_thread::get_id())
			hook = std::move(send_point::hook);
		send_point::hook = nullptr;
	}
	if (hook)
		hook();
	return REAL_SEND(text);
}
#endif

namespace {

enum class outer_hook { scene_event, save, none };

struct reentry_case {
	const char *name;
	// What OBS's thread is running when the close sequence comes.
	outer_hook outer;
	// The call at which it comes; "send" is the registration's send.
	const char *point;
	size_t skip;
	// The point is the status thread's: OBS's thread fires the sequence
	// while that thread is inside its pass.
	bool status_pass;
};

void PrintTo(const reentry_case &c, std::ostream *os)
{
	*os << c.name;
}

// OBS's main-window close: the save callbacks, then 36, 25 and 17.
void fire_close_sequence()
{
	obs_double::fire_save(true);
	obs_double::fire_event(OBS_FRONTEND_EVENT_SCRIPTING_SHUTDOWN);
	obs_double::fire_event(OBS_FRONTEND_EVENT_SCENE_COLLECTION_CLEANUP);
	obs_double::fire_event(OBS_FRONTEND_EVENT_EXIT);
}

class ThreadedFrontendHooksReentry : public module_rig::module_test,
				     public ::testing::WithParamInterface<reentry_case> {};

TEST_P(ThreadedFrontendHooksReentry, CloseSequenceInsideAHookExitsCleanly)
{
	const reentry_case &c = GetParam();
#ifndef VARN_SEND_WRAPPED
	if (std::string(c.point) == "send")
		GTEST_SKIP() << "client_send_text is not wrapped in this build";
#endif
	build_two_scenes();
	companion_double::companion companion;
	ASSERT_TRUE(module_rig::load_connected(companion));
	ASSERT_TRUE(hooks_rig::wait_for_report(companion));
	obs_double::clear_calls();

	std::atomic<bool> fired{false};
	auto interrupt = [&fired] {
		fired = true;
		fire_close_sequence();
	};
	const std::thread::id obs_thread = std::this_thread::get_id();
	std::promise<void> in_pass;
	if (c.status_pass) {
		obs_double::on_next_call(c.point, [&in_pass] {
			in_pass.set_value();
			// Stay inside the pass until the exit has begun.
			harness::wait_until([] { return exiting.load(); }, budget::step);
		});
	} else if (std::string(c.point) == "send") {
#ifdef VARN_SEND_WRAPPED
		std::lock_guard<std::mutex> lock(send_point::mutex);
		send_point::hook = interrupt;
		send_point::thread = obs_thread;
#endif
	} else {
		obs_double::on_next_call(c.point, interrupt, c.skip, obs_thread);
	}

	hooks_rig::within_deadline(
		[&] {
			switch (c.outer) {
			case outer_hook::scene_event:
				obs_double::fire_event(OBS_FRONTEND_EVENT_SCENE_CHANGED);
				break;
			case outer_hook::save:
				obs_double::fire_save(true);
				break;
			case outer_hook::none:
				ASSERT_EQ(in_pass.get_future().wait_for(budget::step), std::future_status::ready);
				interrupt();
				break;
			}
		},
		"the outer hook");
	ASSERT_TRUE(fired);

	// Every flag of the sequence is set, the exit ran to its end.
	EXPECT_TRUE(exiting);
	EXPECT_TRUE(frontend_shutting_down);
	EXPECT_TRUE(collection_cleanup_pending);
	EXPECT_FALSE(is_connected());
	EXPECT_EQ(hooks_rig::sampler_destroys(), 1u);
	EXPECT_FALSE(module_rig::client_thread_left_joinable());
	// One walk of the scenes: the inner save left the outer one alone,
	// and the outer one's records came out whole.
	EXPECT_EQ(obs_double::count_calls("obs_frontend_get_scenes"), 1u);
	const scene_map *scenes = scene_cache.find("Shows");
	ASSERT_NE(scenes, nullptr);
	ASSERT_EQ(scenes->size(), 2u);
	EXPECT_EQ(scenes->at("One").audio_sources, std::vector<std::string>{"Mic"});
	EXPECT_EQ(scenes->at("Two"), SceneSources{});

	EXPECT_TRUE(stop_checks::deactivation_then_close(companion));

	obs_module_unload();
	harness::expect_obs_clean();
}

INSTANTIATE_TEST_SUITE_P(
	Points, ThreadedFrontendHooksReentry,
	::testing::Values(
		reentry_case{"scene_list", outer_hook::scene_event, "obs_frontend_get_scenes", 0, false},
		reentry_case{"item_enumeration", outer_hook::scene_event, "obs_scene_enum_items:item", 0, false},
		reentry_case{"item_enumeration_in_a_save", outer_hook::save, "obs_scene_enum_items:item", 0, false},
		// The first name is the scene's, the second its item's.
		reentry_case{"source_name", outer_hook::scene_event, "obs_source_get_name", 1, false},
		reentry_case{"registration_send", outer_hook::scene_event, "send", 0, false},
		reentry_case{"status_pass", outer_hook::none, "obs_frontend_streaming_active", 0, true}),
	[](const auto &param_info) { return std::string(param_info.param.name); });

} // namespace
