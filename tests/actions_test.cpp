// The action handlers against the OBS double, called directly, and the
// registration of the plain actions. Every handler test ends with all
// references released, all allocations freed and no misuse seen.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "actions/output_actions.hpp"
#include "actions/registration.hpp"
#include "actions/scene_actions.hpp"
#include "actions/ui_thread.hpp"
#include "frontend_hooks.hpp"
#include "actions/scene_cache.hpp"
#include "actions/vocabulary.hpp"
#include "companion/sending.hpp"
#include "companion_double/companion_double.hpp"
#include "module_state.hpp"
#include "obs_double/obs_double.hpp"
#include "support/harness.hpp"
#include "support/module_rig.hpp"

namespace {

namespace cd = companion_double;
using json = nlohmann::json;
using obs_double::output_kind;
using calls_t = std::vector<std::string>;

// Base of the handler tests. Handlers are plain functions, so a test calls them on its own thread
// and compares the text of the OBS calls they made, in order, with an expected list.
class HandlerTest : public ::testing::Test {
protected:
	void SetUp() override { obs_double::reset(); }
	void TearDown() override
	{
		// Checked before the second reset, so that it sees the references and allocations the test
		// itself left behind.
		module_rig::expect_obs_clean();
		// A module global that outlives the test: left set, it would make the queued actions of
		// later tests be skipped.
		exiting = false;
		obs_double::reset();
	}

	// Returns only the calls made by this one handler: the log is emptied first, so neither the
	// test's setup nor an earlier run shows up in the result. Later calls_to and count_calls
	// queries likewise cover just the latest run.
	static calls_t run(void (*handler)(const action_parameters &), const action_parameters &parameters = {})
	{
		obs_double::clear_calls();
		handler(parameters);
		return obs_double::calls();
	}

	// As the dispatcher hands an action to OBS's UI thread.
	static calls_t run_queued(void (*handler)(const action_parameters &), const action_parameters &parameters)
	{
		obs_double::clear_calls();
		// By the time this returns the task has been run or skipped, so the log read next holds
		// the queue call and, if the action was carried out, the action's own calls after it.
		run_on_ui_thread(handler, parameters);
		return obs_double::calls();
	}
};

// ---- Outputs
// -------------------------------------------------------------------

class OutputActionsTest : public HandlerTest {};

TEST_F(OutputActionsTest, StartStopAndToggleAskOnceThenCallOnlyWhatIsNeeded)
{
	struct output {
		output_kind kind;
		const char *name;
		void (*start)(const action_parameters &);
		void (*stop)(const action_parameters &);
		void (*toggle)(const action_parameters &);
	};
	// One row for each output kind; the name is the part of the front-end function names that
	// differs, so "streaming" gives obs_frontend_streaming_active(), _start() and _stop().
	const output outputs[] = {
		{output_kind::streaming, "streaming", action_stream_start, action_stream_stop, action_stream_toggle},
		{output_kind::recording, "recording", action_recording_start, action_recording_stop,
		 action_recording_toggle},
		{output_kind::replay_buffer, "replay_buffer", action_buffer_start, action_buffer_stop,
		 action_buffer_toggle},
	};
	for (const auto &o : outputs) {
		const std::string prefix = std::string("obs_frontend_") + o.name + "_";
		const std::string ask = prefix + "active()";
		const std::string start = prefix + "start()";
		const std::string stop = prefix + "stop()";
		for (const bool active : {false, true}) {
			SCOPED_TRACE(std::string(o.name) + (active ? " active" : " inactive"));
			// Set once for all three runs. The expectations rely on the double keeping this state:
			// with active false, the stop that follows a start still expects only the question,
			// and the toggle still expects a start.
			obs_double::set_active(o.kind, active);
			EXPECT_EQ(run(o.start), (active ? calls_t{ask} : calls_t{ask, start}));
			EXPECT_EQ(run(o.stop), (active ? calls_t{ask, stop} : calls_t{ask}));
			// A toggle asks once and picks one call from the answer: active gives ask, stop;
			// inactive gives ask, start.
			EXPECT_EQ(run(o.toggle), (calls_t{ask, active ? stop : start}));
		}
	}
}

// Unlike start, stop and toggle, a save goes to OBS without a look at the state first, so the
// expected list is the same single call whether the buffer is active or not.
TEST_F(OutputActionsTest, SaveDoesNotAskWhetherTheBufferRuns)
{
	for (const bool active : {false, true}) {
		obs_double::set_active(output_kind::replay_buffer, active);
		EXPECT_EQ(run(action_buffer_save), calls_t{"obs_frontend_replay_buffer_save()"});
	}
}

// ---- Audio channels
// --------------------------------------------------------------

class OutputActionsChannels : public HandlerTest {
protected:
	// Puts a new source on an output channel. The pointer returned is for asking the double about
	// the source later; the tests do not release it.
	obs_source_t *on_channel(uint32_t channel, const char *name, bool muted = false)
	{
		obs_source_t *source = obs_double::add_source(name);
		obs_double::set_muted(source, muted);
		obs_double::set_output_channel(channel, source);
		return source;
	}
};

TEST_F(OutputActionsChannels, ChannelWithoutSourceIsSkipped)
{
	// Channel 1 stays empty, so the group's first lookup yields null. The handler must go on to
	// channel 2, and must neither mute nor release anything for channel 1. The mute is set without
	// asking for the old state.
	obs_source_t *d2 = on_channel(2, "D2");
	EXPECT_EQ(run(action_desktop_mute), (calls_t{"obs_get_output_source(1)", "obs_get_output_source(2)",
						     "obs_source_set_muted(D2,true)", "obs_source_release(D2)"}));
	EXPECT_TRUE(obs_double::muted(d2));

	// With no source on any channel of the group nothing else is called.
	EXPECT_EQ(run(action_mic_mute_toggle),
		  (calls_t{"obs_get_output_source(3)", "obs_get_output_source(4)", "obs_get_output_source(5)"}));
}

TEST_F(OutputActionsChannels, GroupsAreOneAndTwoThenThreeToFive)
{
	// Channels 0 to 6 are all filled, one more on either side of the two groups, so that a handler
	// reaching past its own group would change a digit in the text below.
	obs_source_t *sources[7];
	const char *names[] = {"C0", "C1", "C2", "C3", "C4", "C5", "C6"};
	for (uint32_t channel = 0; channel < 7; ++channel)
		sources[channel] = on_channel(channel, names[channel]);
	// One digit per channel, channel 0 first: "0001110" means that channels 3, 4 and 5 are muted
	// and the other four are not.
	auto muted_channels = [&] {
		std::string text;
		for (uint32_t channel = 0; channel < 7; ++channel)
			text += obs_double::muted(sources[channel]) ? '1' : '0';
		return text;
	};
	auto fetched = [] { return obs_double::calls_to("obs_get_output_source"); };

	run(action_mic_mute);
	EXPECT_EQ(fetched(),
		  (calls_t{"obs_get_output_source(3)", "obs_get_output_source(4)", "obs_get_output_source(5)"}));
	EXPECT_EQ(muted_channels(), "0001110");
	// The states carry over from run to run: channels 1 and 2 join the still muted 3 to 5, which
	// gives "0111110".
	run(action_desktop_mute);
	EXPECT_EQ(fetched(), (calls_t{"obs_get_output_source(1)", "obs_get_output_source(2)"}));
	EXPECT_EQ(muted_channels(), "0111110");
	// Channels 0 and 6 belong to neither group. Muted by hand, they make all seven muted; the
	// microphone unmute then clears 3 to 5 ("1110001") and the desktop unmute clears 1 and 2,
	// leaving "1000001".
	obs_double::set_muted(sources[6], true);
	obs_double::set_muted(sources[0], true);
	run(action_mic_unmute);
	EXPECT_EQ(muted_channels(), "1110001");
	run(action_desktop_unmute);
	EXPECT_EQ(muted_channels(), "1000001");
}

TEST_F(OutputActionsChannels, ToggleFlipsEachSourceByItself)
{
	// The two sources start in opposite states, so a toggle that took one state for the whole
	// group would leave them equal. Each is asked, set and released before the next channel is
	// fetched.
	obs_source_t *d1 = on_channel(1, "D1", true);
	obs_source_t *d2 = on_channel(2, "D2", false);
	EXPECT_EQ(run(action_desktop_mute_toggle),
		  (calls_t{"obs_get_output_source(1)", "obs_source_muted(D1)", "obs_source_set_muted(D1,false)",
			   "obs_source_release(D1)", "obs_get_output_source(2)", "obs_source_muted(D2)",
			   "obs_source_set_muted(D2,true)", "obs_source_release(D2)"}));
	EXPECT_FALSE(obs_double::muted(d1));
	EXPECT_TRUE(obs_double::muted(d2));

	// Channel 4 is left empty between the two, so the toggle also has to get past a gap in the
	// middle of its group.
	obs_source_t *m3 = on_channel(3, "M3", false);
	obs_source_t *m5 = on_channel(5, "M5", true);
	run(action_mic_mute_toggle);
	EXPECT_TRUE(obs_double::muted(m3));
	EXPECT_FALSE(obs_double::muted(m5));
	// The desktop sources were not touched by the microphone toggle.
	EXPECT_FALSE(obs_double::muted(d1));
	EXPECT_TRUE(obs_double::muted(d2));
}

// ---- Scene collection
// ------------------------------------------------------------

TEST_F(OutputActionsTest, CollectionNameReachesObsUnchangedUpToANul)
{
	obs_double::add_collection("Main");
	obs_double::add_collection("Ot");
	obs_double::set_current_collection("Main");
	struct name_case {
		std::string value;
		std::string passed;
	};
	// The last value is six bytes long with a NUL after "Ot". OBS takes the name as a C string, so
	// what arrives ends there. The others show that blanks, case, an empty name and an unknown
	// name are passed on as they are.
	const std::vector<name_case> cases = {
		{"No Such Collection", "No Such Collection"},
		{"", ""},
		{" main ", " main "},
		{std::string("Ot\0her", 6), "Ot"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.passed);
		// The set call stands alone: the handler neither looks up whether the collection exists
		// nor asks which one is current.
		EXPECT_EQ(run(action_collection_activate, {{"collection_name", c.value}}),
			  (calls_t{"obs_frontend_set_current_scene_collection(" + c.passed + ")"}));
	}
	// The last case, cut to "Ot", names a collection that exists, so the double has switched to
	// it.
	EXPECT_EQ(obs_double::current_collection(), std::optional<std::string>("Ot"));

	// Handed to the UI thread, the switch is skipped once OBS has begun
	// to shut down or while it switches the collection.
	for (std::atomic<bool> *flag : {&exiting, &frontend_shutting_down, &collection_changing}) {
		*flag = true;
		// Main exists and differs from the current collection, so a switch that slipped through
		// would show both in the call list and in the current collection checked after the loop.
		EXPECT_EQ(run_queued(action_collection_activate, {{"collection_name", "Main"}}),
			  calls_t{"obs_queue_task(ui,false)"});
		*flag = false;
	}
	EXPECT_EQ(obs_double::current_collection(), std::optional<std::string>("Ot"));
	// The same request with the three flags cleared goes through, which shows that the flags, not
	// the name or the queue, held it back before.
	EXPECT_EQ(run_queued(action_collection_activate, {{"collection_name", "Main"}}),
		  (calls_t{"obs_queue_task(ui,false)", "obs_frontend_set_current_scene_collection(Main)"}));
}

// ---- Scenes, sources and mixers
// ---------------------------------------------------

class SceneActionsTest : public HandlerTest {
protected:
	// The scenes of these tests are added under Main, so it is made the current collection. The
	// base's reset comes first, so that this is set on the fresh double.
	void SetUp() override
	{
		HandlerTest::SetUp();
		obs_double::set_current_collection("Main");
	}

	static action_parameters source_params(const std::string &scene, const std::string &source)
	{
		return {{"scene_name", scene}, {"source_name", source}};
	}
	// The mixer actions take their source under mixer_name, the source actions under source_name.
	// The two are not interchangeable: handing one kind to the other's handler is a miss, as
	// MissesChangeNothing checks.
	static action_parameters mixer_params(const std::string &scene, const std::string &source)
	{
		return {{"scene_name", scene}, {"mixer_name", source}};
	}
};

TEST_F(SceneActionsTest, SceneNamesAreComparedByteForByte)
{
	obs_source_t *plain = obs_double::add_scene("Main", "Scene");
	obs_source_t *lower = obs_double::add_scene("Main", "scene");
	obs_source_t *trailing = obs_double::add_scene("Main", "Scene ");
	// The bytes C3 A8 are "è" in UTF-8. The last case asks for C3 A9, "é", which differs in one
	// byte and must find nothing.
	obs_source_t *accented = obs_double::add_scene("Main", "Sc\xC3\xA8ne");
	// A scene whose name OBS gives as null; it is found by the empty name, since null reads as an
	// empty string.
	obs_source_t *unnamed = obs_double::add_scene("Main", nullptr);
	struct name_case {
		std::string wanted;
		obs_source_t *expected;
	};
	// Four names that differ from a scene's by a blank, by case, by a missing letter or by a
	// trailing NUL must miss. The NUL case is six bytes against five: lengths count here, whereas
	// a collection name is cut at its NUL.
	const std::vector<name_case> cases = {
		{"Scene", plain},           {"scene", lower},  {"Scene ", trailing},
		{"Sc\xC3\xA8ne", accented}, {"", unnamed},     {" Scene", nullptr},
		{"SCENE", nullptr},         {"Scen", nullptr}, {std::string("Scene\0", 6), nullptr},
		{"Sc\xC3\xA9ne", nullptr},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.wanted);
		// Clears the scene the previous case chose; otherwise a miss would still show that scene
		// and a hit could pass without a switch.
		obs_double::set_current_scene(nullptr);
		run(action_scene_activate, {{"scene_name", c.wanted}});
		EXPECT_EQ(obs_double::current_scene(), c.expected);
		// A miss leaves the current scene null, and so would a switch to null; the call count
		// tells the two apart.
		EXPECT_EQ(obs_double::count_calls("obs_frontend_set_current_scene"), c.expected ? 1u : 0u);
	}
}

TEST_F(SceneActionsTest, OnlyTheFirstListedSceneOfANameIsUsed)
{
	// A null entry at the head of the list: the handlers have to step over it to reach the named
	// ones behind it.
	obs_double::add_scene_list_entry("Main", nullptr);
	// A listed entry that is not a scene: scene activation does not test
	// for it, the source and mixer actions pass it over.
	obs_source_t *not_scene = obs_double::add_source("Dup", OBS_SOURCE_VIDEO);
	obs_double::add_scene_list_entry("Main", not_scene);
	obs_source_t *first = obs_double::add_scene("Main", "Dup");
	obs_source_t *second = obs_double::add_scene("Main", "Dup");
	obs_source_t *voice1 = obs_double::add_source("Voice");
	obs_source_t *voice2 = obs_double::add_source("Voice");
	obs_sceneitem_t *item1 = obs_double::add_item(first, voice1);
	obs_sceneitem_t *item2 = obs_double::add_item(second, voice2);

	// Of the two real scenes called Dup only the first is searched: its item is hidden, the
	// second's stays visible, and one enumeration is recorded, so the search ends with the first
	// scene of that name.
	run(action_source_deactivate, source_params("Dup", "Voice"));
	EXPECT_FALSE(obs_double::visible(item1));
	EXPECT_TRUE(obs_double::visible(item2));
	EXPECT_EQ(obs_double::calls_to("obs_scene_enum_items"), calls_t{"obs_scene_enum_items(Dup)"});

	// Each scene holds its own source called Voice, so the mute shows by itself which scene was
	// searched.
	run(action_mixer_mute, mixer_params("Dup", "Voice"));
	EXPECT_TRUE(obs_double::muted(voice1));
	EXPECT_FALSE(obs_double::muted(voice2));

	run(action_scene_activate, {{"scene_name", "Dup"}});
	// Compared by pointer, because the recorded call carries just the name, and all three entries
	// are called Dup.
	EXPECT_EQ(obs_double::current_scene(), not_scene);
	EXPECT_EQ(obs_double::calls_to("obs_frontend_set_current_scene"),
		  calls_t{"obs_frontend_set_current_scene(Dup)"});
}

TEST_F(SceneActionsTest, GroupsAndNestedScenesAreNotEntered)
{
	obs_source_t *top = obs_double::add_scene("Main", "Main");
	obs_source_t *group = obs_double::add_group("Group");
	obs_source_t *nested = obs_double::add_unlisted_scene("Nested");
	// Cam is placed in the group and in the nested scene but not directly in Main, so a handler
	// can reach it from Main only by entering one of them.
	obs_source_t *cam = obs_double::add_source("Cam", OBS_SOURCE_VIDEO);
	obs_sceneitem_t *group_item = obs_double::add_item(top, group);
	obs_double::add_item(top, nested);
	obs_sceneitem_t *in_group = obs_double::add_item(group, cam);
	obs_sceneitem_t *in_nested = obs_double::add_item(nested, cam);

	// Had the toggle or the deactivation found Cam, its item would now be hidden, as neither order
	// of the two ends with a visible item that began visible.
	run(action_source_toggle, source_params("Main", "Cam"));
	run(action_source_deactivate, source_params("Main", "Cam"));
	run(action_mixer_mute, mixer_params("Main", "Cam"));
	EXPECT_TRUE(obs_double::visible(in_group));
	EXPECT_TRUE(obs_double::visible(in_nested));
	EXPECT_FALSE(obs_double::muted(cam));
	// Nor can a scene that OBS does not list be reached by its own name.
	run(action_source_deactivate, source_params("Nested", "Cam"));
	EXPECT_TRUE(obs_double::visible(in_nested));

	// The group's own item is an item of the scene like any other.
	run(action_source_deactivate, source_params("Main", "Group"));
	EXPECT_FALSE(obs_double::visible(group_item));
}

TEST_F(SceneActionsTest, VisibilityIsPerItemAndMuteIsPerSource)
{
	obs_source_t *top = obs_double::add_scene("Main", "Main");
	obs_source_t *cam = obs_double::add_source("Cam", OBS_SOURCE_VIDEO);
	obs_source_t *mic = obs_double::add_source("Mic");
	// One source placed twice in opposite states. The toggle flips each item from its own state,
	// shown to hidden and hidden to shown, so it swaps them; activation then leaves both visible.
	obs_sceneitem_t *shown = obs_double::add_item(top, cam, true);
	obs_sceneitem_t *hidden = obs_double::add_item(top, cam, false);
	obs_double::add_item(top, mic);
	obs_double::add_item(top, mic);

	run(action_source_toggle, source_params("Main", "Cam"));
	EXPECT_FALSE(obs_double::visible(shown));
	EXPECT_TRUE(obs_double::visible(hidden));
	run(action_source_activate, source_params("Main", "Cam"));
	EXPECT_TRUE(obs_double::visible(shown));
	EXPECT_TRUE(obs_double::visible(hidden));

	// The walk visits all four items, in the order they were added. The first Mic item is matched
	// and its source flipped; the second has its name read but causes no further flip, which would
	// undo the first as both items share one source. The scene and the list are released at the
	// end.
	EXPECT_EQ(run(action_mixer_mute_toggle, mixer_params("Main", "Mic")),
		  (calls_t{"obs_frontend_get_scenes()", "obs_source_get_name(Main)", "obs_scene_from_source(Main)",
			   "obs_scene_enum_items(Main)", "obs_sceneitem_get_source(Cam)", "obs_source_get_name(Cam)",
			   "obs_sceneitem_get_source(Cam)", "obs_source_get_name(Cam)", "obs_sceneitem_get_source(Mic)",
			   "obs_source_get_name(Mic)", "obs_source_muted(Mic)", "obs_source_set_muted(Mic,true)",
			   "obs_sceneitem_get_source(Mic)", "obs_source_get_name(Mic)", "obs_source_release(Main)",
			   "bfree(obs_frontend_get_scenes)"}));
	// Placed twice, flipped once: the toggle works from either state.
	EXPECT_TRUE(obs_double::muted(mic));
	run(action_mixer_mute_toggle, mixer_params("Main", "Mic"));
	EXPECT_FALSE(obs_double::muted(mic));
	// Setting a fixed state twice does no harm, so the plain mute acts on both Mic items and two
	// calls are recorded, where the toggle made one.
	run(action_mixer_mute, mixer_params("Main", "Mic"));
	EXPECT_EQ(obs_double::calls_to("obs_source_set_muted"),
		  (calls_t{"obs_source_set_muted(Mic,true)", "obs_source_set_muted(Mic,true)"}));
	EXPECT_TRUE(obs_double::muted(mic));

	// The kind of source is not tested: a video source is muted, an
	// audio source hidden.
	run(action_mixer_mute, mixer_params("Main", "Cam"));
	EXPECT_TRUE(obs_double::muted(cam));
	run(action_source_deactivate, source_params("Main", "Mic"));
	// Mic is placed twice, and visibility belongs to the item, so both items are set.
	EXPECT_EQ(obs_double::count_calls("obs_sceneitem_set_visible"), 2u);
}

TEST_F(SceneActionsTest, MissesChangeNothing)
{
	obs_source_t *top = obs_double::add_scene("Main", "Main");
	obs_source_t *cam = obs_double::add_source("Cam", OBS_SOURCE_VIDEO);
	obs_sceneitem_t *item = obs_double::add_item(top, cam);
	// Exists in OBS but is placed in no scene, so finding a source by name alone is not enough to
	// act on it.
	obs_double::add_source("Loose", OBS_SOURCE_VIDEO);
	// Main is already current, so a wrong scene_activate would change no state; the call counts
	// below are what would reveal it.
	obs_double::set_current_scene(top);
	struct miss {
		const char *what;
		void (*handler)(const action_parameters &);
		action_parameters parameters;
	};
	// Besides names that do not match exactly, the rows cover the shape of the parameters: the
	// number of entries has to be just what the action takes, one for scene_activate and two for
	// the source and mixer actions, and the keys have to match too, case included.
	const std::vector<miss> misses = {
		{"scene in other case", action_source_deactivate, source_params("main", "Cam")},
		{"scene with a leading blank", action_source_deactivate, source_params(" Main", "Cam")},
		{"source with a trailing blank", action_source_deactivate, source_params("Main", "Cam ")},
		{"source in other case", action_mixer_mute, mixer_params("Main", "cam")},
		{"scene OBS does not list", action_source_toggle, source_params("Nowhere", "Cam")},
		{"source not placed", action_source_toggle, source_params("Main", "Loose")},
		{"scene_activate with two entries", action_scene_activate, source_params("Main", "Cam")},
		{"source_toggle with a third entry",
		 action_source_toggle,
		 {{"scene_name", "Main"}, {"source_name", "Cam"}, {"x", ""}}},
		{"mixer with source_name", action_mixer_mute, source_params("Main", "Cam")},
		{"source with mixer_name", action_source_deactivate, mixer_params("Main", "Cam")},
		{"scene_name in capitals", action_scene_activate, {{"SCENE_NAME", "Main"}}},
		{"no parameters", action_mixer_mute_toggle, {}},
	};
	for (const auto &m : misses) {
		SCOPED_TRACE(m.what);
		// All rows share one setup, which works because no row may change anything; the checks
		// after the loop confirm this for the item and its source.
		run(m.handler, m.parameters);
		for (const char *change : {"obs_sceneitem_set_visible", "obs_source_set_muted",
					   "obs_frontend_set_current_scene", "obs_queue_task"})
			EXPECT_EQ(obs_double::count_calls(change), 0u) << change;
	}
	EXPECT_TRUE(obs_double::visible(item));
	EXPECT_FALSE(obs_double::muted(cam));
}

TEST_F(SceneActionsTest, SceneTheCompanionWasNeverToldOfIsStillFound)
{
	obs_double::add_scene("Main", "Known");
	ASSERT_TRUE(refresh_scene_cache());
	// Added after the refresh, so OBS lists it while the module's scene cache still holds only
	// Known.
	obs_source_t *late = obs_double::add_scene("Main", "Late");
	obs_source_t *cam = obs_double::add_source("Cam", OBS_SOURCE_VIDEO);
	obs_sceneitem_t *item = obs_double::add_item(late, cam);
	const scene_map *cached = scene_cache.find("Main");
	// These two make sure of the premise: the cache has an entry for Main and Late is not in it.
	// Without that the actions below would prove nothing about scenes missing from the cache.
	ASSERT_NE(cached, nullptr);
	ASSERT_EQ(cached->count("Late"), 0u);

	// The handlers search OBS's own scene list at the time of the call, so a stale cache does not
	// keep them from Late.
	run(action_scene_activate, {{"scene_name", "Late"}});
	EXPECT_EQ(obs_double::current_scene(), late);
	run(action_source_deactivate, source_params("Late", "Cam"));
	EXPECT_FALSE(obs_double::visible(item));
	run(action_mixer_mute, mixer_params("Late", "Cam"));
	EXPECT_TRUE(obs_double::muted(cam));
}

TEST_F(SceneActionsTest, QueuedSceneSwitchIsSkippedWhileOrOnceObsTearsDown)
{
	obs_source_t *a = obs_double::add_scene("Main", "A");
	obs_double::add_scene("Main", "B");
	obs_double::set_current_scene(a);
	for (std::atomic<bool> *flag : {&exiting, &frontend_shutting_down, &collection_changing}) {
		*flag = true;
		// Only the queue call is recorded: a skipped action does not even fetch the scene list,
		// which matters while OBS is taking its scenes apart.
		EXPECT_EQ(run_queued(action_scene_activate, {{"scene_name", "B"}}),
			  calls_t{"obs_queue_task(ui,false)"});
		*flag = false;
	}
	EXPECT_EQ(obs_double::current_scene(), a);
	// With the flags cleared the same request moves away from A, so the earlier skips were due to
	// the flags.
	run_queued(action_scene_activate, {{"scene_name", "B"}});
	EXPECT_NE(obs_double::current_scene(), a);
	EXPECT_EQ(obs_double::outstanding_references(), 0u);
}

// The client thread hands the switch to OBS's UI thread and waits for it;
// the test plays the UI thread.
TEST(SceneActionsUiThread, SwitchFromTheClientThreadWaitsForTheUiThread)
{
	obs_double::reset();
	obs_source_t *a = obs_double::add_scene("Main", "Scene A");
	obs_source_t *b = obs_double::add_scene("Main", "Scene B");
	// Gives the collection switch at the end of the test a second collection to go to.
	obs_double::add_scene("Other", "Elsewhere");
	obs_double::set_current_collection("Main");
	obs_double::set_current_scene(a);
	{
		// Lives in an inner scope, so the session has ended before the final check for leftover
		// references and allocations.
		module_rig::module_session session;
		ASSERT_TRUE(session.up);
		const auto me = std::this_thread::get_id();
		// From here on queued tasks wait until this thread calls pump_ui, which lets the test look
		// at the state between the hand-over and the switch.
		obs_double::set_ui_thread(me);
		obs_double::clear_calls();

		ASSERT_TRUE(session.companion.send_text(cd::invocation_broadcast(
			module_rig::stored_guid(), "obs_scene_activate", {{"scene_name", "Scene B"}})));
		// The invocation is handled on another thread, so the test waits for the job to arrive
		// before it looks; the current scene must still be A, since the job has not been run.
		ASSERT_TRUE(obs_double::wait_for_ui_jobs(1, budget::step));
		EXPECT_EQ(obs_double::current_scene(), a);
		EXPECT_EQ(obs_double::ui_jobs_pending(), 1u);
		EXPECT_EQ(obs_double::pump_ui(), 1u);
		EXPECT_EQ(obs_double::current_scene(), b);
		EXPECT_TRUE(
			harness::wait_until([] { return obs_double::outstanding_references() == 0; }, budget::step));
		// Both calls are there before their threads are checked.
		ASSERT_EQ(obs_double::count_calls("obs_queue_task"), 1u);
		ASSERT_EQ(obs_double::count_calls("obs_frontend_set_current_scene"), 1u);
		// The log keeps the thread of each call: the hand-over must come from a thread other than
		// this one, the switch itself from this one.
		for (const auto &record : obs_double::call_records()) {
			if (record.text == "obs_queue_task(ui,false)") {
				EXPECT_NE(record.thread, me);
			}
			if (record.text == "obs_frontend_set_current_scene(Scene B)") {
				EXPECT_EQ(record.thread, me);
			}
		}
		EXPECT_EQ(obs_double::count_calls("obs_frontend_set_current_scene"), 1u);

		// The collection switch takes the same path: queued by the client thread, without effect
		// until this thread runs the job.
		ASSERT_TRUE(session.companion.send_text(cd::invocation_broadcast(
			module_rig::stored_guid(), "obs_collection_activate", {{"collection_name", "Other"}})));
		ASSERT_TRUE(obs_double::wait_for_ui_jobs(1, budget::step));
		EXPECT_EQ(obs_double::current_collection(), std::optional<std::string>("Main"));
		EXPECT_EQ(obs_double::pump_ui(), 1u);
		EXPECT_EQ(obs_double::current_collection(), std::optional<std::string>("Other"));
	}
	module_rig::expect_obs_clean();
}

// ---- Plain-action registration
// -----------------------------------------------

const std::vector<std::pair<const char *, const char *>> plain_vocabulary = {
	{"obs_stream_start", "APPLET_OBS_START_STREAM"},
	{"obs_stream_stop", "APPLET_OBS_STOP_STREAM"},
	{"obs_stream_toggle", "APPLET_OBS_TOGGLE_STREAM"},
	{"obs_recording_start", "APPLET_OBS_START_RECORDING"},
	{"obs_recording_stop", "APPLET_OBS_STOP_RECORDING"},
	{"obs_recording_toggle", "APPLET_OBS_TOGGLE_RECORDING"},
	{"obs_buffer_start", "APPLET_OBS_START_BUFFER"},
	{"obs_buffer_stop", "APPLET_OBS_STOP_BUFFER"},
	{"obs_buffer_toggle", "APPLET_OBS_TOGGLE_BUFFER"},
	{"obs_buffer_save", "APPLET_OBS_SAVE_BUFFER"},
	{"obs_desktop_mute", "APPLET_OBS_DESKTOP_MUTE"},
	{"obs_desktop_unmute", "APPLET_OBS_DESKTOP_UNMUTE"},
	{"obs_desktop_mute_toggle", "APPLET_OBS_DESKTOP_MUTE_TOGGLE"},
	{"obs_mic_mute", "APPLET_OBS_MIC_MUTE"},
	{"obs_mic_unmute", "APPLET_OBS_MIC_UNMUTE"},
	{"obs_mic_mute_toggle", "APPLET_OBS_MIC_MUTE_TOGGLE"},
};

// The whole text the change detection stores, written out by hand.
std::string expected_plain_text(const std::string &integration, const std::string &instance)
{
	// Keys stand in alphabetical order because nlohmann::json sorts the keys of an object, while
	// the actions keep the order of the table. The GUIDs are put in unescaped, so tests must pass
	// ones without quotes or backslashes.
	std::string actions;
	for (const auto &[id, key] : plain_vocabulary) {
		if (!actions.empty())
			actions += ",";
		actions += std::string("{\"actionId\":\"") + id + "\",\"name\":\"" + key + "\",\"parameters\":[]}";
	}
	return "{\"path\":\"/api/v1/actions/register\",\"payload\":{"
	       "\"actions\":[" +
	       actions + "],\"instance\":{\"instanceGuid\":\"" + instance + "\",\"integrationGuid\":\"" + integration +
	       "\"}},\"verb\":\"SET\"}";
}

// Takes connection_mutex itself, so it must not be called inside one of the blocks below that hold
// it.
uint32_t counter()
{
	std::lock_guard<std::mutex> lock(connection_mutex);
	return message_counter;
}

TEST(PlainRegistrationEndToEnd, SentOnceAtPostLoadAndAgainOnlyWhenAGuidChanges)
{
	obs_double::reset();
	module_rig::module_session session;
	ASSERT_TRUE(session.up);

	auto registrations = session.frames_on(actions_register_path);
	ASSERT_EQ(registrations.size(), 1u);
	const std::string expected = expected_plain_text(cd::default_integration_guid, cd::default_instance_guid);
	EXPECT_EQ(last_plain_actions, expected);
	// The frame is the stored text with the message id in front.
	const json frame = registrations[0].json();
	ASSERT_TRUE(frame.contains("msgId"));
	// The stored text has no message id, since an id that changes with each message would make
	// equal registrations look different. The frame is "{", the id and a comma, then the stored
	// text without its opening brace.
	EXPECT_EQ(registrations[0].text, "{\"msgId\":" + frame["msgId"].dump() + "," + expected.substr(1));

	// Same GUIDs: nothing is serialised for sending.
	const uint32_t before = counter();
	// An unchanged counter shows that no message was numbered, so the call stopped at the
	// comparison with the stored text.
	register_plain_actions();
	EXPECT_EQ(counter(), before);
	EXPECT_EQ(last_plain_actions, expected);

	{
		// Held just for the assignment and dropped before the registration, which needs the GUIDs
		// this mutex guards.
		std::lock_guard<std::mutex> lock(connection_mutex);
		integration_guid = "changed";
	}
	register_plain_actions();
	const std::string changed = expected_plain_text("changed", cd::default_instance_guid);
	EXPECT_EQ(last_plain_actions, changed);
	// The stored text is updated by the time the call returns, but the frame reaches the companion
	// double on its own time, so it is waited for.
	registrations = session.companion.wait_for_matching(cd::path_is(actions_register_path), 2, budget::step);
	ASSERT_EQ(registrations.size(), 2u);
	const json second = registrations[1].json();
	EXPECT_EQ(registrations[1].text, "{\"msgId\":" + second["msgId"].dump() + "," + changed.substr(1));
	// A message takes the counter's value from before its own increment, written as a string: with
	// the counter at 7 the id is "7".
	EXPECT_EQ(second["msgId"], std::to_string(before));

	// Nothing more came after it.
	ASSERT_TRUE(session.sync("changed"));
	EXPECT_EQ(session.frames_on(actions_register_path).size(), 2u);
}

TEST(PlainRegistrationDirect, StoredTextSurvivesAFailedSendAndIsNotResent)
{
	obs_double::reset();
	// Not connected: nothing is built, stored or counted.
	const uint32_t start = counter();
	register_plain_actions();
	EXPECT_EQ(last_plain_actions, "");
	EXPECT_EQ(counter(), start);

	// Connected in name only: the client has no open connection, so the
	// send fails after the message was numbered.
	{
		std::lock_guard<std::mutex> lock(connection_mutex);
		// Sets only the flag that registration looks at; no client thread or socket stands behind
		// it.
		connected = true;
	}
	register_plain_actions();
	EXPECT_EQ(last_plain_actions, expected_plain_text("", ""));
	EXPECT_EQ(counter(), start + 1);
	// The text was stored although its send failed, so the same registration counts as done and is
	// not tried again: the counter stays at start + 1.
	register_plain_actions();
	EXPECT_EQ(counter(), start + 1);

	{
		std::lock_guard<std::mutex> lock(connection_mutex);
		integration_guid = "I";
		instance_guid = "N";
	}
	// New GUIDs make a different text, so this one is built, stored and numbered, taking the
	// counter to start + 2.
	register_plain_actions();
	EXPECT_EQ(last_plain_actions, expected_plain_text("I", "N"));
	EXPECT_EQ(counter(), start + 2);

	{
		std::lock_guard<std::mutex> lock(connection_mutex);
		// Put back by hand, since the flag is a module global and would stay set for the tests
		// that follow.
		connected = false;
	}
	// Registering the plain actions needs nothing from OBS: the list is fixed and the GUIDs are
	// the module's own.
	EXPECT_TRUE(obs_double::calls().empty());
}

TEST(PlainRegistrationDirect, DescriptorCopiesItsListAndHasAnArrayWhenEmpty)
{
	// An empty list has to come out as [], not as null, which is what a json value that was never
	// filled would print.
	EXPECT_EQ(make_action_descriptor("a", "B", {}).dump(), "{\"actionId\":\"a\",\"name\":\"B\",\"parameters\":[]}");
	const std::vector<json> list = {json{{"k", 1}}, json("x")};
	json one = make_action_descriptor("a", "B", list);
	const json two = make_action_descriptor("c", "D", list);
	// Changes k from 1 to 2 in the first descriptor only. The second descriptor and the list both
	// must still hold 1, so descriptors built from one list share nothing.
	one["parameters"][0]["k"] = 2;
	EXPECT_EQ(two["parameters"], json::array({json{{"k", 1}}, "x"}));
	EXPECT_EQ(list[0]["k"], 1);
}

} // namespace

// OBS runs queued UI work while it clears its scene data, on a collection
// switch and at shutdown; the front-end events around that hold the
// scene actions back.
TEST_F(SceneActionsTest, FrontEndTearDownEventsHoldSceneActionsBack)
{
	obs_source_t *a = obs_double::add_scene("Main", "A");
	obs_source_t *b = obs_double::add_scene("Main", "B");
	obs_double::set_current_collection("Main");
	obs_double::set_current_scene(a);

	// Between CHANGING and CHANGED a queued switch is dropped, not kept for later: after CHANGED
	// the test has to queue the switch to B again.
	on_frontend_event(OBS_FRONTEND_EVENT_SCENE_COLLECTION_CHANGING, nullptr);
	run_queued(action_scene_activate, {{"scene_name", "B"}});
	EXPECT_EQ(obs_double::current_scene(), a);

	on_frontend_event(OBS_FRONTEND_EVENT_SCENE_COLLECTION_CHANGED, nullptr);
	run_queued(action_scene_activate, {{"scene_name", "B"}});
	EXPECT_EQ(obs_double::current_scene(), b);

	// No event ends this state within the test, so the switch back to A is dropped and B remains
	// current.
	on_frontend_event(OBS_FRONTEND_EVENT_SCRIPTING_SHUTDOWN, nullptr);
	run_queued(action_scene_activate, {{"scene_name", "A"}});
	EXPECT_EQ(obs_double::current_scene(), b);
	EXPECT_EQ(obs_double::outstanding_references(), 0u);
	EXPECT_EQ(obs_double::outstanding_allocations(), 0u);
}
