// The scene cache and the LIST parameters built from it, against the OBS
// double. Each test runs in a process of its own, so the cache starts empty.

#include "actions/list_parameters.hpp"
#include "actions/scene_cache.hpp"
#include "module_state.hpp"
#include "obs_double/obs_double.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

using json = nlohmann::json;
using names = std::vector<std::string>;

// Returns the names in the map's own iteration order, unsorted, so a comparison with a literal
// list checks the map's ordering as well as its contents.
names keys_of(const scene_map &scenes)
{
	names keys;
	for (const auto &entry : scenes)
		keys.push_back(entry.first);
	return keys;
}

// The result refers into the global cache and is no copy: a later refresh or clear shows through
// it. A missing entry throws, which ends the test as a failure instead of dereferencing null.
const scene_map &cached(const std::string &collection)
{
	const scene_map *scenes = scene_cache.find(collection);
	if (!scenes)
		throw std::runtime_error("no cache entry for " + collection);
	return *scenes;
}

// The "value" of every item of a list_parameter, in order.
names values_of(const json &parameter)
{
	names values;
	// Reads the outermost list only; inner lists under an item's "parameters" must be passed in
	// separately. A missing key makes at() throw, so a malformed parameter fails the test rather
	// than reading as empty.
	for (const auto &item : parameter.at("listSelection"))
		values.push_back(item.at("value").get<std::string>());
	return values;
}

// Every list_item at any depth has equal "displayName" and "value".
void expect_names_equal_values(const json &value)
{
	// Walks the JSON recursively: an object with a "displayName" is compared first, and its
	// members are visited either way, because inner lists sit below the items. Strings and other
	// scalars end the recursion.
	if (value.is_object()) {
		if (value.contains("displayName")) {
			EXPECT_EQ(value.at("displayName"), value.at("value")) << value.dump();
		}
		for (const auto &member : value)
			expect_names_equal_values(member);
	} else if (value.is_array()) {
		for (const auto &element : value)
			expect_names_equal_values(element);
	}
}

// What the module's event hook does when OBS announces a change of its
// list of collections; a refresh reads OBS's list only after it.
void obs_announced_a_list_change()
{
	// Raises the flag only; nothing is read until the test calls refresh_scene_cache() itself. A
	// test that changes the double's collections after a refresh needs this first, or the cache
	// keeps its earlier list.
	collection_list_stale.store(true);
}

// Resets the OBS double around each test but leaves scene_cache alone. Within one test, cached
// entries therefore outlive an obs_double::reset(), and two tests below depend on that.
class SceneCacheTest : public ::testing::Test {
protected:
	void SetUp() override { obs_double::reset(); }

	void TearDown() override
	{
		// The checks run before the reset, while the double still holds the state of the finished
		// test. Every test on this fixture thus also asserts balanced references and allocations,
		// even where its body says nothing of them.
		EXPECT_EQ(obs_double::leaks(), "");
		EXPECT_TRUE(obs_double::errors().empty()) << ::testing::PrintToString(obs_double::errors());
		obs_double::reset();
	}
};

using ListParametersTest = SceneCacheTest;

// ---- Refresh: gates ---------------------------------------------------------

TEST_F(SceneCacheTest, ExitingOrCleanupPendingGivesFalseAndCallsNoObsFunction)
{
	// The model is one that would refresh successfully, so a false result below can only come from
	// the raised flag.
	obs_double::add_scene("Main", "Scene");
	obs_double::set_current_collection("Main");

	// Each flag is raised alone and lowered again before the next pass, which shows that either
	// one is enough to stop the refresh.
	for (std::atomic<bool> *flag : {&exiting, &collection_cleanup_pending}) {
		flag->store(true);
		// Drops the calls recorded so far, so the empty list checked below speaks for this refresh
		// alone.
		obs_double::clear_calls();
		EXPECT_FALSE(refresh_scene_cache());
		EXPECT_TRUE(obs_double::calls().empty()) << ::testing::PrintToString(obs_double::calls());
		EXPECT_TRUE(scene_cache.collections.empty());
		EXPECT_TRUE(scene_cache.order.empty());
		flag->store(false);
	}
	// The counterpart: with both flags down, the same model refreshes.
	EXPECT_TRUE(refresh_scene_cache());
}

TEST_F(SceneCacheTest, NoCurrentCollectionGivesFalseAndAddsNothing)
{
	struct case_t {
		const char *label;
		bool null_name;
	};
	// OBS may report the lack of a current collection as a null or as an empty name; both must end
	// the refresh without creating a key, in particular none for "".
	for (const case_t &c : {case_t{"null name", true}, case_t{"empty name", false}}) {
		SCOPED_TRACE(c.label);
		obs_double::reset();
		// There is a scene and a second collection to find, so a refresh that went on past the
		// missing name would leave traces in the cache.
		obs_double::add_scene("Main", "Scene");
		obs_double::add_collection("Other");
		obs_double::set_current_collection(c.null_name ? nullptr : "");

		EXPECT_FALSE(refresh_scene_cache());
		EXPECT_TRUE(scene_cache.collections.empty());
		EXPECT_TRUE(scene_cache.order.empty());
		// Stopped before asking for the lists.
		EXPECT_EQ(obs_double::count_calls("obs_frontend_get_scene_collections"), 0u);
		EXPECT_EQ(obs_double::count_calls("obs_frontend_get_scenes"), 0u);
		EXPECT_EQ(obs_double::leaks(), "");
	}
}

// ---- Refresh: what is collected --------------------------------------------

TEST_F(SceneCacheTest, OutputFlagsDecideTheList)
{
	// Expected outcome for each flag set. A video or async bit puts a source in the video list and
	// keeps it out of the audio list, even with the audio bit set; the audio list takes sources
	// with audio alone. With neither, a source is in no list.
	struct case_t {
		const char *name;
		uint32_t flags;
		bool video;
		bool audio;
	};
	// A bit that means neither picture nor sound: alone it lists nothing, and beside audio it does
	// not disturb the choice.
	const uint32_t interaction = OBS_SOURCE_INTERACTION;
	const case_t cases[] = {
		{"none", 0, false, false},
		{"video", OBS_SOURCE_VIDEO, true, false},
		{"audio", OBS_SOURCE_AUDIO, false, true},
		{"async", OBS_SOURCE_ASYNC, true, false},
		{"video+audio", OBS_SOURCE_VIDEO | OBS_SOURCE_AUDIO, true, false},
		{"async+audio", OBS_SOURCE_ASYNC | OBS_SOURCE_AUDIO, true, false},
		{"av", OBS_SOURCE_ASYNC_VIDEO | OBS_SOURCE_AUDIO, true, false},
		{"other bit", interaction, false, false},
		{"other bit+audio", interaction | OBS_SOURCE_AUDIO, false, true},
	};

	obs_source_t *scene = obs_double::add_scene("Main", "Scene");
	obs_double::set_current_collection("Main");
	names video;
	names audio;
	// All sources go into one scene, and the expected lists grow in the same order, so order is
	// checked along with membership. Video ends up as video, async, video+audio, async+audio, av;
	// audio as audio, other bit+audio.
	for (const case_t &c : cases) {
		obs_double::add_item(scene, obs_double::add_source(c.name, c.flags));
		if (c.video)
			video.push_back(c.name);
		if (c.audio)
			audio.push_back(c.name);
	}

	ASSERT_TRUE(refresh_scene_cache());
	const SceneSources &record = cached("Main").at("Scene");
	EXPECT_EQ(record.video_sources, video);
	EXPECT_EQ(record.audio_sources, audio);
}

// A list entry stands for a placement, not for a source: a source placed twice in a scene appears
// twice, at the positions of its items, and one shared by two scenes appears under both.
TEST_F(SceneCacheTest, PlacementsAreListedOncePerItemInItemOrder)
{
	obs_source_t *one = obs_double::add_scene("Main", "One");
	obs_source_t *two = obs_double::add_scene("Main", "Two");
	obs_source_t *cam = obs_double::add_source("Cam", OBS_SOURCE_VIDEO);
	obs_source_t *text = obs_double::add_source("Text", OBS_SOURCE_VIDEO);
	obs_source_t *mic = obs_double::add_source("Mic", OBS_SOURCE_AUDIO);
	obs_double::add_item(one, cam);
	obs_double::add_item(one, mic);
	obs_double::add_item(one, text);
	obs_double::add_item(one, cam, false); // hidden items count too
	obs_double::add_item(one, mic);
	obs_double::add_item(two, cam);
	obs_double::set_current_collection("Main");

	ASSERT_TRUE(refresh_scene_cache());
	const scene_map &scenes = cached("Main");
	EXPECT_EQ(scenes.at("One").video_sources, (names{"Cam", "Text", "Cam"}));
	EXPECT_EQ(scenes.at("One").audio_sources, (names{"Mic", "Mic"}));
	EXPECT_EQ(scenes.at("Two").video_sources, (names{"Cam"}));
	EXPECT_TRUE(scenes.at("Two").audio_sources.empty());
}

TEST_F(SceneCacheTest, GroupsAndNestedScenesAreListedByTheirOwnFlagsNotDescended)
{
	obs_source_t *scene = obs_double::add_scene("Main", "Scene");
	obs_source_t *group = obs_double::add_group("Group", OBS_SOURCE_VIDEO);
	obs_source_t *audio_group = obs_double::add_group("Audio group", OBS_SOURCE_AUDIO);
	// Placed as an item but absent from OBS's scene list, so it shows up among the sources of
	// "Scene" and gets no key of its own.
	obs_source_t *nested = obs_double::add_unlisted_scene("Nested", OBS_SOURCE_VIDEO);
	// This scene plays both parts: it is listed, so it has its own record, and it is an item of
	// "Scene", so it is also named in that scene's video list.
	obs_source_t *listed_nested = obs_double::add_scene("Main", "Other");
	obs_double::add_item(group, obs_double::add_source("In group", OBS_SOURCE_VIDEO));
	obs_double::add_item(audio_group, obs_double::add_source("In audio group"));
	obs_double::add_item(nested, obs_double::add_source("In nested", OBS_SOURCE_VIDEO));
	obs_double::add_item(listed_nested, obs_double::add_source("In other"));
	obs_double::add_item(scene, group);
	obs_double::add_item(scene, audio_group);
	obs_double::add_item(scene, nested);
	obs_double::add_item(scene, listed_nested);
	obs_double::set_current_collection("Main");

	ASSERT_TRUE(refresh_scene_cache());
	const scene_map &scenes = cached("Main");
	// The map sorts "Other" before "Scene" although OBS lists them the other way round; the
	// enumeration calls checked at the end follow OBS's order.
	EXPECT_EQ(keys_of(scenes), (names{"Other", "Scene"}));
	EXPECT_EQ(scenes.at("Scene").video_sources, (names{"Group", "Nested", "Other"}));
	EXPECT_EQ(scenes.at("Scene").audio_sources, (names{"Audio group"}));
	EXPECT_EQ(scenes.at("Other").audio_sources, (names{"In other"}));
	// Only the two listed scenes were enumerated.
	EXPECT_EQ(obs_double::calls_to("obs_scene_enum_items"),
		  (names{"obs_scene_enum_items(Scene)", "obs_scene_enum_items(Other)"}));
}

TEST_F(SceneCacheTest, SceneMapIsInUnsignedByteOrder)
{
	obs_double::set_current_collection("Main");
	for (const char *name : {"b", "a\xC3\xA9", "B", "\xC3\x89t\xC3\xA9", "ab", "Z", "a", "az"})
		obs_double::add_scene("Main", name);

	ASSERT_TRUE(refresh_scene_cache());
	// Bytes decide, not letters: B is 0x42, Z 0x5A, a 0x61, and the lead byte 0xC3 is above them
	// all. So "a\xC3\xA9" follows "az" (0xC3 > 0x7A), and the name starting with 0xC3 comes last.
	// A signed comparison would read 0xC3 as negative and put that name first.
	EXPECT_EQ(keys_of(cached("Main")), (names{"B", "Z", "a", "ab", "az", "a\xC3\xA9", "b", "\xC3\x89t\xC3\xA9"}));
}

// Entries of the scene list that are null, a plain source or a group are skipped without failing
// the refresh. A real scene without a name is kept.
TEST_F(SceneCacheTest, OddSceneListEntries)
{
	obs_double::add_scene("Main", "Empty");
	obs_double::add_scene_list_entry("Main", nullptr);
	obs_double::add_scene_list_entry("Main", obs_double::add_source("Not a scene", OBS_SOURCE_VIDEO));
	obs_double::add_scene_list_entry("Main", obs_double::add_group("A group", OBS_SOURCE_VIDEO));
	// A null name, of a scene or of a source, is stored as an empty string. The record lands under
	// the key "", which sorts before every other name.
	obs_source_t *unnamed = obs_double::add_scene("Main", nullptr);
	obs_double::add_item(unnamed, obs_double::add_source(nullptr));
	obs_double::add_item(unnamed, obs_double::add_source(nullptr, OBS_SOURCE_VIDEO));
	obs_double::set_current_collection("Main");

	ASSERT_TRUE(refresh_scene_cache());
	const scene_map &scenes = cached("Main");
	ASSERT_EQ(keys_of(scenes), (names{"", "Empty"}));
	EXPECT_TRUE(scenes.at("Empty").video_sources.empty());
	EXPECT_TRUE(scenes.at("Empty").audio_sources.empty());
	EXPECT_EQ(scenes.at("").video_sources, (names{""}));
	EXPECT_EQ(scenes.at("").audio_sources, (names{""}));
}

// The records are keyed by name, so the second "Dup" appends its items to the record the first one
// began. Overwriting it would lose A and M1.
TEST_F(SceneCacheTest, ScenesOfOneNameShareOneRecord)
{
	obs_source_t *first = obs_double::add_scene("Main", "Dup");
	obs_source_t *second = obs_double::add_scene("Main", "Dup");
	obs_double::add_item(first, obs_double::add_source("A", OBS_SOURCE_VIDEO));
	obs_double::add_item(first, obs_double::add_source("M1"));
	obs_double::add_item(second, obs_double::add_source("B", OBS_SOURCE_VIDEO));
	obs_double::add_item(second, obs_double::add_source("M2"));
	obs_double::set_current_collection("Main");

	ASSERT_TRUE(refresh_scene_cache());
	const SceneSources &record = cached("Main").at("Dup");
	EXPECT_EQ(record.video_sources, (names{"A", "B"}));
	EXPECT_EQ(record.audio_sources, (names{"M1", "M2"}));
}

TEST_F(SceneCacheTest, CollectionWithoutScenesRefreshesToAnEmptyMap)
{
	// This collection has no scenes in the double. The refresh still succeeds and creates the key,
	// so "no scenes" can be told from "not cached", where cached() would throw.
	obs_double::set_current_collection("Bare");
	EXPECT_TRUE(refresh_scene_cache());
	EXPECT_TRUE(cached("Bare").empty());

	// A null scene list reads as no scenes, and empties the old map.
	obs_double::add_scene("Bare", "Scene");
	ASSERT_TRUE(refresh_scene_cache());
	// Confirms there is something to lose; otherwise the empty map after the null list would prove
	// nothing.
	ASSERT_EQ(cached("Bare").size(), 1u);
	obs_double::return_null("obs_frontend_get_scenes");
	EXPECT_TRUE(refresh_scene_cache());
	EXPECT_TRUE(cached("Bare").empty());
}

// ---- Refresh: lifetime of entries -------------------------------------------

TEST_F(SceneCacheTest, RefreshRebuildsOnlyTheCurrentCollection)
{
	obs_source_t *a1 = obs_double::add_scene("A", "A1");
	obs_source_t *a2 = obs_double::add_scene("A", "A2");
	obs_double::add_scene("B", "B1");
	obs_double::add_item(a1, obs_double::add_source("Cam", OBS_SOURCE_VIDEO));
	obs_double::add_item(a2, obs_double::add_source("Mic"));
	obs_double::set_current_collection("A");

	ASSERT_TRUE(refresh_scene_cache());
	// A copy on purpose: the next refresh rebuilds this entry in place, and a reference would end
	// up comparing the map with itself.
	const scene_map first = cached("A");
	EXPECT_TRUE(cached("B").empty()); // never current yet

	// Nothing changed in OBS: an equal cache.
	ASSERT_TRUE(refresh_scene_cache());
	EXPECT_EQ(cached("A"), first);

	// A removed scene has no record after the next refresh.
	obs_double::remove_scene("A", "A2");
	// No list change was announced here. Scenes of the current collection are read again on each
	// refresh; the stale flag governs only the list of collections.
	ASSERT_TRUE(refresh_scene_cache());
	EXPECT_EQ(keys_of(cached("A")), (names{"A1"}));

	// Switching leaves A's map as the last refresh made it.
	obs_double::set_current_collection("B");
	ASSERT_TRUE(refresh_scene_cache());
	// OBS gives the scenes of the current collection only, so A's map must survive while B is
	// current. A1 with its Cam is still there, and A2 stays gone.
	EXPECT_EQ(keys_of(cached("A")), (names{"A1"}));
	EXPECT_EQ(cached("A").at("A1").video_sources, (names{"Cam"}));
	EXPECT_EQ(keys_of(cached("B")), (names{"B1"}));
}

TEST_F(SceneCacheTest, CollectionsObsNoLongerListsLeaveTheList)
{
	obs_double::add_scene("Main", "Scene");
	obs_double::add_collection("Spare");
	obs_double::add_collection("Kept");
	obs_double::set_current_collection("Main");
	ASSERT_TRUE(refresh_scene_cache());
	ASSERT_EQ(scene_cache.order, (names{"Main", "Spare", "Kept"}));

	// To the cache a rename is one name leaving and another arriving. From Main, Spare, Kept the
	// first two drop out, Kept moves up, and Renamed is appended at the end.
	obs_double::rename_collection("Main", "Renamed");
	obs_double::remove_collection("Spare");
	obs_announced_a_list_change();
	ASSERT_TRUE(refresh_scene_cache());

	// First-seen order of what OBS lists now: a new name comes last.
	EXPECT_EQ(scene_cache.order, (names{"Kept", "Renamed"}));
	// The lookup must forget the old names too, not just the order list; otherwise stale scenes
	// could still be found under them.
	EXPECT_EQ(scene_cache.find("Main"), nullptr);
	EXPECT_EQ(scene_cache.find("Spare"), nullptr);
	EXPECT_EQ(keys_of(cached("Renamed")), (names{"Scene"}));
	EXPECT_EQ(values_of(build_collection_parameters().at(0)), (names{"Kept", "Renamed"}));

	// One that comes back is new again.
	obs_double::add_collection("Spare");
	obs_announced_a_list_change();
	ASSERT_TRUE(refresh_scene_cache());
	EXPECT_EQ(scene_cache.order, (names{"Kept", "Renamed", "Spare"}));
}

TEST_F(SceneCacheTest, CurrentCollectionMissingFromObsListStillGetsItsKey)
{
	obs_double::add_collection("Listed");
	obs_double::set_current_collection("Ghost");
	obs_double::add_scene("Ghost", "Scene");
	obs_double::remove_collection("Ghost"); // still current, not listed
	// Guards the setup: the case is only tested if the double still reports the removed collection
	// as current.
	ASSERT_EQ(obs_double::current_collection(), std::string("Ghost"));

	EXPECT_TRUE(refresh_scene_cache());
	// The names OBS lists come first, and the current one is added after them when it is not among
	// them.
	EXPECT_EQ(scene_cache.order, (names{"Listed", "Ghost"}));
	EXPECT_TRUE(cached("Ghost").empty()); // OBS lists no scenes for it

	// A null collection list adds no key but the current one, and drops
	// none: OBS said nothing of what it has.
	obs_double::reset();
	// The reset empties the double but not the cache, so Listed and Ghost are still in the order
	// from the first half.
	obs_double::add_collection("Listed too");
	obs_double::set_current_collection("Now");
	obs_double::return_null("obs_frontend_get_scene_collections");
	obs_announced_a_list_change();
	EXPECT_TRUE(refresh_scene_cache());
	EXPECT_EQ(scene_cache.order, (names{"Listed", "Ghost", "Now"}));
	// Without an answer the list is asked for again next time.
	obs_double::stop_returning_null("obs_frontend_get_scene_collections");
	// No second announcement is made: the flag must have stayed raised after the null answer. Now
	// that OBS answers, Listed and Ghost go, Now keeps its earlier place, and Listed too is
	// appended.
	EXPECT_TRUE(refresh_scene_cache());
	EXPECT_EQ(scene_cache.order, (names{"Now", "Listed too"}));
}

TEST_F(SceneCacheTest, EveryObsReferenceAndNameIsReleased)
{
	for (int s = 0; s < 5; ++s) {
		const std::string scene_name = "S" + std::to_string(s);
		obs_source_t *scene = obs_double::add_scene("Main", scene_name.c_str());
		for (int i = 0; i < 3; ++i)
			obs_double::add_item(scene, obs_double::add_source("x", OBS_SOURCE_VIDEO));
	}
	// A second collection name must not raise the number of frees: the list of names is one block,
	// freed once.
	obs_double::add_collection("Other");
	obs_double::set_current_collection("Main");

	ASSERT_TRUE(refresh_scene_cache());
	EXPECT_EQ(obs_double::outstanding_references(), 0u);
	EXPECT_EQ(obs_double::outstanding_allocations(), 0u);
	// Each of the five scene references went back, and the three blocks
	// OBS allocated (name, collection list, scene array) were freed.
	EXPECT_EQ(obs_double::count_calls("obs_source_release"), 5u);
	// Exact counts, so a release too many fails as surely as one too few. The fifteen placed items
	// add none: the five releases are for the scenes alone.
	EXPECT_EQ(obs_double::count_calls("bfree"), 3u);
}

// ---- LIST parameters --------------------------------------------------------

TEST_F(ListParametersTest, EmptyCacheGivesOneEmptyCollectionList)
{
	// A current collection exists in OBS, but no refresh has run, so the cache is empty. The
	// builder lists what the cache holds and must not fetch the name itself.
	obs_double::set_current_collection("Main");
	const json expected = json::parse(R"({
		"assignmentMessage": "APPLET_OBS_COLLECTION_SELECTION",
		"errorMessage": "APPLET_OBS_COLLECTION_INVALID",
		"listSelection": [],
		"parameterId": "collection_name",
		"parameterType": "LIST"})");
	// Compares parsed JSON, so spacing and member order in the text above do not matter. One
	// parameter with an empty selection is expected, not an empty result.
	EXPECT_EQ(json(build_collection_parameters()), json::array({expected}));
	// Asks OBS nothing.
	EXPECT_TRUE(obs_double::calls().empty());
}

TEST_F(ListParametersTest, NoCurrentCollectionGivesEmptyResultsAndLeavesCache)
{
	obs_double::add_scene("Main", "Scene");
	obs_double::set_current_collection("Main");
	ASSERT_TRUE(refresh_scene_cache());
	const names order = scene_cache.order;

	for (bool null_name : {true, false}) {
		SCOPED_TRACE(null_name ? "null" : "empty");
		obs_double::set_current_collection(null_name ? nullptr : "");
		// Without a current collection these three return no parameter at all, unlike an uncached
		// collection, which gives one parameter with an empty selection. The collection list does
		// not depend on the current one and stays as it was.
		EXPECT_TRUE(build_scene_parameters().empty());
		EXPECT_TRUE(build_source_parameters().empty());
		EXPECT_TRUE(build_mixer_parameters().empty());
		EXPECT_EQ(values_of(build_collection_parameters().at(0)), (names{"Main"}));
		EXPECT_EQ(scene_cache.order, order);
		// The empty name is still a block OBS allocated, so the early return has to free it too.
		EXPECT_EQ(obs_double::outstanding_allocations(), 0u);
	}
}

TEST_F(ListParametersTest, UncachedCurrentCollectionIsAddedAndListedNextTime)
{
	obs_double::set_current_collection("New");

	// The order of these calls matters. The collection list is built while the cache is empty and
	// so has no entries; the scene builder then adds the key "New", which only a later collection
	// list can show.
	const parameter_list collections = build_collection_parameters();
	const parameter_list scenes = build_scene_parameters();
	const parameter_list sources = build_source_parameters();
	const parameter_list mixers = build_mixer_parameters();

	EXPECT_TRUE(values_of(collections.at(0)).empty());
	for (const parameter_list *list : {&scenes, &sources, &mixers}) {
		ASSERT_EQ(list->size(), 1u);
		EXPECT_EQ(list->at(0).at("parameterId"), "scene_name");
		EXPECT_TRUE(list->at(0).at("listSelection").empty());
	}
	EXPECT_EQ(scene_cache.order, (names{"New"}));
	// The builders add just the key. The scenes themselves come from a refresh.
	EXPECT_TRUE(cached("New").empty());
	EXPECT_EQ(values_of(build_collection_parameters().at(0)), (names{"New"}));
}

TEST_F(ListParametersTest, SourceAndMixerListsFromOneState)
{
	// OBS lists the scenes in its own order; the lists are in byte order.
	obs_source_t *b = obs_double::add_scene("Main", "b");
	obs_source_t *upper_b = obs_double::add_scene("Main", "B");
	obs_source_t *ab = obs_double::add_scene("Main", "ab");
	obs_source_t *a = obs_double::add_scene("Main", "a");
	obs_source_t *accented = obs_double::add_scene("Main", "\xC3\xA9t\xC3\xA9");
	obs_source_t *cam = obs_double::add_source("Cam", OBS_SOURCE_VIDEO);
	obs_source_t *mic = obs_double::add_source("Mic");
	obs_source_t *music = obs_double::add_source("Music");
	obs_double::add_item(b, cam);
	obs_double::add_item(b, mic);
	obs_double::add_item(b, cam);
	obs_double::add_item(upper_b, music);
	obs_double::add_item(upper_b, mic);
	obs_double::add_item(upper_b, music);
	obs_double::add_item(a, cam);
	obs_double::add_item(accented, mic);
	(void)ab; // no items: listed in both, with empty inner lists
	obs_double::set_current_collection("Main");
	ASSERT_TRUE(refresh_scene_cache());

	const json scenes = build_scene_parameters().at(0);
	const json sources = build_source_parameters().at(0);
	const json mixers = build_mixer_parameters().at(0);

	// Byte order again: 0x42 for B, then a, ab, b, and last the name starting with 0xC3.
	const names order{"B", "a", "ab", "b", "\xC3\xA9t\xC3\xA9"};
	EXPECT_EQ(values_of(scenes), order);
	EXPECT_EQ(values_of(sources), order);
	EXPECT_EQ(values_of(mixers), order);

	// Row i belongs to order[i], not to the order in which the scenes were added. Row 3 is "b",
	// with the items Cam, Mic, Cam: video Cam, Cam and audio Mic.
	const std::vector<names> video{{}, {"Cam"}, {}, {"Cam", "Cam"}, {}};
	const std::vector<names> audio{{"Music", "Mic", "Music"}, {}, {}, {"Mic"}, {"Mic"}};
	for (std::size_t i = 0; i < order.size(); ++i) {
		SCOPED_TRACE(order[i]);
		const json &source_item = sources.at("listSelection").at(i);
		const json &mixer_item = mixers.at("listSelection").at(i);
		// Holds for scenes without matching sources too: "ab" carries an inner parameter whose
		// selection is empty, rather than none.
		ASSERT_EQ(source_item.at("parameters").size(), 1u);
		ASSERT_EQ(mixer_item.at("parameters").size(), 1u);
		const json &inner_source = source_item.at("parameters").at(0);
		const json &inner_mixer = mixer_item.at("parameters").at(0);
		EXPECT_EQ(values_of(inner_source), video[i]);
		EXPECT_EQ(values_of(inner_mixer), audio[i]);
		EXPECT_EQ(inner_source.at("parameterId"), "source_name");
		EXPECT_EQ(inner_mixer.at("parameterId"), "mixer_name");
	}
	expect_names_equal_values(sources);
	expect_names_equal_values(mixers);
	expect_names_equal_values(scenes);
}

TEST_F(ListParametersTest, NestedListsHaveTheExactShape)
{
	obs_source_t *scene = obs_double::add_scene("Main", "S");
	obs_double::add_item(scene, obs_double::add_source("V", OBS_SOURCE_VIDEO));
	obs_double::add_item(scene, obs_double::add_source("M"));
	obs_double::set_current_collection("Main");
	ASSERT_TRUE(refresh_scene_cache());

	// The outer text stops inside the scene item's "parameters" array and the tail closes it, so
	// the source and mixer texts differ only in the inner parameter spliced between them. Members
	// are in alphabetical order, as nlohmann::json dumps them by default.
	const char *outer = R"({"assignmentMessage":"APPLET_OBS_SCENE_SELECTION",)"
			    R"("errorMessage":"APPLET_OBS_SCENE_INVALID",)"
			    R"("listSelection":[{"displayName":"S","parameters":[)";
	const char *tail = R"(],"value":"S"}],"parameterId":"scene_name",)"
			   R"("parameterType":"LIST"})";
	const std::string source_text = std::string(outer) +
					R"({"assignmentMessage":"APPLET_OBS_SOURCE_SELECTION",)"
					R"("errorMessage":"APPLET_OBS_SOURCE_INVALID",)"
					R"("listSelection":[{"displayName":"V","value":"V"}],)"
					R"("parameterId":"source_name","parameterType":"LIST"})" +
					tail;
	const std::string mixer_text = std::string(outer) +
				       R"({"assignmentMessage":"APPLET_OBS_MIXER_SELECTION",)"
				       R"("errorMessage":"APPLET_OBS_MIXER_INVALID",)"
				       R"("listSelection":[{"displayName":"M","value":"M"}],)"
				       R"("parameterId":"mixer_name","parameterType":"LIST"})" +
				       tail;

	const parameter_list sources = build_source_parameters();
	const parameter_list mixers = build_mixer_parameters();
	ASSERT_EQ(sources.size(), 1u);
	ASSERT_EQ(mixers.size(), 1u);
	EXPECT_EQ(sources[0].dump(), source_text);
	EXPECT_EQ(mixers[0].dump(), mixer_text);
	// The plain scene list has the same outer parameter, but its items carry no "parameters"
	// member.
	EXPECT_EQ(build_scene_parameters().at(0).dump(), R"({"assignmentMessage":"APPLET_OBS_SCENE_SELECTION",)"
							 R"("errorMessage":"APPLET_OBS_SCENE_INVALID",)"
							 R"("listSelection":[{"displayName":"S","value":"S"}],)"
							 R"("parameterId":"scene_name","parameterType":"LIST"})");
}

TEST_F(ListParametersTest, RepeatedCallsGiveEqualResults)
{
	obs_source_t *scene = obs_double::add_scene("Main", "S");
	obs_double::add_item(scene, obs_double::add_source("V", OBS_SOURCE_VIDEO));
	obs_double::add_item(scene, obs_double::add_source("M"));
	obs_double::add_collection("Other");
	obs_double::set_current_collection("Main");
	ASSERT_TRUE(refresh_scene_cache());

	using builder = parameter_list (*)();
	// The four builders share one signature, so a single loop covers them. Building twice must
	// leave the cache such that the second result equals the first.
	for (builder build : {&build_collection_parameters, &build_scene_parameters, &build_source_parameters,
			      &build_mixer_parameters}) {
		const parameter_list first = build();
		ASSERT_EQ(first.size(), 1u);
		EXPECT_EQ(build(), first);
	}
	// A result is its own copy: later cache changes do not reach it.
	const parameter_list before = build_source_parameters();
	// Empties the map but keeps the key, so the collection still counts as cached: the new list is
	// present with no items, while the earlier result still names S.
	scene_cache.entry("Main").clear();
	EXPECT_EQ(values_of(before.at(0)), (names{"S"}));
	EXPECT_TRUE(values_of(build_source_parameters().at(0)).empty());
}

TEST_F(ListParametersTest, CollectionListIsInFirstSeenOrder)
{
	// Enough names that a hash order matching this one by chance is
	// unlikely.
	const names listed{"Zeta", "alpha", "Mid",   "Beta", "omega", "Kappa",
			   "3rd",  "gamma", "Delta", "Xi",   "eta",   "Iota"};
	for (const auto &name : listed)
		obs_double::add_collection(name);
	// "Mid" is already third in the list. Being current must neither move it to the front nor add
	// it a second time.
	obs_double::set_current_collection("Mid");
	ASSERT_TRUE(refresh_scene_cache());
	EXPECT_EQ(values_of(build_collection_parameters().at(0)), listed);

	// A collection OBS lists later, ahead of the others, goes last.
	obs_double::reset();
	// The twelve names are still cached from the first half. Although OBS now lists Aardvark
	// first, it is the only new name and so becomes the thirteenth, while the others keep their
	// places.
	obs_double::add_collection("Aardvark");
	for (const auto &name : listed)
		obs_double::add_collection(name);
	obs_double::set_current_collection("Mid");
	obs_announced_a_list_change();
	ASSERT_TRUE(refresh_scene_cache());
	names expected = listed;
	expected.push_back("Aardvark");
	EXPECT_EQ(values_of(build_collection_parameters().at(0)), expected);
}

} // namespace
