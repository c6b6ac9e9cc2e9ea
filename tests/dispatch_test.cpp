// Incoming messages: what is carried out, what is dropped, and the
// activation reply. The end-to-end cases go through the companion stand-in;
// the rest feed handle_message_text directly with the GUIDs set by hand.

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "actions/vocabulary.hpp"
#include "companion/message_handler.hpp"
#include "companion_double/companion_double.hpp"
#include "module_state.hpp"
#include "obs_double/obs_double.hpp"
#include "support/harness.hpp"
#include "support/module_rig.hpp"

namespace {

namespace cd = companion_double;
using json = nlohmann::json;
using obs_double::output_kind;
using namespace std::chrono_literals;

const char other_guid[] = "0a0b0c0d-0000-4000-8000-000000000000";

void store_guids(const std::string &integration, const std::string &instance)
{
	std::lock_guard<std::mutex> lock(connection_mutex);
	integration_guid = integration;
	instance_guid = instance;
}

// ---- The OBS state the end-to-end table acts on
// ------------------------------

struct world {
	obs_source_t *desktop[2] = {};
	obs_source_t *mic[3] = {};
	obs_source_t *scene_a = nullptr;
	obs_source_t *scene_b = nullptr;
	obs_source_t *cam = nullptr;
	obs_source_t *music = nullptr;
	obs_sceneitem_t *cam_item = nullptr;
};

world build_world()
{
	world w;
	w.scene_a = obs_double::add_scene("Main", "Scene A");
	w.scene_b = obs_double::add_scene("Main", "Scene B");
	obs_double::add_scene("Other", "Elsewhere");
	obs_double::set_current_collection("Main");
	obs_double::set_current_scene(w.scene_a);
	w.cam = obs_double::add_source("Cam", OBS_SOURCE_VIDEO);
	w.music = obs_double::add_source("Music");
	w.cam_item = obs_double::add_item(w.scene_a, w.cam);
	obs_double::add_item(w.scene_a, w.music);
	w.desktop[0] = obs_double::add_source("Desktop 1");
	w.desktop[1] = obs_double::add_source("Desktop 2");
	w.mic[0] = obs_double::add_source("Mic 1");
	w.mic[1] = obs_double::add_source("Mic 2");
	w.mic[2] = obs_double::add_source("Mic 3");
	for (uint32_t i = 0; i < 2; ++i)
		obs_double::set_output_channel(1 + i, w.desktop[i]);
	for (uint32_t i = 0; i < 3; ++i)
		obs_double::set_output_channel(3 + i, w.mic[i]);
	obs_double::options opts;
	opts.start_stop_changes_state = true;
	obs_double::set_options(opts);
	return w;
}

void set_all_muted(obs_source_t *const *sources, size_t n, bool muted)
{
	for (size_t i = 0; i < n; ++i)
		obs_double::set_muted(sources[i], muted);
}

bool all_muted(obs_source_t *const *sources, size_t n, bool muted)
{
	for (size_t i = 0; i < n; ++i) {
		if (obs_double::muted(sources[i]) != muted)
			return false;
	}
	return true;
}

// One invocation's effect: the state it starts from and what it must give.
struct effect {
	std::function<void(const world &)> arrange;
	std::function<bool(const world &)> done;
};

// A toggle starts from both states, so that neither a start, a stop, a
// show, a hide, a mute nor an unmute passes for one; those start from both
// too, so that a toggle does not pass for them.
struct action_row {
	const char *id;
	const char *display_key;
	json parameters;
	std::vector<effect> effects;
};

effect output_effect(output_kind kind, bool before, bool after)
{
	return {[kind, before](const world &) { obs_double::set_active(kind, before); },
		[kind, after](const world &) { return obs_double::active(kind) == after; }};
}

// A start or a stop, also from the state it leads to.
action_row output_row(const char *id, const char *key, output_kind kind, bool before, bool after)
{
	return {id, key, json::object(), {output_effect(kind, before, after), output_effect(kind, after, after)}};
}

action_row output_toggle_row(const char *id, const char *key, output_kind kind)
{
	return {id, key, json::object(), {output_effect(kind, false, true), output_effect(kind, true, false)}};
}

// Desktop (2 sources) or microphone (3 sources): mute, unmute, or a toggle
// that starts from the first source muted and the others not.
action_row channel_row(const char *id, const char *key, bool desktop, int mode)
{
	auto group = [desktop](const world &w) { return desktop ? w.desktop : w.mic; };
	const size_t n = desktop ? 2 : 3;
	return {id,
		key,
		json::object(),
		{{[group, n, mode](const world &w) {
			  set_all_muted(group(w), n, mode == 1);
			  if (mode == 2)
				  obs_double::set_muted(group(w)[0], true);
		  },
		  [group, n, mode](const world &w) {
			  if (mode != 2)
				  return all_muted(group(w), n, mode == 0);
			  return !obs_double::muted(group(w)[0]) && all_muted(group(w) + 1, n - 1, true);
		  }}}};
}

std::vector<action_row> action_rows()
{
	const json cam = {{"scene_name", "Scene A"}, {"source_name", "Cam"}};
	const json music = {{"scene_name", "Scene A"}, {"mixer_name", "Music"}};
	auto show_cam = [](bool visible) {
		return [visible](const world &w) { obs_sceneitem_set_visible(w.cam_item, visible); };
	};
	auto cam_shown = [](bool visible) {
		return [visible](const world &w) { return obs_double::visible(w.cam_item) == visible; };
	};
	auto mute_music = [](bool muted) { return [muted](const world &w) { obs_double::set_muted(w.music, muted); }; };
	auto music_muted = [](bool muted) {
		return [muted](const world &w) { return obs_double::muted(w.music) == muted; };
	};
	const auto S = output_kind::streaming;
	const auto R = output_kind::recording;
	const auto B = output_kind::replay_buffer;
	return {
		output_row("obs_stream_start", "APPLET_OBS_START_STREAM", S, false, true),
		output_row("obs_stream_stop", "APPLET_OBS_STOP_STREAM", S, true, false),
		output_toggle_row("obs_stream_toggle", "APPLET_OBS_TOGGLE_STREAM", S),
		output_row("obs_recording_start", "APPLET_OBS_START_RECORDING", R, false, true),
		output_row("obs_recording_stop", "APPLET_OBS_STOP_RECORDING", R, true, false),
		output_toggle_row("obs_recording_toggle", "APPLET_OBS_TOGGLE_RECORDING", R),
		output_row("obs_buffer_start", "APPLET_OBS_START_BUFFER", B, false, true),
		output_row("obs_buffer_stop", "APPLET_OBS_STOP_BUFFER", B, true, false),
		output_toggle_row("obs_buffer_toggle", "APPLET_OBS_TOGGLE_BUFFER", B),
		{"obs_buffer_save",
		 "APPLET_OBS_SAVE_BUFFER",
		 json::object(),
		 {{[](const world &) {},
		   [](const world &) {
			   // Before the sync, only the action saves.
			   return obs_double::count_calls("obs_frontend_replay_buffer_save") >= 1;
		   }}}},
		channel_row("obs_desktop_mute", "APPLET_OBS_DESKTOP_MUTE", true, 0),
		channel_row("obs_desktop_unmute", "APPLET_OBS_DESKTOP_UNMUTE", true, 1),
		channel_row("obs_desktop_mute_toggle", "APPLET_OBS_DESKTOP_MUTE_TOGGLE", true, 2),
		channel_row("obs_mic_mute", "APPLET_OBS_MIC_MUTE", false, 0),
		channel_row("obs_mic_unmute", "APPLET_OBS_MIC_UNMUTE", false, 1),
		channel_row("obs_mic_mute_toggle", "APPLET_OBS_MIC_MUTE_TOGGLE", false, 2),
		{"obs_collection_activate",
		 "APPLET_OBS_COLLECTION_ACTIVATE",
		 {{"collection_name", "Other"}},
		 {{[](const world &) {},
		   [](const world &) {
			   return obs_double::current_collection() == std::optional<std::string>("Other");
		   }}}},
		{"obs_scene_activate",
		 "APPLET_OBS_SCENE_ACTIVATE",
		 {{"scene_name", "Scene B"}},
		 {{[](const world &w) { obs_double::set_current_scene(w.scene_a); },
		   [](const world &w) { return obs_double::current_scene() == w.scene_b; }}}},
		{"obs_source_activate",
		 "APPLET_OBS_SOURCE_ACTIVATE",
		 cam,
		 {{show_cam(false), cam_shown(true)}, {show_cam(true), cam_shown(true)}}},
		{"obs_source_deactivate",
		 "APPLET_OBS_SOURCE_DEACTIVATE",
		 cam,
		 {{show_cam(true), cam_shown(false)}, {show_cam(false), cam_shown(false)}}},
		{"obs_source_toggle",
		 "APPLET_OBS_SOURCE_TOGGLE",
		 cam,
		 {{show_cam(true), cam_shown(false)}, {show_cam(false), cam_shown(true)}}},
		{"obs_mixer_mute",
		 "APPLET_OBS_MIXER_MUTE",
		 music,
		 {{mute_music(false), music_muted(true)}, {mute_music(true), music_muted(true)}}},
		{"obs_mixer_unmute",
		 "APPLET_OBS_MIXER_UNMUTE",
		 music,
		 {{mute_music(true), music_muted(false)}, {mute_music(false), music_muted(false)}}},
		{"obs_mixer_mute_toggle",
		 "APPLET_OBS_MIXER_MUTE_TOGGLE",
		 music,
		 {{mute_music(false), music_muted(true)}, {mute_music(true), music_muted(false)}}},
	};
}

class DispatchEndToEnd : public ::testing::Test {
protected:
	void SetUp() override { obs_double::reset(); }
	void TearDown() override
	{
		session.reset();
		obs_double::reset();
	}

	void start(cd::activation_answer answer = cd::answer_at_once())
	{
		session.emplace(std::move(answer));
		ASSERT_TRUE(session->up);
	}

	std::optional<module_rig::module_session> session;
};

// The wire vocabulary, its order, and each action's effect on OBS.
TEST_F(DispatchEndToEnd, EveryActionRunsOnlyWhenAddressedToTheStoredGuid)
{
	const world w = build_world();
	start();
	const auto rows = action_rows();
	ASSERT_EQ(rows.size(), action_table.size());

	for (size_t i = 0; i < rows.size(); ++i) {
		const action_row &row = rows[i];
		SCOPED_TRACE(row.id);
		EXPECT_EQ(action_table[i].id, row.id);
		EXPECT_EQ(action_table[i].display_key, row.display_key);

		obs_double::set_current_collection("Main");
		row.effects.front().arrange(w);
		obs_double::clear_calls();
		const size_t frames = session->companion.frames().size();

		for (const std::string &guid :
		     {std::string(other_guid), std::string(""), module_rig::stored_guid() + " "}) {
			ASSERT_TRUE(
				session->companion.send_text(cd::invocation_broadcast(guid, row.id, row.parameters)));
		}
		ASSERT_TRUE(session->sync());
		// Only the synchronising save ran.
		EXPECT_EQ(obs_double::calls(), std::vector<std::string>{"obs_frontend_replay_buffer_save()"});

		for (size_t e = 0; e < row.effects.size(); ++e) {
			SCOPED_TRACE(testing::Message() << "effect " << e);
			obs_double::set_current_collection("Main");
			row.effects[e].arrange(w);
			obs_double::clear_calls();
			ASSERT_TRUE(session->companion.send_text(
				cd::invocation_broadcast(module_rig::stored_guid(), row.id, row.parameters)));
			EXPECT_TRUE(harness::wait_until([&] { return row.effects[e].done(w); }, budget::step));
			// Once the invocation has surely run: an effect that
			// keeps the state holds from the start.
			ASSERT_TRUE(session->sync());
			EXPECT_TRUE(row.effects[e].done(w));
			module_rig::expect_obs_clean();
		}
		// Nothing is ever answered.
		EXPECT_EQ(session->companion.frames().size(), frames);
	}
}

TEST_F(DispatchEndToEnd, NothingRunsBeforeActivation)
{
	build_world();
	start(cd::answer_never());
	obs_double::clear_calls();

	for (const auto &row : action_rows()) {
		for (const std::string &guid : {module_rig::stored_guid(), std::string()})
			ASSERT_TRUE(
				session->companion.send_text(cd::invocation_broadcast(guid, row.id, row.parameters)));
	}
	// A late activation reply is still taken; from then on the GUID
	// counts.
	ASSERT_TRUE(session->companion.send_text(cd::activation_reply_text(cd::answer_at_once())));
	ASSERT_TRUE(session->sync());
	EXPECT_EQ(obs_double::calls(), std::vector<std::string>{"obs_frontend_replay_buffer_save()"});
	module_rig::expect_obs_clean();
}

// A valid invocation of obs_stream_start, which would log calls if it ran.
json stream_start()
{
	return json::parse(cd::invocation_broadcast(module_rig::stored_guid(), "obs_stream_start"));
}

std::string with(const std::function<void(json &)> &change)
{
	json message = stream_start();
	change(message);
	return message.dump();
}

std::string with_payload(const char *key, json value)
{
	return with([&](json &m) { m["payload"][key] = value; });
}

std::string with_result(json result)
{
	return with([&](json &m) { m["result"] = result; });
}

TEST_F(DispatchEndToEnd, BadInputIsDroppedAndTheNextMessageStillWorks)
{
	build_world();
	start();
	const std::string valid = stream_start().dump();

	struct bad_case {
		const char *what;
		std::string text;
		int opcode = cd::text_opcode;
	};
	const std::vector<bad_case> cases = {
		{"empty payload", ""},
		{"empty binary payload", "", cd::binary_opcode},
		{"text cut short", valid.substr(0, valid.size() / 2)},
		{"cut short, binary", valid.substr(0, valid.size() - 1), cd::binary_opcode},
		{"an array", "[" + valid + "]"},
		{"null", "null"},
		{"a string", "\"obs_stream_start\""},
		{"trailing garbage", valid + " x"},
		{"two values", valid + valid},
		{"a comment", valid + "/* c */"},
		{"result with another code", with_result({{"code", "FAILURE"}})},
		{"result code in lower case", with_result({{"code", "success"}})},
		{"result code not a string", with_result({{"code", 0}})},
		{"result without code", with_result(json::object())},
		{"result a string", with_result("SUCCESS")},
		{"result an array", with_result(json::array({"SUCCESS"}))},
		{"verb missing", with([](json &m) { m.erase("verb"); })},
		{"verb a number", with([](json &m) { m["verb"] = 1; })},
		{"verb in lower case", with([](json &m) { m["verb"] = "broadcast"; })},
		{"path missing", with([](json &m) { m.erase("path"); })},
		{"path null", with([](json &m) { m["path"] = nullptr; })},
		{"path of the activation", with([](json &m) { m["path"] = cd::activate_path; })},
		{"verb SET on the invoke path", with([](json &m) { m["verb"] = "SET"; })},
		{"payload a string", with([](json &m) { m["payload"] = "x"; })},
		{"payload an array", with([](json &m) { m["payload"] = json::array(); })},
		{"payload missing", with([](json &m) { m.erase("payload"); })},
		{"parameters missing", with([](json &m) { m["payload"].erase("parameters"); })},
		{"parameters null", with_payload("parameters", nullptr)},
		{"parameters an array", with_payload("parameters", json::array())},
		{"parameter a number", with_payload("parameters", {{"a", 1}})},
		{"parameter null", with_payload("parameters", {{"a", nullptr}})},
		{"parameter an object", with_payload("parameters", {{"a", json::object()}})},
		{"actionId missing", with([](json &m) { m["payload"].erase("actionId"); })},
		{"actionId a number", with_payload("actionId", 1)},
		{"actionId in capitals", with_payload("actionId", "OBS_STREAM_START")},
		{"actionId with a trailing blank", with_payload("actionId", "obs_stream_start ")},
		{"actionId with a trailing NUL", with_payload("actionId", std::string("obs_stream_start\0", 17))},
		{"display key as actionId", with_payload("actionId", "APPLET_OBS_START_STREAM")},
		{"integrationGuid missing", with([](json &m) { m["payload"].erase("integrationGuid"); })},
		{"integrationGuid a number", with_payload("integrationGuid", 7)},
		{"other GUID with bad parameters", with([](json &m) {
			 m["payload"]["integrationGuid"] = other_guid;
			 m["payload"]["parameters"] = 3;
		 })},
		{"integrationGuid in capitals",
		 with_payload("integrationGuid", "6F1C2A9E-3B7D-4E58-9A41-0C2D8E7F5B13")},
	};

	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		obs_double::set_active(output_kind::streaming, false);
		obs_double::clear_calls();
		const size_t frames = session->companion.frames().size();
		ASSERT_TRUE(session->companion.send(c.text, c.opcode));
		ASSERT_TRUE(session->sync());
		EXPECT_EQ(obs_double::calls(), std::vector<std::string>{"obs_frontend_replay_buffer_save()"});
		EXPECT_FALSE(obs_double::active(output_kind::streaming));
		EXPECT_EQ(session->companion.frames().size(), frames);
		EXPECT_TRUE(session->companion.connected());
	}
	module_rig::expect_obs_clean();
}

TEST_F(DispatchEndToEnd, AcceptedFormsAreCarriedOut)
{
	build_world();
	start();
	const std::string valid = stream_start().dump();
	const std::vector<std::pair<std::string, int>> cases = {
		{valid, cd::text_opcode},
		{valid, cd::binary_opcode},
		{with_result(nullptr), cd::text_opcode},
		{with_result({{"code", "SUCCESS"}}), cd::text_opcode},
		{with_result({{"code", "SUCCESS"}, {"extra", 1}}), cd::binary_opcode},
		{"  \n" + valid + "\r\n\t ", cd::text_opcode},
	};
	for (const auto &[text, opcode] : cases) {
		SCOPED_TRACE(text + " opcode " + std::to_string(opcode));
		obs_double::set_active(output_kind::streaming, false);
		obs_double::clear_calls();
		ASSERT_TRUE(session->companion.send(text, opcode));
		EXPECT_TRUE(
			harness::wait_until([] { return obs_double::active(output_kind::streaming); }, budget::step));
		EXPECT_EQ(obs_double::calls(), (std::vector<std::string>{"obs_frontend_streaming_active()",
									 "obs_frontend_streaming_start()"}));
	}
	module_rig::expect_obs_clean();
}

TEST_F(DispatchEndToEnd, BinaryActivationReplyIsStoredLikeText)
{
	cd::activation_answer answer = cd::answer_at_once();
	answer.opcode = cd::binary_opcode;
	start(answer);
	ASSERT_TRUE(harness::wait_until([] { return !copy_guids().instance.empty(); }, budget::step));
	const guid_pair guids = copy_guids();
	EXPECT_EQ(guids.integration, cd::default_integration_guid);
	EXPECT_EQ(guids.instance, cd::default_instance_guid);
}

// ---- The activation reply, fed directly
// ---------------------------------------

// Handles the text while another thread waits on activation_cv, and tells
// whether that waiter was woken.
bool wakes_waiter(const std::string &text)
{
	bool waiting = false;
	std::cv_status status = std::cv_status::timeout;
	std::thread waiter([&] {
		std::unique_lock<std::mutex> lock(activation_mutex);
		waiting = true;
		status = activation_cv.wait_for(lock, 1s);
	});
	// The waiter holds the mutex until it waits, so once the flag reads
	// true under the mutex the waiter is inside wait_for.
	EXPECT_TRUE(harness::wait_until(
		[&] {
			std::lock_guard<std::mutex> lock(activation_mutex);
			return waiting;
		},
		budget::step));
	handle_message_text(text);
	waiter.join();
	return status == std::cv_status::no_timeout;
}

std::string activation_reply(json payload, std::optional<json> result = {})
{
	json reply = {{"path", cd::activate_path}, {"verb", "SET"}};
	if (!payload.is_discarded())
		reply["payload"] = payload;
	if (result)
		reply["result"] = *result;
	return reply.dump();
}

json guids_payload(const std::string &integration, const std::string &instance)
{
	return {{"integrationGuid", integration}, {"instanceGuid", instance}};
}

TEST(DispatchActivation, StoresOnlyTheFirstCompletePairAndWakesOnlyWhenRead)
{
	obs_double::reset();
	const json no_payload = json(json::value_t::discarded);
	struct reply_case {
		const char *what;
		std::string text;
		bool wakes;
		guid_pair stored_after;
	};
	const std::vector<reply_case> cases = {
		{"instance GUID empty", activation_reply(guids_payload("I", "")), true, {"", ""}},
		{"integration GUID empty", activation_reply(guids_payload("", "N")), true, {"", ""}},
		{"no payload", activation_reply(no_payload), false, {"", ""}},
		{"null payload", activation_reply(nullptr), false, {"", ""}},
		{"payload without instanceGuid", activation_reply({{"integrationGuid", "I"}}), false, {"", ""}},
		{"instanceGuid a number",
		 activation_reply({{"integrationGuid", "I"}, {"instanceGuid", 1}}),
		 false,
		 {"", ""}},
		{"failed result",
		 activation_reply(guids_payload("I", "N"), json{{"code", "FAILURE"}}),
		 false,
		 {"", ""}},
		{"BROADCAST on the activation path",
		 json({{"path", cd::activate_path}, {"payload", guids_payload("I", "N")}, {"verb", "BROADCAST"}})
			 .dump(),
		 false,
		 {"", ""}},
		{"first complete pair",
		 activation_reply(guids_payload("I1", "N1"), json{{"code", "SUCCESS"}}),
		 true,
		 {"I1", "N1"}},
		{"second complete pair", activation_reply(guids_payload("I2", "N2")), true, {"I1", "N1"}},
		{"second pair, half empty", activation_reply(guids_payload("", "N3")), true, {"I1", "N1"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(wakes_waiter(c.text), c.wakes);
		const guid_pair stored = copy_guids();
		EXPECT_EQ(stored.integration, c.stored_after.integration);
		EXPECT_EQ(stored.instance, c.stored_after.instance);
	}
	EXPECT_TRUE(obs_double::calls().empty());
}

// ---- Parameters and the gates, fed directly
// -----------------------------------

class DispatchDirect : public ::testing::Test {
protected:
	void SetUp() override
	{
		obs_double::reset();
		obs_double::add_scene("Main", "Scene A");
		obs_double::add_scene("Other", "Scene B");
		obs_double::set_current_collection("Main");
		obs_double::clear_calls();
	}
	void TearDown() override
	{
		module_rig::expect_obs_clean();
		exiting = false;
		obs_double::reset();
	}

	static std::vector<std::string> run(const std::string &guid, const std::string &action_id,
					    const json &parameters)
	{
		obs_double::clear_calls();
		handle_message_text(cd::invocation_broadcast(guid, action_id, parameters));
		return obs_double::calls();
	}
};

TEST_F(DispatchDirect, HandlerRunsOnlyWithExactlyItsParameters)
{
	store_guids("G", "N");
	const std::vector<std::string> none;
	for (size_t i = 0; i < plain_action_count; ++i) {
		const std::string id(action_table[i].id);
		SCOPED_TRACE(id);
		EXPECT_EQ(run("G", id, {{"x", "y"}}), none);
		EXPECT_EQ(run("G", id, {{"", ""}}), none);
	}
	struct count_case {
		const char *id;
		json parameters;
	};
	const std::vector<count_case> refused = {
		{"obs_collection_activate", json::object()},
		{"obs_collection_activate", {{"collection_name", "Other"}, {"x", "y"}}},
		{"obs_collection_activate", {{"name", "Other"}}},
		{"obs_collection_activate", {{"Collection_Name", "Other"}}},
		{"obs_scene_activate", {{"Scene_Name", "Scene A"}}},
		{"obs_scene_activate", {{"scene_name", "Scene A"}, {"source_name", "Cam"}}},
		{"obs_source_toggle", {{"scene_name", "Scene A"}, {"source_name", "Cam"}, {"z", ""}}},
		{"obs_source_activate", {{"scene_name", "Scene A"}}},
		{"obs_mixer_mute", {{"scene_name", "Scene A"}, {"source_name", "Cam"}}},
		{"obs_source_deactivate", {{"scene_name", "Scene A"}, {"mixer_name", "Cam"}}},
	};
	for (const auto &c : refused) {
		SCOPED_TRACE(std::string(c.id) + " " + c.parameters.dump());
		EXPECT_EQ(run("G", c.id, c.parameters), none);
	}

	// The one value reaches OBS unchanged, blanks and all.
	EXPECT_EQ(run("G", "obs_collection_activate", {{"collection_name", " Other \xC3\xA9"}}),
		  (std::vector<std::string>{"obs_queue_task(ui,false)",
					    "obs_frontend_set_current_scene_collection( Other "
					    "\xC3\xA9)"}));
	EXPECT_EQ(run("G", "obs_stream_start", json::object()),
		  (std::vector<std::string>{"obs_frontend_streaming_active()", "obs_frontend_streaming_start()"}));
}

TEST_F(DispatchDirect, ParameterValuesThatAreNotStringsAreNeverText)
{
	// Scenes named as the values would read if they were turned into
	// text.
	for (const char *name : {"5", "true", "null", "[\"5\"]"})
		obs_double::add_scene("Main", name);
	store_guids("G", "N");
	const std::vector<std::string> none;
	for (const json &value : {json(5), json(true), json(nullptr), json::array({"5"})}) {
		SCOPED_TRACE(value.dump());
		EXPECT_EQ(run("G", "obs_scene_activate", {{"scene_name", value}}), none);
	}
	// As a string the same name is found.
	const auto calls = run("G", "obs_scene_activate", {{"scene_name", "5"}});
	EXPECT_NE(std::find(calls.begin(), calls.end(), "obs_frontend_set_current_scene(5)"), calls.end());
}

TEST_F(DispatchDirect, NothingRunsWithoutAStoredGuidOrOnceExitHasBegun)
{
	// No GUID stored: not even an invocation addressed to "" runs.
	EXPECT_TRUE(run("", "obs_stream_start", json::object()).empty());
	EXPECT_TRUE(run("", "obs_collection_activate", {{"collection_name", "Other"}}).empty());

	store_guids("G", "N");
	EXPECT_TRUE(run("", "obs_stream_start", json::object()).empty());
	EXPECT_FALSE(run("G", "obs_stream_start", json::object()).empty());

	exiting = true;
	EXPECT_TRUE(run("G", "obs_stream_start", json::object()).empty());
	EXPECT_TRUE(run("G", "obs_scene_activate", {{"scene_name", "Scene A"}}).empty());
	exiting = false;
	EXPECT_FALSE(run("G", "obs_stream_start", json::object()).empty());
}

} // namespace
