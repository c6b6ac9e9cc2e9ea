// Shutdown races: OBS's exit or unload meeting a companion that closes,
// drops or vanishes, an invocation in progress (also one blocked on OBS's
// UI thread), or an activation reply in flight. Each seed is its own
// process with its own timing. Every step runs under a deadline; each run
// must end with no module thread left, nothing of OBS still held and no
// misuse seen by the double.

#include <atomic>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "companion/connection.hpp"
#include "companion_double/companion_double.hpp"
#include "support/race_rig.hpp"

namespace {

namespace cd = companion_double;
using namespace race_rig;

void build_model()
{
	obs_double::reset();
	obs_source_t *mic = obs_double::add_source("Mic");
	obs_source_t *camera = obs_double::add_source("Camera", OBS_SOURCE_VIDEO);
	obs_source_t *scene1 = obs_double::add_scene("Main", "Scene 1");
	obs_double::add_scene("Main", "Scene 2");
	obs_double::add_scene("Other", "Other Scene");
	obs_double::add_item(scene1, mic);
	obs_double::add_item(scene1, camera);
	obs_double::set_current_collection("Main");
	obs_double::set_current_scene(scene1);
	obs_double::set_output_channel(1, obs_double::add_source("Desktop"));
	obs_double::set_output_channel(3, mic);
}

std::string mute_toggle(const std::string &guid)
{
	return cd::invocation_broadcast(guid, "obs_mixer_mute_toggle",
					{{"scene_name", "Scene 1"}, {"mixer_name", "Mic"}});
}

void pause_us(unsigned us)
{
	std::this_thread::sleep_for(std::chrono::microseconds(us));
}

// The random engine belongs to the test thread: helpers get their delays
// drawn beforehand.
class race : public ::testing::TestWithParam<unsigned> {
protected:
	void SetUp() override
	{
		build_model();
		rng.seed(GetParam() * 7919u + 17u);
	}

	// Microseconds of jitter, so the seeds spread the meeting point.
	void jitter(unsigned max_us) { pause_us(pick(max_us + 1)); }
	unsigned pick(unsigned n) { return static_cast<unsigned>(rng() % n); }

	void start_module(cd::activation_answer answer = cd::answer_at_once())
	{
		module_rig::listen(companion, std::move(answer));
		obs.run("load", [] { obs_module_load(); });
		obs.run("post_load", [] { obs_module_post_load(); });
	}

	void exit_event()
	{
		obs.run("exit", [] { obs_double::fire_event(OBS_FRONTEND_EVENT_EXIT); });
	}
	void unload()
	{
		obs.run("unload", [] { obs_module_unload(); });
	}

	void finish()
	{
		obs.stop();
		expect_clean_end();
	}

	std::mt19937 rng;
	cd::companion companion;
	obs_thread obs;
};

const auto seeds = ::testing::Range(0u, 16u);

// The close handler and the EXIT event both stop the status thread; whichever
// comes second must find nothing to stop and not wait on the other.
class RaceExitVersusClose : public race {};

TEST_P(RaceExitVersusClose, BothStopTheStatusThread)
{
	start_module();
	ASSERT_TRUE(companion.wait_for_connection(budget::arrival));
	// Let a status pass be under way for some seeds.
	jitter(pick(2) ? 1200000 : 20000);
	const bool drop = pick(2) == 0;
	const unsigned close_delay = pick(5001);
	helper hostile([&] {
		pause_us(close_delay);
		if (drop)
			companion.drop();
		else
			companion.close(1001, "going away");
	});
	jitter(5000);
	exit_event();
	hostile.finish("companion close");
	EXPECT_FALSE(status_thread_flag());
	unload();
	finish();
}

INSTANTIATE_TEST_SUITE_P(Seeds, RaceExitVersusClose, seeds);

// EXIT while the client thread carries out a flood of invocations: the exit
// must not wait on it for long, and nothing is carried out once it began.
class RaceExitDuringInvocations : public race {};

TEST_P(RaceExitDuringInvocations, NothingRunsAfterTheExitBegan)
{
	start_module();
	const std::string guid = copy_guids().integration;
	ASSERT_FALSE(guid.empty());
	helper flood([&] {
		for (int i = 0; i < 2000; ++i)
			if (!companion.send_text(mute_toggle(guid)))
				break;
	});
	ASSERT_TRUE(
		harness::wait_until([] { return obs_double::count_calls("obs_source_set_muted") > 0; }, budget::step));
	jitter(20000);
	std::size_t at_exit = 0;
	obs.run("exit", [&] {
		obs_double::fire_event(OBS_FRONTEND_EVENT_EXIT);
		at_exit = obs_double::count_calls("obs_source_set_muted");
	});
	flood.finish("flood");
	unload();
	// At most the one invocation already past the check may finish.
	EXPECT_LE(obs_double::count_calls("obs_source_set_muted"), at_exit + 1);
	finish();
}

INSTANTIATE_TEST_SUITE_P(Seeds, RaceExitDuringInvocations, seeds);

// A scene or collection switch waits for OBS's UI thread, which is busy with
// EXIT: the exit must free the waiting client thread and return, whether
// the UI thread later runs or drops the queued switch; the unload leaves
// no thread behind. The switch itself is skipped: OBS is exiting.
class RaceExitDuringBlockedSwitch : public race {};

TEST_P(RaceExitDuringBlockedSwitch, ExitReturnsAndUnloadJoins)
{
	start_module();
	const std::string guid = copy_guids().integration;
	ASSERT_FALSE(guid.empty());
	obs.run("become UI thread", [] { obs_double::set_ui_thread(std::this_thread::get_id()); });

	const bool scene_switch = pick(2) == 0;
	ASSERT_TRUE(companion.send_text(
		scene_switch
			? cd::invocation_broadcast(guid, "obs_scene_activate", {{"scene_name", "Scene 2"}})
			: cd::invocation_broadcast(guid, "obs_collection_activate", {{"collection_name", "Other"}})));
	ASSERT_TRUE(obs_double::wait_for_ui_jobs(1, budget::step));
	jitter(10000);

	const auto exit_ms = harness::elapsed_ms([&] { exit_event(); });
	EXPECT_LT(exit_ms, 1500) << "EXIT waited on the blocked client thread";

	const bool pump = pick(2) == 0;
	obs.run("UI thread moves on", [pump] {
		if (pump)
			obs_double::pump_ui();
		else
			obs_double::discard_ui_jobs();
	});
	unload();
	EXPECT_FALSE(obs_double::was_called("obs_frontend_set_current_scene(Scene 2)"));
	EXPECT_EQ(obs_double::count_calls("obs_frontend_set_current_scene_collection"), 0u);
	EXPECT_EQ(obs_double::current_collection(), "Main");
	finish();
}

INSTANTIATE_TEST_SUITE_P(Seeds, RaceExitDuringBlockedSwitch, seeds);

// The activation reply arrives as OBS exits (post-load gave up waiting):
// the GUIDs it carries must not survive the stop.
class RaceExitVersusActivationReply : public race {};

TEST_P(RaceExitVersusActivationReply, NoGuidOutlivesTheStop)
{
	start_module(cd::answer_never());
	ASSERT_TRUE(copy_guids().integration.empty());
	const unsigned reply_delay = pick(3001);
	helper reply([&] {
		pause_us(reply_delay);
		companion.send_text(cd::activation_reply_text(cd::answer_at_once()));
	});
	jitter(3000);
	exit_event();
	reply.finish("activation reply");
	unload();
	finish();
}

INSTANTIATE_TEST_SUITE_P(Seeds, RaceExitVersusActivationReply, seeds);

// OBS unloads the module without an EXIT event, at any point of a status
// pass and with invocations arriving.
class RaceUnloadWithoutExit : public race {};

TEST_P(RaceUnloadWithoutExit, StopsBothThreads)
{
	start_module();
	const std::string guid = copy_guids().integration;
	ASSERT_FALSE(guid.empty());
	std::atomic<bool> stop_flood{false};
	helper flood([&] {
		while (!stop_flood && companion.send_text(mute_toggle(guid)))
			std::this_thread::yield();
	});
	jitter(1500000);
	unload();
	stop_flood = true;
	flood.finish("flood");
	finish();
}

INSTANTIATE_TEST_SUITE_P(Seeds, RaceUnloadWithoutExit, seeds);

// The companion vanishes (connection dropped, or the whole service gone)
// while post-load waits for the activation reply.
class RaceCompanionVanishesDuringPostLoad : public race {};

TEST_P(RaceCompanionVanishesDuringPostLoad, PostLoadReturnsInTime)
{
	module_rig::listen(companion, cd::answer_never());
	obs.run("load", [] { obs_module_load(); });
	const bool whole_service = pick(2) == 0;
	const unsigned delay_us = pick(1000000);
	helper vanish([&] {
		ASSERT_TRUE(companion.wait_for_frame(cd::path_is(cd::activate_path), budget::step).has_value());
		pause_us(delay_us);
		if (whole_service)
			companion.stop();
		else
			companion.drop();
	});
	// One second of activation wait at most, then the rest is skipped.
	const auto post_load_ms = harness::elapsed_ms([&] { obs.run("post_load", [] { obs_module_post_load(); }); });
	vanish.finish("companion vanishing");
	EXPECT_LT(post_load_ms, 2500);
	ASSERT_TRUE(harness::wait_until([] { return !is_connected(); }, budget::arrival));
	// The status thread started after the drop runs on, unsent, until
	// the stop.
	if (pick(2) == 0)
		exit_event();
	unload();
	finish();
}

INSTANTIATE_TEST_SUITE_P(Seeds, RaceCompanionVanishesDuringPostLoad, seeds);

} // namespace
