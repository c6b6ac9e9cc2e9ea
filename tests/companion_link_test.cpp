// The client connection to the companion, the one-second waits, and the
// serialisation and numbering of every outgoing message.

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "companion/requests.hpp"
#include "support/module_rig.hpp"
#include "support/stop_checks.hpp"

namespace {

using namespace module_rig;
using harness::elapsed_ms;
using harness::wait_until;

long long ms_since(std::chrono::steady_clock::time_point start)
{
	return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

bool connection_built()
{
	const std::weak_ptr<void> never_set;
	std::lock_guard<std::mutex> lock(connection_mutex);
	return g_connection.owner_before(never_set) || never_set.owner_before(g_connection);
}

void expect_client_cleared()
{
	EXPECT_FALSE(is_connected());
	const guid_pair guids = copy_guids();
	EXPECT_EQ(guids.integration, "");
	EXPECT_EQ(guids.instance, "");
}

using CompanionLinkTest = link_fixture;

TEST_F(CompanionLinkTest, NothingListeningEndsTheWaitWithTheFailure)
{
	bool opened = true;
	const auto start_ms = elapsed_ms([&] { opened = start_client(); });
	EXPECT_FALSE(opened);
	EXPECT_LT(start_ms, 500);
	EXPECT_FALSE(is_connected());

	// The thread's loop ran dry long ago: the join is immediate.
	EXPECT_LT(elapsed_ms(stop_client), 300);
	EXPECT_LT(elapsed_ms(stop_client), 50);
	expect_client_cleared();
}

TEST_F(CompanionLinkTest, OpenEndsTheWaitAndStopClearsTheState)
{
	listen();
	bool opened = false;
	const auto start_ms = elapsed_ms([&] { opened = start_client(); });
	EXPECT_TRUE(opened);
	EXPECT_LT(start_ms, 900);
	EXPECT_EQ(companion.requested_subprotocols(), std::vector<std::string>{"json"});

	// Already connected: nothing starts and nothing waits.
	const auto again_ms = elapsed_ms([&] { opened = start_client(); });
	EXPECT_FALSE(opened);
	EXPECT_LT(again_ms, 100);
	EXPECT_EQ(companion.handshakes_seen(), 1u);

	ASSERT_TRUE(activate_integration());
	EXPECT_EQ(copy_guids().integration, cd::default_integration_guid);

	// No close handler runs: stop_client itself clears the state.
	EXPECT_LT(elapsed_ms(stop_client), 500);
	expect_client_cleared();
	EXPECT_LT(elapsed_ms(stop_client), 50);

	const uint32_t counter = next_message_id();
	EXPECT_FALSE(send_message({{"path", "/t"}, {"verb", "SET"}}));
	EXPECT_EQ(next_message_id(), counter);
}

// The wait's mutex is held while the connection opens, so the open is in
// before the wait begins; the wait must still end at once. (The open
// handler then waits for the mutex, so nothing more can happen meanwhile.)
TEST_F(CompanionLinkTest, OpenBeforeTheWaitBeganStillEndsIt)
{
	listen();
	std::unique_lock<std::mutex> hold(startup_wait_mutex);
	auto result = std::async(std::launch::async, [] {
		const bool opened = start_client();
		return std::make_pair(opened, std::chrono::steady_clock::now());
	});
	const bool open_seen = wait_until([] { return is_connected() && link_outcome_seen; }, budget::arrival);
	const auto released = std::chrono::steady_clock::now();
	hold.unlock();
	ASSERT_TRUE(open_seen);

	const auto [opened, returned] = result.get();
	EXPECT_TRUE(opened);
	EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(returned - released).count(), 500);
}

TEST_F(CompanionLinkTest, OpenAfterTheSecondStillConnects)
{
	companion.set_handshake_delay(budget::after_a_wait);
	listen();
	bool opened = true;
	const auto start_ms = elapsed_ms([&] { opened = start_client(); });
	EXPECT_FALSE(opened);
	EXPECT_GE(start_ms, 900);
	EXPECT_LE(start_ms, 1600);
	EXPECT_TRUE(wait_until(is_connected, budget::arrival));
}

TEST_F(CompanionLinkTest, SecondStartKeepsTheExistingThread)
{
	ASSERT_FALSE(start_client());
	listen();
	bool opened = true;
	// The existing thread's failure is already known: no wait.
	const auto start_ms = elapsed_ms([&] { opened = start_client(); });
	EXPECT_FALSE(opened);
	EXPECT_LT(start_ms, 500);
	// A second thread would have connected within the second.
	EXPECT_FALSE(companion.wait_for_handshake(1s));
	EXPECT_EQ(companion.handshakes_seen(), 0u);
	EXPECT_FALSE(is_connected());
}

TEST_F(CompanionLinkTest, StopRightAfterStartNeitherFailsNorHangs)
{
	listen();
	std::atomic<bool> start_returned{false};
	long long stop_ms = -1;
	std::thread obs_thread([&] {
		start_client();
		start_returned = true;
		stop_ms = elapsed_ms(stop_client);
	});
	// Cut start_client's wait short, as a spurious wake-up may, so that
	// the stop follows the thread's creation as closely as it can.
	while (!start_returned)
		startup_cv.notify_all();
	obs_thread.join();

	// Well below the join time-out: the thread was joined, not dropped.
	EXPECT_GE(stop_ms, 0);
	EXPECT_LT(stop_ms, 2500);
	const bool built = connection_built();
	RecordProperty("connection_built_before_stop", built ? "yes" : "no");
	expect_client_cleared();
	EXPECT_LT(elapsed_ms(stop_client), 50);
	if (!built) {
		EXPECT_EQ(companion.handshakes_seen(), 0u);
	}
}

// A reply that came before the request (so surely before the wait): its
// GUIDs are stored, and the wait ends at once.
TEST_F(CompanionLinkTest, ActivationReplyBeforeTheRequestEndsTheWaitAtOnce)
{
	listen(cd::answer_never());
	ASSERT_TRUE(start_client());
	ASSERT_TRUE(companion.send_text(cd::activation_reply_text(cd::answer_at_once())));
	ASSERT_TRUE(wait_until([] { return copy_guids().instance == cd::default_instance_guid; }, budget::arrival));
	bool activated = false;
	EXPECT_LT(elapsed_ms([&] { activated = activate_integration(); }), 500);
	EXPECT_TRUE(activated);
}

// activate_integration on its own: its result, its wait and the
// deactivation that follows it.
struct activation_case {
	const char *name;
	cd::activation_answer answer;
	bool reply_before_wait; // the reply is handled before the wait begins
	bool result;
	long long min_ms, max_ms;
	bool guids_stored;
};

void PrintTo(const activation_case &c, std::ostream *os)
{
	*os << c.name;
}

// A reply sent at once may be handled before the wait begins; a short
// delay makes it one that comes during the wait.
cd::activation_answer answer_soon()
{
	return cd::answer_late(budget::inside_a_wait);
}

cd::activation_answer answer_without_instance()
{
	cd::activation_answer answer = answer_soon();
	answer.instance_guid = "";
	return answer;
}

class CompanionLinkActivation : public link_fixture, public ::testing::WithParamInterface<activation_case> {};

TEST_P(CompanionLinkActivation, ResultWaitAndDeactivation)
{
	const activation_case &c = GetParam();
	listen(c.answer);
	ASSERT_TRUE(obs_module_load());
	ASSERT_TRUE(is_connected());

	std::unique_lock<std::mutex> hold(activation_mutex, std::defer_lock);
	if (c.reply_before_wait)
		hold.lock();
	auto start = std::chrono::steady_clock::now();
	auto result = std::async(std::launch::async, [] {
		const bool activated = activate_integration();
		return std::make_pair(activated, std::chrono::steady_clock::now());
	});
	if (c.reply_before_wait) {
		EXPECT_TRUE(wait_until([] { return !copy_guids().instance.empty(); }, budget::arrival));
		start = std::chrono::steady_clock::now();
		hold.unlock();
	}
	const auto [activated, returned] = result.get();
	const auto wait_ms = std::chrono::duration_cast<std::chrono::milliseconds>(returned - start).count();
	EXPECT_EQ(activated, c.result);
	EXPECT_GE(wait_ms, c.min_ms);
	EXPECT_LE(wait_ms, c.max_ms);

	const guid_pair guids = copy_guids();
	const std::string want_instance = c.guids_stored ? cd::default_instance_guid : "";
	EXPECT_EQ(guids.instance, want_instance);
	EXPECT_EQ(guids.integration, c.guids_stored ? cd::default_integration_guid : "");

	deactivate_integration();
	const auto frame = companion.wait_for_frame(cd::path_is(deactivate_path), budget::arrival);
	ASSERT_TRUE(frame);
	EXPECT_EQ(frame->text, "{\"msgId\":\"2\",\"path\":\"/api/v1/integration/"
			       "deactivate\",\"payload\":{\"instanceGuid\":\"" +
				       want_instance +
				       "\",\"integrationIdentifier\":\"varn_obs_plugin\","
				       "\"sdkType\":\"ACTION\"},\"verb\":\"SET\"}");
}

INSTANTIATE_TEST_SUITE_P(
	Replies, CompanionLinkActivation,
	::testing::Values(activation_case{"within_the_second", answer_soon(), false, true, 100, 900, true},
			  activation_case{"reply_before_wait", cd::answer_at_once(), true, true, 0, 500, true},
			  activation_case{"empty_instance_guid", answer_without_instance(), false, false, 100, 900,
					  false},
			  activation_case{"failed_result", cd::answer_failed(), false, false, 900, 1600, false}),
	[](const auto &param_info) { return std::string(param_info.param.name); });

TEST(SendingSerialisation, CompactTextEscapesAndKeyOrder)
{
	struct row {
		const char *name;
		json value;
		std::string text;
	};
	const std::vector<row> rows = {
		{"line feed", {{"s", "a\nb"}}, R"({"s":"a\nb"})"},
		{"short escapes", {{"s", "\b\t\f\r"}}, R"({"s":"\b\t\f\r"})"},
		{"quote and reverse solidus", {{"s", "\"\\"}}, R"({"s":"\"\\"})"},
		{"other controls lowercase", {{"s", "\x01\x1f"}}, R"({"s":"\u0001\u001f"})"},
		{"solidus unescaped", {{"s", "/api/v1"}}, R"({"s":"/api/v1"})"},
		{"non-ASCII as UTF-8", {{"s", "Caf\xc3\xa9 \xe2\x82\xac"}}, "{\"s\":\"Caf\xc3\xa9 \xe2\x82\xac\"}"},
		{"invalid byte repaired",
		 {{"s", "a\xff"
			"b"}},
		 "{\"s\":\"a\xef\xbf\xbd"
		 "b\"}"},
		{"two stray continuation bytes", {{"s", "\x80\x80"}}, "{\"s\":\"\xef\xbf\xbd\xef\xbf\xbd\"}"},
		{"truncated sequence at the end", {{"s", "x\xc3"}}, "{\"s\":\"x\xef\xbf\xbd\"}"},
		{"keys in unsigned byte order at every level",
		 {{"b", 1},
		  {"\xc3\xa9", 2},
		  {"a", {{"y", true}, {"x", nullptr}}},
		  {"B", json::array({json{{"d", 1}, {"c", 2}}, 0})}},
		 "{\"B\":[{\"c\":2,\"d\":1},0],\"a\":{\"x\":null,\"y\":true},"
		 "\"b\":1,\"\xc3\xa9\":2}"},
		{"doubles",
		 {{"a", 0.0}, {"b", 2.5}, {"c", 0.1}, {"d", 100.0}},
		 R"({"a":0.0,"b":2.5,"c":0.1,"d":100.0})"},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.name);
		std::string text;
		EXPECT_NO_THROW(text = serialize_compact(r.value));
		EXPECT_EQ(text, r.text);
	}
}

using SendingTest = link_fixture;

TEST_F(SendingTest, FrameIsStampedAndItsTextRepaired)
{
	listen(cd::answer_never());
	ASSERT_TRUE(obs_module_load());

	const json message = {{"msgId", "99"},
			      {"path", "/api/v1/integration/obs/status"},
			      {"payload", {{"activeScene", "Sc\xc3\xa8ne 1/2\n\x01\xfe"}}},
			      {"verb", "SET"}};
	EXPECT_TRUE(send_message(message));
	ASSERT_TRUE(companion.wait_for_frames(1, budget::arrival));
	const auto frame = companion.frames().front();
	EXPECT_EQ(frame.opcode, cd::text_opcode);
	EXPECT_EQ(frame.text, "{\"msgId\":\"1\",\"path\":\"/api/v1/"
			      "integration/obs/status\",\"payload\":{"
			      "\"activeScene\":\"Sc\xc3\xa8ne 1/2\\n\\u0001"
			      "\xef\xbf\xbd\"},\"verb\":\"SET\"}");
	EXPECT_EQ(next_message_id(), 2u);
}

TEST_F(SendingTest, NumberIsUsedOnlyWhenSerialisedWhileConnected)
{
	const json message = {{"path", "/t"}, {"verb", "SET"}};
	EXPECT_FALSE(send_message(message));
	EXPECT_EQ(next_message_id(), 1u);

	listen(cd::answer_never());
	ASSERT_TRUE(obs_module_load());
	EXPECT_TRUE(send_message(message));
	EXPECT_EQ(next_message_id(), 2u);
	ASSERT_TRUE(companion.wait_for_frames(1, budget::arrival));
	EXPECT_EQ(msg_id(companion.frames().front()), "1");

	ASSERT_TRUE(companion.drop());
	ASSERT_TRUE(wait_until([] { return !is_connected(); }, budget::arrival));
	// The connection is gone while the flag still says connected (the
	// window before the close handler runs): the library refuses the
	// frame, and its number is spent.
	{
		std::lock_guard<std::mutex> lock(connection_mutex);
		connected = true;
	}
	EXPECT_FALSE(send_message(message));
	EXPECT_EQ(next_message_id(), 3u);
	{
		std::lock_guard<std::mutex> lock(connection_mutex);
		connected = false;
	}
	EXPECT_FALSE(send_message(message));
	EXPECT_EQ(next_message_id(), 3u);
	EXPECT_EQ(companion.frames().size(), 1u);
}

TEST_F(SendingTest, CounterWrapsAsUnsigned32Bits)
{
	listen(cd::answer_never());
	ASSERT_TRUE(obs_module_load());
	{
		std::lock_guard<std::mutex> lock(connection_mutex);
		message_counter = 4294967295u;
	}
	EXPECT_TRUE(send_message({{"path", "/t"}, {"verb", "SET"}}));
	EXPECT_TRUE(send_message({{"path", "/t"}, {"verb", "SET"}}));
	ASSERT_TRUE(companion.wait_for_frames(2, budget::arrival));
	const auto frames = companion.frames();
	EXPECT_EQ(msg_id(frames[0]), "4294967295");
	EXPECT_EQ(msg_id(frames[1]), "0");
	EXPECT_EQ(next_message_id(), 1u);
}

// The deactivation is the last word on a connection: whatever any thread
// hands on after it (a status report, a registration) is refused.
TEST_F(SendingTest, NothingFollowsTheDeactivation)
{
	listen(cd::answer_never());
	ASSERT_TRUE(obs_module_load());
	EXPECT_TRUE(send_message({{"path", "/before"}, {"verb", "SET"}}));
	deactivate_integration();
	EXPECT_FALSE(send_message({{"path", "/after"}, {"verb", "SET"}}));
	EXPECT_EQ(next_message_id(), 3u);
	stop_client();
	EXPECT_TRUE(stop_checks::deactivation_then_close(companion));
	EXPECT_EQ(companion.frames().size(), 2u);
}

} // namespace
