// Tests of the OBS double itself, where its behaviour is not obvious: the
// counting that other suites rely on to catch leaks, the one-block
// collection list, scene enumeration, the collection switch's events and
// the simulated UI thread.

#include "obs_double/obs_double.hpp"
#include "support/budgets.hpp"

#include <util/bmem.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Matches on a substring, so a test quotes just the part of the message it cares about. An error
// recorded earlier in the same test matches as well.
bool has_error_containing(const std::string &part)
{
	for (const auto &error : obs_double::errors()) {
		if (error.find(part) != std::string::npos)
			return true;
	}
	return false;
}

// The double's state is global, so it is cleared on both sides of a test: before, against
// leftovers, and after, so that nothing reaches the next one.
class ObsDoubleTest : public ::testing::Test {
protected:
	void SetUp() override { obs_double::reset(); }
	void TearDown() override { obs_double::reset(); }
};

// ---- Counting
// ------------------------------------------------------------------

TEST_F(ObsDoubleTest, CountsEveryReferenceUntilReleased)
{
	// Creating sources and assigning them to a channel or as current scene counts nothing; the 3
	// expected below comes from the three obs_ getters alone.
	obs_source_t *mic = obs_double::add_source("Mic");
	obs_source_t *scene = obs_double::add_scene("One", "Scene");
	obs_double::set_output_channel(3, mic);
	obs_double::set_current_scene(scene);

	obs_source_t *channel = obs_get_output_source(3);
	obs_source_t *current = obs_frontend_get_current_scene();
	obs_output_t *output = obs_frontend_get_streaming_output();
	ASSERT_EQ(channel, mic);
	ASSERT_EQ(current, scene);
	ASSERT_NE(output, nullptr);
	EXPECT_EQ(obs_double::outstanding_references(), 3u);

	obs_source_release(channel);
	obs_output_release(output);
	// The missing release shows, by name.
	EXPECT_EQ(obs_double::outstanding_references(), 1u);
	// Channel and output are back, so the one reference left is the current scene's.
	EXPECT_NE(obs_double::leaks().find("Scene"), std::string::npos);

	obs_source_release(current);
	EXPECT_EQ(obs_double::outstanding_references(), 0u);
	EXPECT_EQ(obs_double::leaks(), "");
	EXPECT_TRUE(obs_double::errors().empty());
}

TEST_F(ObsDoubleTest, ReleaseOfWhatIsNotHeldIsAnError)
{
	obs_source_t *mic = obs_double::add_source("Mic");
	obs_double::set_output_channel(1, mic);
	obs_source_t *channel = obs_get_output_source(1);
	obs_source_release(channel);
	// The first release dropped the one counted reference. This one finds none, so it is recorded
	// as an error and the count stays at 0.
	obs_source_release(channel);
	obs_output_t *output = obs_frontend_get_recording_output();
	obs_output_release(output);
	obs_output_release(output);

	EXPECT_TRUE(has_error_containing("obs_source_release: no reference "
					 "held to Mic"));
	EXPECT_TRUE(has_error_containing("obs_output_release: no reference "
					 "held to recording output"));
	// An extra release does not hide a leak elsewhere.
	EXPECT_EQ(obs_double::outstanding_references(), 0u);
	// Deliberately not released. Had the extra releases pushed the count to -1, this reference
	// would bring it back to 0 and the leak would not show; the expected 1 rules that out.
	obs_get_output_source(1);
	EXPECT_EQ(obs_double::outstanding_references(), 1u);
}

TEST_F(ObsDoubleTest, CountsAllocationsAndCatchesBadFrees)
{
	obs_double::set_current_profile("Main");
	char *profile = obs_frontend_get_current_profile();
	ASSERT_STREQ(profile, "Main");
	EXPECT_EQ(obs_double::outstanding_allocations(), 1u);
	// An allocation is listed under the name of the function that handed it out.
	EXPECT_NE(obs_double::leaks().find("obs_frontend_get_current_profile"), std::string::npos);

	bfree(profile);
	EXPECT_EQ(obs_double::outstanding_allocations(), 0u);
	EXPECT_TRUE(obs_double::errors().empty());

	// Freeing twice, and freeing a stack array below, can be tried only because bfree is the
	// double's here and reports a pointer it does not hold; with a real allocator both are
	// undefined behaviour.
	bfree(profile);
	EXPECT_TRUE(has_error_containing("double free"));

	char foreign[4] = "abc";
	bfree(foreign);
	EXPECT_TRUE(has_error_containing("not allocated by the double"));
}

TEST_F(ObsDoubleTest, CollectionListIsOneFreeableBlock)
{
	obs_double::add_collection("One");
	// An empty name must not be taken for the end of the list, which is a null pointer and not an
	// empty string.
	obs_double::add_collection("");
	obs_double::add_collection("Three and more");

	char **list = obs_frontend_get_scene_collections();
	ASSERT_NE(list, nullptr);
	ASSERT_STREQ(list[0], "One");
	ASSERT_STREQ(list[1], "");
	ASSERT_STREQ(list[2], "Three and more");
	EXPECT_EQ(list[3], nullptr);
	// The strings follow the pointers inside the same block.
	auto *block = reinterpret_cast<char *>(list);
	// Three names and the closing null make four pointers, so with 8-byte pointers the first
	// string starts at byte 32.
	EXPECT_EQ(list[0], block + 4 * sizeof(char *));
	// The empty string takes just its terminator, so the third name starts one byte after it.
	EXPECT_EQ(list[2], list[1] + 1);
	EXPECT_EQ(obs_double::outstanding_allocations(), 1u);

	// One call frees pointers and strings together; freeing an entry on its own would pass an
	// address inside the block.
	bfree(list);
	EXPECT_EQ(obs_double::outstanding_allocations(), 0u);
	EXPECT_TRUE(obs_double::errors().empty());

	obs_double::reset();
	// With no collections the result is still a block, holding the closing null alone, so the
	// caller has to free it here too.
	char **empty = obs_frontend_get_scene_collections();
	ASSERT_NE(empty, nullptr);
	EXPECT_EQ(empty[0], nullptr);
	bfree(empty);
}

TEST_F(ObsDoubleTest, SceneListHoldsOneReferencePerListedScene)
{
	obs_source_t *first = obs_double::add_scene("One", "Scene");
	obs_source_t *plain = obs_double::add_source("Not a scene", 1);
	// Puts entries into the list that no real scene backs, a plain source and a null, to show that
	// enumeration passes them on unfiltered.
	obs_double::add_scene_list_entry("One", plain);
	obs_double::add_scene_list_entry("One", nullptr);
	// Same collection and same name as the first scene: the list keeps both, as separate sources.
	// The scene in "Two" stays out because "One" is current.
	obs_source_t *twin = obs_double::add_scene("One", "Scene");
	obs_double::add_scene("Two", "Elsewhere");
	obs_double::set_current_collection("One");

	obs_frontend_source_list list = {};
	obs_frontend_get_scenes(&list);
	ASSERT_EQ(list.sources.num, 4u);
	EXPECT_EQ(list.sources.array[0], first);
	EXPECT_EQ(list.sources.array[1], plain);
	EXPECT_EQ(list.sources.array[2], nullptr);
	EXPECT_EQ(list.sources.array[3], twin);
	// Four entries but three references, as the null entry has nothing to count. The one
	// allocation is the list's array.
	EXPECT_EQ(obs_double::outstanding_references(), 3u);
	EXPECT_EQ(obs_double::outstanding_allocations(), 1u);

	// The header's own helper releases and frees through the double.
	obs_frontend_source_list_free(&list);
	EXPECT_EQ(obs_double::leaks(), "");
	EXPECT_TRUE(obs_double::errors().empty());
}

// ---- Null injection
// --------------------------------------------------------------

TEST_F(ObsDoubleTest, InjectedNullHandsOutNothing)
{
	// Channel and profile both hold real values, so the nulls below can come only from the
	// injection.
	obs_double::set_output_channel(1, obs_double::add_source("Desktop"));
	obs_double::set_current_profile("Main");
	obs_double::return_null("obs_get_output_source");
	obs_double::return_null("obs_frontend_get_current_profile");

	EXPECT_EQ(obs_get_output_source(1), nullptr);
	EXPECT_EQ(obs_frontend_get_current_profile(), nullptr);
	EXPECT_EQ(obs_double::leaks(), "");
	// A call that is made to return null is still logged.
	EXPECT_TRUE(obs_double::was_called("obs_get_output_source(1)"));

	obs_double::stop_returning_null("obs_get_output_source");
	obs_source_t *back = obs_get_output_source(1);
	EXPECT_NE(back, nullptr);
	obs_source_release(back);

	// A function that returns nothing and a misspelt name are both refused, so a typo in a test
	// fails at once instead of injecting nothing.
	EXPECT_THROW(obs_double::return_null("obs_source_release"), std::invalid_argument);
	EXPECT_THROW(obs_double::return_null("obs_get_output_sauce"), std::invalid_argument);
}

// ---- Scenes and the log
// ------------------------------------------------------------

bool collect_names(obs_scene_t *, obs_sceneitem_t *item, void *param)
{
	auto *names = static_cast<std::vector<std::string> *>(param);
	// Calling back into the double from the callback must not deadlock.
	const char *name = obs_source_get_name(obs_sceneitem_get_source(item));
	// A source may have no name, and building a std::string from a null pointer is undefined
	// behaviour.
	names->push_back(name ? name : "(null)");
	// The third name makes this false, which ends the enumeration before a fourth item is visited.
	return names->size() < 3;
}

TEST_F(ObsDoubleTest, EnumeratesOwnItemsInOrderAndStopsOnFalse)
{
	obs_source_t *scene = obs_double::add_scene("One", "Scene");
	obs_source_t *group = obs_double::add_group("Group");
	obs_source_t *nested = obs_double::add_unlisted_scene("Nested");
	// Sits inside the group, not the scene. Its absence from the expected names shows that
	// enumeration does not descend into groups.
	obs_double::add_item(group, obs_double::add_source("Inside"));
	obs_double::add_item(scene, group);
	obs_double::add_item(scene, obs_double::add_source(nullptr));
	obs_double::add_item(scene, nested);
	obs_double::add_item(scene, obs_double::add_source("Never reached"));

	// A group holds items like a scene but does not convert to one, whereas a nested scene does,
	// even when no collection lists it.
	EXPECT_EQ(obs_scene_from_source(group), nullptr);
	obs_scene_t *as_scene = obs_scene_from_source(scene);
	ASSERT_NE(as_scene, nullptr);
	EXPECT_NE(obs_scene_from_source(nested), nullptr);

	std::vector<std::string> names;
	obs_scene_enum_items(as_scene, collect_names, &names);
	EXPECT_EQ(names, (std::vector<std::string>{"Group", "(null)", "Nested"}));
	EXPECT_TRUE(obs_double::errors().empty());
}

TEST_F(ObsDoubleTest, LogsCallsInOrderWithTheirArguments)
{
	obs_source_t *mic = obs_double::add_source("Mic");
	obs_source_t *scene = obs_double::add_scene("One", "Scene 2");
	obs_sceneitem_t *item = obs_double::add_item(scene, mic, false);
	obs_double::add_collection("Two");

	obs_source_set_muted(mic, true);
	obs_sceneitem_set_visible(item, true);
	obs_frontend_set_current_scene_collection("Two");
	obs_frontend_set_current_scene(scene);
	obs_frontend_streaming_start();

	// Sources, scenes and scene items all appear by source name. The add_ calls of the setup leave
	// no entry.
	EXPECT_EQ(obs_double::calls(), (std::vector<std::string>{
					       "obs_source_set_muted(Mic,true)",
					       "obs_sceneitem_set_visible(Mic,true)",
					       "obs_frontend_set_current_scene_collection(Two)",
					       "obs_frontend_set_current_scene(Scene 2)",
					       "obs_frontend_streaming_start()",
				       }));
	EXPECT_TRUE(obs_double::muted(mic));
	EXPECT_TRUE(obs_double::visible(item));
	EXPECT_EQ(obs_double::current_scene(), scene);
	EXPECT_EQ(obs_double::current_collection(), "Two");
	// Start only logs unless the option says otherwise.
	EXPECT_FALSE(obs_double::active(obs_double::output_kind::streaming));
	// Takes the bare function name, unlike was_called, which is given the arguments too.
	EXPECT_EQ(obs_double::count_calls("obs_frontend_streaming_start"), 1u);

	obs_double::clear_calls();
	EXPECT_TRUE(obs_double::calls().empty());
}

// ---- Collection switch
// -------------------------------------------------------------

struct seen_event {
	obs_frontend_event event;
	// The collection that was current while the callback ran; it tells events fired before the
	// switch from those fired after.
	std::string collection;
	std::thread::id thread;
};

void record_event(obs_frontend_event event, void *param)
{
	auto *seen = static_cast<std::vector<seen_event> *>(param);
	char *name = obs_frontend_get_current_scene_collection();
	seen->push_back({event, name ? name : "", std::this_thread::get_id()});
	// The name is an allocation counted by the double; keeping it would fail the leak check at the
	// end of the test.
	bfree(name);
}

TEST_F(ObsDoubleTest, CollectionSwitchFiresItsEventsOnTheCallingThread)
{
	obs_double::add_scene("One", "A");
	obs_source_t *first_of_two = obs_double::add_scene("Two", "B");
	obs_double::set_current_collection("One");
	obs_double::options opts;
	opts.collection_switch_fires_events = true;
	obs_double::set_options(opts);
	std::vector<seen_event> seen;
	obs_frontend_add_event_callback(record_event, &seen);

	// Switching to an unknown collection fires no events.
	obs_frontend_set_current_scene_collection("Missing");
	EXPECT_TRUE(seen.empty());

	std::thread::id caller;
	// A second thread makes the thread check meaningful: events must carry the id of the switching
	// thread, not of the one that registered the callback. The join orders the worker's writes to
	// caller and seen before the reads below.
	std::thread worker([&] {
		caller = std::this_thread::get_id();
		obs_frontend_set_current_scene_collection("Two");
	});
	worker.join();

	std::vector<std::pair<obs_frontend_event, std::string>> expected = {
		{OBS_FRONTEND_EVENT_SCENE_COLLECTION_CHANGING, "One"},
		{OBS_FRONTEND_EVENT_SCENE_COLLECTION_CLEANUP, "One"},
		{OBS_FRONTEND_EVENT_SCENE_CHANGED, "Two"},
		{OBS_FRONTEND_EVENT_SCENE_COLLECTION_CHANGED, "Two"},
	};
	// Must stop the test on a mismatch, since the loop indexes seen by the expected size.
	ASSERT_EQ(seen.size(), expected.size());
	for (size_t i = 0; i < expected.size(); ++i) {
		EXPECT_EQ(seen[i].event, expected[i].first) << i;
		EXPECT_EQ(seen[i].collection, expected[i].second) << i;
		EXPECT_EQ(seen[i].thread, caller) << i;
	}
	EXPECT_EQ(obs_double::current_scene(), first_of_two);

	// Removal names the same function and pointer pair as registration, and comes before seen goes
	// out of scope.
	obs_frontend_remove_event_callback(record_event, &seen);
	EXPECT_EQ(obs_double::event_callbacks(), 0u);
	EXPECT_EQ(obs_double::leaks(), "");
}

// ---- Simulated UI thread
// -------------------------------------------------------------

class ObsDoubleUiTest : public ObsDoubleTest {
protected:
	void SetUp() override
	{
		ObsDoubleTest::SetUp();
		// Set after the base reset so that the id lasts. From here on, UI work from another thread
		// is queued until the test pumps or discards it.
		obs_double::set_ui_thread(std::this_thread::get_id());
	}
	void TearDown() override
	{
		// The order matters. Discarding marks queued jobs finished, which wakes a blocked worker;
		// joining first would hang until that worker's wait limit ran out. The reset comes last,
		// when the worker can no longer touch the double.
		obs_double::discard_ui_jobs();
		if (worker.joinable())
			worker.join();
		ObsDoubleTest::TearDown();
	}
	// A member, so that TearDown can join it after a failed ASSERT left the test early; destroying
	// a joinable std::thread ends the process.
	std::thread worker;
	std::atomic<bool> returned{false};
};

void set_flag(void *param)
{
	// The flag must outlive the job: with wait false, the task runs after obs_queue_task has
	// returned.
	static_cast<std::atomic<bool> *>(param)->store(true);
}

TEST_F(ObsDoubleUiTest, SceneSwitchFromAnotherThreadWaitsForPump)
{
	obs_source_t *scene = obs_double::add_scene("One", "Scene");
	obs_double::options opts;
	opts.scene_switch_fires_event = true;
	obs_double::set_options(opts);

	worker = std::thread([&] {
		obs_frontend_set_current_scene(scene);
		returned = true;
	});
	// Without this wait the checks below could pass merely because the worker had not started. The
	// job is queued before the caller is counted as blocked, so one blocked caller implies one
	// pending job.
	ASSERT_TRUE(obs_double::wait_for_blocked_callers(1, budget::step));
	EXPECT_FALSE(returned);
	EXPECT_EQ(obs_double::ui_jobs_pending(), 1u);
	EXPECT_EQ(obs_double::current_scene(), nullptr);

	EXPECT_EQ(obs_double::pump_ui(), 1u);
	worker.join();
	EXPECT_TRUE(returned);
	EXPECT_EQ(obs_double::current_scene(), scene);
	// The switch, and its event, happened on the UI thread.
	auto fired = obs_double::fired_events();
	ASSERT_EQ(fired.size(), 1u);
	EXPECT_EQ(fired[0].event, OBS_FRONTEND_EVENT_SCENE_CHANGED);
	EXPECT_EQ(fired[0].thread, std::this_thread::get_id());
	// Holds reliably only after the join, because the worker lowers the count itself once it
	// wakes.
	EXPECT_EQ(obs_double::blocked_callers(), 0u);
}

TEST_F(ObsDoubleUiTest, DiscardReleasesAWaitingTaskWithoutRunningIt)
{
	std::atomic<bool> ran{false};
	worker = std::thread([&] {
		obs_queue_task(OBS_TASK_UI, set_flag, &ran, true);
		returned = true;
	});
	ASSERT_TRUE(obs_double::wait_for_blocked_callers(1, budget::step));
	EXPECT_FALSE(returned);

	// Marks the job finished without calling it, so the waiter returns as if served and records no
	// error.
	EXPECT_EQ(obs_double::discard_ui_jobs(), 1u);
	worker.join();
	EXPECT_TRUE(returned);
	EXPECT_FALSE(ran);
	EXPECT_TRUE(obs_double::errors().empty());
}

TEST_F(ObsDoubleUiTest, TaskWithoutWaitIsQueuedAndUiThreadRunsInline)
{
	std::atomic<bool> queued{false};
	worker = std::thread([&] { obs_queue_task(OBS_TASK_UI, set_flag, &queued, false); });
	// Returns without any pump, since a caller that does not wait just leaves its job in the
	// queue.
	worker.join();
	EXPECT_FALSE(queued);
	EXPECT_EQ(obs_double::ui_jobs_pending(), 1u);
	EXPECT_EQ(obs_double::pump_ui(), 1u);
	EXPECT_TRUE(queued);

	std::atomic<bool> inline_run{false};
	// On the UI thread itself the task runs at once, even with wait true; queueing it would leave
	// the thread waiting for its own pump.
	obs_queue_task(OBS_TASK_UI, set_flag, &inline_run, true);
	EXPECT_TRUE(inline_run);
	EXPECT_EQ(obs_double::ui_jobs_pending(), 0u);
}

TEST_F(ObsDoubleUiTest, UnansweredWaitGivesUpAndRecordsTheHang)
{
	obs_source_t *scene = obs_double::add_scene("One", "Scene");
	obs_double::options opts;
	opts.ui_wait_limit = 50ms;
	obs_double::set_options(opts);

	worker = std::thread([&] { obs_frontend_set_current_scene(scene); });
	// Nothing pumps, so the worker returns only through its 50 ms limit. The job had not started,
	// so it is taken out of the queue, and a later pump cannot perform the switch after the caller
	// has gone.
	worker.join();
	EXPECT_TRUE(has_error_containing("obs_frontend_set_current_scene: the "
					 "UI thread never ran the job"));
	EXPECT_EQ(obs_double::ui_jobs_pending(), 0u);
	EXPECT_EQ(obs_double::current_scene(), nullptr);
}

} // namespace
