// Registration of the actions that carry LIST parameters, through the
// front-end hooks, against the OBS double and the companion stand-in.

#include "actions/registration.hpp"
#include "actions/scene_cache.hpp"
#include "companion/connection.hpp"
#include "companion/sending.hpp"
#include "companion_double/companion_double.hpp"
#include "frontend_hooks.hpp"
#include "module_state.hpp"
#include "obs_double/obs_double.hpp"
#include "support/harness.hpp"
#include "support/hooks_rig.hpp"
#include "support/module_rig.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using names = std::vector<std::string>;

constexpr const char probe_path[] = "/test/probe";

const names parameterized_ids{"obs_collection_activate", "obs_scene_activate",   "obs_source_activate",
			      "obs_source_deactivate",   "obs_source_toggle",    "obs_mixer_mute",
			      "obs_mixer_unmute",        "obs_mixer_mute_toggle"};

bool is_parameterized_registration(const companion_double::frame &f)
{
	if (f.path() != actions_register_path)
		return false;
	const json message = f.json();
	const json &actions = message.at("payload").at("actions");
	return !actions.empty() && actions.at(0).at("actionId") == "obs_collection_activate";
}

uint32_t counter()
{
	std::lock_guard<std::mutex> lock(connection_mutex);
	return message_counter;
}

void set_guids(const std::string &integration, const std::string &instance)
{
	std::lock_guard<std::mutex> lock(connection_mutex);
	integration_guid = integration;
	instance_guid = instance;
}

json without_msg_id(json message)
{
	message.erase("msgId");
	return message;
}

names values_of(const json &parameter)
{
	names values;
	for (const auto &item : parameter.at("listSelection"))
		values.push_back(item.at("value").get<std::string>());
	return values;
}

// Source (or mixer) names per scene of one descriptor's nested list.
std::vector<names> inner_values(const json &descriptor)
{
	std::vector<names> lists;
	for (const auto &scene : descriptor.at("parameters").at(0).at("listSelection"))
		lists.push_back(values_of(scene.at("parameters").at(0)));
	return lists;
}

void fire_scene_changed()
{
	on_frontend_event(OBS_FRONTEND_EVENT_SCENE_CHANGED, nullptr);
}

// The companion, the unload that ends each test and the readers of what
// the companion received.
class registration_fixture : public ::testing::Test {
protected:
	void TearDown() override
	{
		obs_module_unload();
		companion.stop();
		EXPECT_EQ(obs_double::leaks(), "");
		EXPECT_TRUE(obs_double::errors().empty()) << ::testing::PrintToString(obs_double::errors());
		obs_double::reset();
	}

	// Every parameterised registration received before a probe sent now;
	// the link keeps order, so once the probe is in, nothing sent before it
	// is still on the way.
	std::vector<json> registrations_so_far()
	{
		send_message({{"path", probe_path}, {"verb", "SET"}});
		++probes;
		EXPECT_EQ(
			companion.wait_for_matching(companion_double::path_is(probe_path), probes, budget::step).size(),
			probes);
		std::vector<json> found;
		for (const auto &f : companion.frames()) {
			if (is_parameterized_registration(f))
				found.push_back(f.json());
		}
		return found;
	}

	std::vector<json> wait_for_registrations(std::size_t n)
	{
		std::vector<json> found;
		for (const auto &f : companion.wait_for_matching(is_parameterized_registration, n, budget::step))
			found.push_back(f.json());
		return found;
	}

	companion_double::companion companion;
	std::size_t probes = 0;
};

// Loads the module against a listening companion; post-load is left to the
// test, so nothing but what the test sends goes out.
class ParameterizedRegistrationTest : public registration_fixture {
protected:
	void SetUp() override
	{
		obs_double::reset();
		module_rig::listen(companion);
		ASSERT_TRUE(module_rig::load(companion));
	}
};

// A small collection: two collections, three scenes listed out of byte
// order, video, audio and combined sources, a group and a source with no
// kind.
void build_small_collection()
{
	obs_source_t *gameplay = obs_double::add_scene("Main", "Gameplay");
	obs_source_t *intermission = obs_double::add_scene("Main", "Intermission");
	obs_source_t *brb = obs_double::add_scene("Main", "BRB");
	obs_double::add_collection("Backup");
	obs_double::add_scene("Backup", "Spare scene");

	obs_source_t *camera =
		obs_double::add_source("Cam\xC3\xA9ra", OBS_SOURCE_VIDEO | OBS_SOURCE_AUDIO | OBS_SOURCE_ASYNC);
	obs_source_t *game = obs_double::add_source("Game Capture", OBS_SOURCE_VIDEO);
	obs_source_t *mic = obs_double::add_source("Mic", OBS_SOURCE_AUDIO);
	obs_source_t *music = obs_double::add_source("Music", OBS_SOURCE_AUDIO);
	obs_source_t *logo = obs_double::add_source("Logo", OBS_SOURCE_VIDEO);
	obs_source_t *plain = obs_double::add_source("Filter Host", 0);
	obs_source_t *overlay = obs_double::add_group("Overlay", OBS_SOURCE_VIDEO);
	obs_double::add_item(overlay, logo);
	obs_double::add_item(overlay, obs_double::add_source("Alert Sound"));

	obs_double::add_item(gameplay, game);
	obs_double::add_item(gameplay, camera);
	obs_double::add_item(gameplay, overlay);
	obs_double::add_item(gameplay, mic);
	obs_double::add_item(gameplay, plain);
	obs_double::add_item(intermission, music);
	obs_double::add_item(brb, logo);

	obs_double::set_current_collection("Main");
	obs_double::set_current_scene(gameplay);
}

std::string read_fixture()
{
	std::ifstream in(VARN_SOURCE_DIR "/tests/fixtures/parameterized_registration.json", std::ios::binary);
	std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
		text.pop_back();
	return text;
}

TEST_F(ParameterizedRegistrationTest, SmallCollectionMatchesTheFixture)
{
	const std::string fixture = read_fixture();
	ASSERT_FALSE(fixture.empty());
	build_small_collection();
	set_guids(companion_double::default_integration_guid, companion_double::default_instance_guid);
	ASSERT_EQ(counter(), 1u);

	fire_scene_changed();

	const auto frames = companion.wait_for_matching(is_parameterized_registration, 1, budget::step);
	ASSERT_EQ(frames.size(), 1u);
	EXPECT_EQ(frames[0].opcode, companion_double::text_opcode);
	// The first message of this load: "msgId" "1" leads, then the rest
	// exactly as stored.
	EXPECT_EQ(frames[0].text, "{\"msgId\":\"1\"," + fixture.substr(1));
	EXPECT_EQ(last_parameterized_actions, fixture);
	EXPECT_EQ(last_plain_actions, ""); // the other group is not touched
	EXPECT_EQ(obs_double::outstanding_references(), 0u);
	EXPECT_EQ(obs_double::outstanding_allocations(), 0u);
}

TEST_F(ParameterizedRegistrationTest, SceneSwitchOrSaveWithNothingChangedSendsNothing)
{
	build_small_collection();
	set_guids("integration", "instance");
	fire_scene_changed();
	ASSERT_EQ(wait_for_registrations(1).size(), 1u);
	const std::string stored = last_parameterized_actions;
	const uint32_t after_first = counter();

	obs_source_t *gameplay = obs_double::current_scene();
	for (obs_source_t *scene : {static_cast<obs_source_t *>(nullptr), gameplay}) {
		obs_double::set_current_scene(scene);
		fire_scene_changed();
	}
	on_frontend_save(nullptr, true, nullptr);
	on_frontend_event(OBS_FRONTEND_EVENT_SCENE_LIST_CHANGED, nullptr);

	EXPECT_EQ(counter(), after_first);
	EXPECT_EQ(last_parameterized_actions, stored);
	EXPECT_EQ(registrations_so_far().size(), 1u);
}

// The lists do not name the current collection, so two collections with
// the same scenes and sources give the same text: a switch between them is
// no change for the companion.
TEST_F(ParameterizedRegistrationTest, SwitchBetweenIdenticalCollectionsSendsNothing)
{
	for (const char *collection : {"Day", "Night"}) {
		obs_source_t *scene = obs_double::add_scene(collection, "Live");
		obs_double::add_item(scene, obs_double::add_source("Cam", OBS_SOURCE_VIDEO));
		obs_double::add_item(scene, obs_double::add_source("Mic"));
	}
	obs_double::set_current_collection("Day");
	set_guids("integration", "instance");
	fire_scene_changed();
	ASSERT_EQ(wait_for_registrations(1).size(), 1u);
	const uint32_t after_first = counter();

	for (const char *collection : {"Night", "Day", "Night"}) {
		SCOPED_TRACE(collection);
		obs_double::set_current_collection(collection);
		on_frontend_event(OBS_FRONTEND_EVENT_SCENE_COLLECTION_CHANGED, nullptr);
	}
	EXPECT_EQ(counter(), after_first);
	EXPECT_EQ(registrations_so_far().size(), 1u);
}

TEST_F(ParameterizedRegistrationTest, EachChangeSendsAllEightAgain)
{
	build_small_collection();
	set_guids("integration", "instance");
	fire_scene_changed();
	std::vector<json> sent = wait_for_registrations(1);
	ASSERT_EQ(sent.size(), 1u);

	obs_source_t *target = obs_double::add_scene("Main", "Added");
	struct step {
		const char *label;
		std::function<void()> change;
		obs_frontend_event event; // what OBS announces it with
		bool sends;
	};
	const step steps[] = {
		{"new scene", [] {}, OBS_FRONTEND_EVENT_SCENE_LIST_CHANGED, true},
		{"new video source",
		 [&] { obs_double::add_item(target, obs_double::add_source("New cam", OBS_SOURCE_VIDEO)); },
		 OBS_FRONTEND_EVENT_SCENE_LIST_CHANGED, true},
		{"new audio source", [&] { obs_double::add_item(target, obs_double::add_source("New mic")); },
		 OBS_FRONTEND_EVENT_SCENE_LIST_CHANGED, true},
		{"scene switch", [&] { obs_double::set_current_scene(target); }, OBS_FRONTEND_EVENT_SCENE_CHANGED,
		 false},
		{"scene removed", [] { obs_double::remove_scene("Main", "Intermission"); },
		 OBS_FRONTEND_EVENT_SCENE_LIST_CHANGED, true},
		{"collection added", [] { obs_double::add_collection("Third"); },
		 OBS_FRONTEND_EVENT_SCENE_COLLECTION_LIST_CHANGED, true},
		{"collection switched", [] { obs_double::set_current_collection("Backup"); },
		 OBS_FRONTEND_EVENT_SCENE_COLLECTION_CHANGED, true},
	};

	std::size_t expected = 1;
	for (const step &s : steps) {
		SCOPED_TRACE(s.label);
		s.change();
		on_frontend_event(s.event, nullptr);
		if (s.sends)
			++expected;
		sent = registrations_so_far();
		ASSERT_EQ(sent.size(), expected);
		const json &last = sent.back();
		names ids;
		for (const auto &descriptor : last.at("payload").at("actions"))
			ids.push_back(descriptor.at("actionId"));
		EXPECT_EQ(ids, parameterized_ids);
		EXPECT_EQ(without_msg_id(last).dump(), last_parameterized_actions);
	}

	// Where each change showed: the second pass (new scene) against the
	// third (video source) and fourth (audio source).
	const json &added = sent[1].at("payload").at("actions");
	const json &video = sent[2].at("payload").at("actions");
	const json &audio = sent[3].at("payload").at("actions");
	for (std::size_t i = 2; i < 5; ++i) {
		EXPECT_EQ(inner_values(video[i]).at(0), (names{"New cam"}));
		EXPECT_EQ(audio[i], video[i]);
	}
	for (std::size_t i = 5; i < 8; ++i) {
		EXPECT_EQ(video[i], added[i]);
		EXPECT_EQ(inner_values(audio[i]).at(0), (names{"New mic"}));
	}
	EXPECT_EQ(video[0], added[0]);
	EXPECT_EQ(video[1], added[1]);

	// The last two: a new collection in the list, then Backup's scenes.
	EXPECT_EQ(values_of(sent[5].at("payload").at("actions")[0].at("parameters")[0]),
		  (names{"Main", "Backup", "Third"}));
	EXPECT_EQ(values_of(sent[6].at("payload").at("actions")[1].at("parameters")[0]), (names{"Spare scene"}));
}

// OBS reads every collection file to list the collections, on its UI
// thread: the list is asked for only at the first refresh and when OBS
// announces a change of it. Each row: what changes in OBS, how OBS tells
// the module, how often the module then asks for the list, and the
// collection list the companion holds afterwards.
TEST_F(ParameterizedRegistrationTest, CollectionListIsReadOnlyWhenItCanHaveChanged)
{
	build_small_collection();
	set_guids("integration", "instance");
	const std::optional<obs_frontend_event> save; // the save callback
	struct step {
		const char *label;
		std::function<void()> change;
		std::optional<obs_frontend_event> event;
		std::size_t list_reads;
		names collections;
		bool sends;
	};
	const step steps[] = {
		{"first refresh after load", [] {}, OBS_FRONTEND_EVENT_SCENE_CHANGED, 1, {"Main", "Backup"}, true},
		{"scene switch",
		 [] { obs_double::set_current_scene(obs_double::add_scene("Main", "Late")); },
		 OBS_FRONTEND_EVENT_SCENE_CHANGED,
		 0,
		 {"Main", "Backup"},
		 true},
		{"scene list changed",
		 [] { obs_double::remove_scene("Main", "Late"); },
		 OBS_FRONTEND_EVENT_SCENE_LIST_CHANGED,
		 0,
		 {"Main", "Backup"},
		 true},
		{"save", [] {}, save, 0, {"Main", "Backup"}, false},
		{"list announced, unchanged",
		 [] {},
		 OBS_FRONTEND_EVENT_SCENE_COLLECTION_LIST_CHANGED,
		 1,
		 {"Main", "Backup"},
		 false},
		{"new collection",
		 [] { obs_double::add_collection("Third"); },
		 OBS_FRONTEND_EVENT_SCENE_COLLECTION_LIST_CHANGED,
		 1,
		 {"Main", "Backup", "Third"},
		 true},
		{"another collection renamed",
		 [] { obs_double::rename_collection("Backup", "Spare"); },
		 OBS_FRONTEND_EVENT_SCENE_COLLECTION_RENAMED,
		 1,
		 {"Main", "Third", "Spare"},
		 true},
		{"current collection renamed",
		 [] { obs_double::rename_collection("Main", "Show"); },
		 OBS_FRONTEND_EVENT_SCENE_COLLECTION_RENAMED,
		 1,
		 {"Third", "Spare", "Show"},
		 true},
		{"collection removed",
		 [] { obs_double::remove_collection("Third"); },
		 OBS_FRONTEND_EVENT_SCENE_COLLECTION_LIST_CHANGED,
		 1,
		 {"Spare", "Show"},
		 true},
		{"collection switched",
		 [] { obs_double::set_current_collection("Spare"); },
		 OBS_FRONTEND_EVENT_SCENE_COLLECTION_CHANGED,
		 1,
		 {"Spare", "Show"},
		 true},
		{"save after the switch", [] {}, save, 0, {"Spare", "Show"}, false},
		{"scene list of the new one",
		 [] { obs_double::add_scene("Spare", "Fresh"); },
		 OBS_FRONTEND_EVENT_SCENE_LIST_CHANGED,
		 0,
		 {"Spare", "Show"},
		 true},
	};

	std::size_t registrations = 0;
	for (const step &s : steps) {
		SCOPED_TRACE(s.label);
		s.change();
		obs_double::clear_calls();
		if (s.event)
			on_frontend_event(*s.event, nullptr);
		else
			on_frontend_save(nullptr, true, nullptr);
		EXPECT_EQ(obs_double::count_calls("obs_frontend_get_scene_collections"), s.list_reads);
		if (s.sends)
			++registrations;
		const std::vector<json> sent = registrations_so_far();
		ASSERT_EQ(sent.size(), registrations);
		const json &collection_list = sent.back().at("payload").at("actions").at(0).at("parameters").at(0);
		EXPECT_EQ(values_of(collection_list), s.collections);
	}
	// The current collection's scenes followed its rename and the switch.
	EXPECT_EQ(scene_cache.find("Main"), nullptr);
	ASSERT_NE(scene_cache.find("Show"), nullptr);
	EXPECT_EQ(scene_cache.find("Show")->size(), 3u);
	ASSERT_NE(scene_cache.find("Spare"), nullptr);
	EXPECT_EQ(scene_cache.find("Spare")->count("Fresh"), 1u);
}

TEST_F(ParameterizedRegistrationTest, NoCurrentCollectionGivesEmptyParameterArrays)
{
	build_small_collection();
	fire_scene_changed();
	ASSERT_EQ(wait_for_registrations(1).size(), 1u);

	// The hooks would not get here (the refresh fails), but a pass on its
	// own still sends what the builders give.
	obs_double::set_current_collection(nullptr);
	register_parameterized_actions();
	const std::vector<json> sent = wait_for_registrations(2);
	ASSERT_EQ(sent.size(), 2u);
	const json &actions = sent[1].at("payload").at("actions");
	ASSERT_EQ(actions.size(), 8u);
	EXPECT_EQ(values_of(actions[0].at("parameters").at(0)), (names{"Main", "Backup"}));
	for (std::size_t i = 1; i < 8; ++i)
		EXPECT_EQ(actions[i].at("parameters"), json::array()) << i;
	EXPECT_EQ(sent[1].at("payload").at("instance"), json({{"instanceGuid", ""}, {"integrationGuid", ""}}));
}

// Gates: exiting set, or the connection gone.
class ParameterizedRegistrationGateTest : public ParameterizedRegistrationTest,
					  public ::testing::WithParamInterface<bool> {};

TEST_P(ParameterizedRegistrationGateTest, BuildsNothingAndKeepsTheStoredText)
{
	const bool gate_is_exiting = GetParam();
	build_small_collection();
	fire_scene_changed();
	ASSERT_EQ(wait_for_registrations(1).size(), 1u);
	const std::string stored = last_parameterized_actions;
	ASSERT_FALSE(stored.empty());

	if (gate_is_exiting) {
		exiting.store(true);
	} else {
		ASSERT_TRUE(companion.drop());
		ASSERT_TRUE(harness::wait_until([] { return !is_connected(); }, budget::step));
	}

	// Changes a pass would pick up, and a current collection that any
	// builder would add to the cache.
	obs_double::add_collection("Fresh");
	obs_double::set_current_collection("Fresh");
	const names order = scene_cache.order;
	const uint32_t before = counter();
	obs_double::clear_calls();

	register_parameterized_actions();

	EXPECT_TRUE(obs_double::calls().empty()) << ::testing::PrintToString(obs_double::calls());
	EXPECT_EQ(scene_cache.order, order);
	EXPECT_EQ(last_parameterized_actions, stored);
	EXPECT_EQ(counter(), before);

	if (gate_is_exiting) {
		// The flag alone held it back.
		exiting.store(false);
		register_parameterized_actions();
		EXPECT_NE(last_parameterized_actions, stored);
		EXPECT_EQ(wait_for_registrations(2).size(), 2u);
	}
}

std::string gate_name(const ::testing::TestParamInfo<bool> &param)
{
	return param.param ? "Exiting" : "Disconnected";
}

INSTANTIATE_TEST_SUITE_P(Gates, ParameterizedRegistrationGateTest, ::testing::Values(true, false), gate_name);

// The whole road: plain registration at post-load with the activation
// still unanswered, the first event registers the eight with empty GUIDs,
// and the late reply has them registered again with its GUIDs, with no
// event from OBS: a pass handed to OBS's UI thread. A reply in time adds
// nothing. OBS may run that pass inside one of the module's hooks (it runs
// queued UI work while it changes its scenes); the pass then waits for the
// hook to end instead of taking status_mutex, which a scene event holds.
struct late_reply_case {
	const char *name;
	bool reply_late;
	// Where OBS runs the queued pass: at the top of its event loop (no
	// call), or inside this event when the module makes this OBS call.
	const char *inside_call;
	obs_frontend_event inside_event;
};

void PrintTo(const late_reply_case &c, std::ostream *out)
{
	*out << c.name;
}

class ParameterizedRegistrationLateActivationTest : public registration_fixture,
						    public ::testing::WithParamInterface<late_reply_case> {
protected:
	void SetUp() override { obs_double::reset(); }
};

TEST_P(ParameterizedRegistrationLateActivationTest, TheEightFollowTheGuidsWithoutAnEvent)
{
	const late_reply_case &c = GetParam();
	const json stand_in_guids = {{"instanceGuid", companion_double::default_instance_guid},
				     {"integrationGuid", companion_double::default_integration_guid}};
	const json empty_guids = {{"instanceGuid", ""}, {"integrationGuid", ""}};
	build_small_collection();
	obs_double::set_ui_thread(std::this_thread::get_id());
	module_rig::listen(companion, c.reply_late ? companion_double::answer_late(budget::after_a_wait)
						   : companion_double::answer_at_once());
	ASSERT_TRUE(module_rig::load(companion));
	obs_module_post_load();
	ASSERT_EQ(copy_guids().integration.empty(), c.reply_late);

	fire_scene_changed();
	auto sent = companion.wait_for_matching(is_parameterized_registration, 1, budget::step);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0].json().at("payload").at("instance"), c.reply_late ? empty_guids : stand_in_guids);

	ASSERT_TRUE(harness::wait_until([] { return !copy_guids().integration.empty(); }, budget::step));
	if (!c.reply_late) {
		EXPECT_EQ(obs_double::ui_jobs_pending(), 0u);
	} else {
		ASSERT_TRUE(obs_double::wait_for_ui_jobs(1, budget::step));
		if (!c.inside_call) {
			EXPECT_EQ(obs_double::pump_ui(), 1u);
		} else {
			obs_double::on_next_call(c.inside_call, [] { obs_double::pump_ui(); });
			hooks_rig::within_deadline([&c] { on_frontend_event(c.inside_event, nullptr); },
						   "an event whose OBS call runs the queued pass");
			EXPECT_EQ(obs_double::ui_jobs_pending(), 0u);
		}
	}

	// Exactly one more registration when the reply was late: the same
	// lists with the reply's GUIDs; a save finds nothing new to send.
	on_frontend_save(nullptr, true, nullptr);
	const std::vector<json> all = registrations_so_far();
	ASSERT_EQ(all.size(), c.reply_late ? 2u : 1u);
	EXPECT_EQ(all.back().at("payload").at("instance"), stand_in_guids);
	EXPECT_EQ(all.back().at("payload").at("actions"), all.front().at("payload").at("actions"));
	EXPECT_EQ(obs_double::pump_ui(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Replies, ParameterizedRegistrationLateActivationTest,
			 ::testing::Values(late_reply_case{"in_time", false, nullptr, {}},
					   late_reply_case{"late", true, nullptr, {}},
					   late_reply_case{"late_run_inside_a_scene_event", true,
							   "obs_frontend_get_scenes",
							   OBS_FRONTEND_EVENT_SCENE_LIST_CHANGED},
					   late_reply_case{"late_run_inside_another_event", true,
							   "obs_frontend_preview_program_mode_active",
							   OBS_FRONTEND_EVENT_FINISHED_LOADING}),
			 [](const ::testing::TestParamInfo<late_reply_case> &param) { return param.param.name; });

} // namespace
