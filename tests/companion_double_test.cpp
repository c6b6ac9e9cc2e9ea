// Checks of the companion stand-in itself, driven by a plain WebSocket client,
// so that the module's tests can trust what the stand-in records and sends.

#include "companion_double/companion_double.hpp"
#include "support/budgets.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wpedantic"
#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>
#pragma GCC diagnostic pop

namespace cd = companion_double;
using namespace std::chrono_literals;

namespace {

// A minimal client that records what it receives and how its connection
// ended.
class test_client {
public:
	using client_type = websocketpp::client<websocketpp::config::asio_client>;

	test_client()
	{
		endpoint_.clear_access_channels(websocketpp::log::alevel::all);
		endpoint_.clear_error_channels(websocketpp::log::elevel::all);
		endpoint_.init_asio();
	}

	~test_client()
	{
		endpoint_.stop();
		if (thread_.joinable())
			thread_.join();
	}

	void connect(const std::vector<std::string> &subprotocols = {"json"})
	{
		websocketpp::lib::error_code ec;
		client_type::connection_ptr con = endpoint_.get_connection("ws://127.0.0.1:9010", ec);
		ASSERT_FALSE(ec) << ec.message();
		for (const std::string &protocol : subprotocols)
			con->add_subprotocol(protocol);
		con->set_open_handler([this](websocketpp::connection_hdl hdl) {
			// The client side keeps no record of the server's
			// choice; the response header has it.
			const std::string chosen =
				endpoint_.get_con_from_hdl(hdl)->get_response_header("Sec-WebSocket-Protocol");
			update([&] {
				opened_ = true;
				subprotocol_ = chosen;
			});
		});
		con->set_fail_handler([this](websocketpp::connection_hdl) { update([&] { failed_ = true; }); });
		con->set_close_handler([this](websocketpp::connection_hdl hdl) {
			const auto closed_con = endpoint_.get_con_from_hdl(hdl);
			const int code = closed_con->get_remote_close_code();
			update([&] {
				closed_ = true;
				close_code_ = code;
			});
		});
		con->set_message_handler([this](websocketpp::connection_hdl, client_type::message_ptr msg) {
			cd::frame f;
			f.opcode = static_cast<int>(msg->get_opcode());
			f.text = msg->get_payload();
			update([&] { received_.push_back(f); });
		});
		hdl_ = con->get_handle();
		endpoint_.connect(con);
		thread_ = std::thread([this] { endpoint_.run(); });
	}

	void send(const std::string &bytes, int opcode = cd::text_opcode)
	{
		websocketpp::lib::error_code ec;
		endpoint_.send(hdl_, bytes, static_cast<websocketpp::frame::opcode::value>(opcode), ec);
		ASSERT_FALSE(ec) << ec.message();
	}

	bool wait_open()
	{
		return wait([this] { return opened_; });
	}
	bool wait_failed()
	{
		return wait([this] { return failed_; });
	}
	bool wait_closed()
	{
		return wait([this] { return closed_; });
	}
	bool wait_received(std::size_t n)
	{
		return wait([&] { return received_.size() >= n; });
	}

	std::vector<cd::frame> received() const
	{
		std::lock_guard<std::mutex> lock(mutex_);
		return received_;
	}
	std::string subprotocol() const
	{
		std::lock_guard<std::mutex> lock(mutex_);
		return subprotocol_;
	}
	int close_code() const
	{
		std::lock_guard<std::mutex> lock(mutex_);
		return close_code_;
	}

private:
	template <class Fn> void update(Fn fn)
	{
		{
			std::lock_guard<std::mutex> lock(mutex_);
			fn();
		}
		changed_.notify_all();
	}

	template <class Pred> bool wait(Pred pred)
	{
		std::unique_lock<std::mutex> lock(mutex_);
		return changed_.wait_for(lock, budget::step, pred);
	}

	client_type endpoint_;
	std::thread thread_;
	websocketpp::connection_hdl hdl_;
	mutable std::mutex mutex_;
	std::condition_variable changed_;
	bool opened_ = false;
	bool failed_ = false;
	bool closed_ = false;
	int close_code_ = 0;
	std::string subprotocol_;
	std::vector<cd::frame> received_;
};

const std::string activate_request =
	R"({"msgId":"2","path":"/api/v1/integration/activate",)"
	R"("payload":{"integrationIdentifier":"varn_obs_plugin","sdkType":"ACTION"},"verb":"SET"})";

class CompanionDouble : public ::testing::Test {
protected:
	void SetUp() override { server.start(); }

	// Connects a client and waits until the stand-in has seen the open.
	void open_client()
	{
		client.connect();
		ASSERT_TRUE(client.wait_open());
		ASSERT_TRUE(server.wait_for_connection(budget::step));
	}

	cd::companion server;
	test_client client; // declared last: it goes before the server
};

TEST_F(CompanionDouble, RecordsRequestedSubprotocolsAndSelectsJson)
{
	client.connect({"chat", "json"});
	ASSERT_TRUE(client.wait_open());
	EXPECT_EQ(client.subprotocol(), "json");
	EXPECT_EQ(server.requested_subprotocols(), (std::vector<std::string>{"chat", "json"}));
	EXPECT_TRUE(server.wait_for_connection(budget::step));
	EXPECT_TRUE(server.connected());
}

TEST_F(CompanionDouble, WithoutJsonRequestedSelectsNone)
{
	client.connect({});
	ASSERT_TRUE(client.wait_open());
	EXPECT_EQ(client.subprotocol(), "");
	EXPECT_TRUE(server.requested_subprotocols().empty());
}

TEST_F(CompanionDouble, RefusedHandshakeFailsTheClient)
{
	server.set_accept_handshake(false);
	client.connect();
	EXPECT_TRUE(client.wait_failed());
	EXPECT_EQ(server.handshakes_seen(), 1u);
	EXPECT_EQ(server.requested_subprotocols(), (std::vector<std::string>{"json"}));
	EXPECT_EQ(server.connections_opened(), 0u);
}

TEST_F(CompanionDouble, DelayedHandshakeOpensOnlyAfterTheDelay)
{
	server.set_handshake_delay(300ms);
	const auto begin = std::chrono::steady_clock::now();
	client.connect();
	ASSERT_TRUE(client.wait_open());
	EXPECT_GE(std::chrono::steady_clock::now() - begin, 300ms);
}

struct activation_case {
	const char *name;
	cd::activation_answer answer;
	const char *request; // text the client sends
	// Expected reply; null when none is due.
	const char *reply;
	int opcode;
	bool late; // the reply comes after a frame the stand-in sends later
};

const char success_reply[] =
	R"({"path":"/api/v1/integration/activate","payload":{"instanceGuid":"b2e4d6f8-1a3c-4e5f-8b7d-9c0e2f4a6b81",)"
	R"("integrationGuid":"6f1c2a9e-3b7d-4e58-9a41-0c2d8e7f5b13"},"result":{"code":"SUCCESS"},"verb":"SET"})";

cd::activation_answer custom_answer()
{
	cd::activation_answer answer;
	answer.integration_guid = "G1";
	answer.instance_guid = "";
	answer.result.reset();
	return answer;
}

cd::activation_answer raw_binary_answer()
{
	cd::activation_answer answer;
	answer.raw_text = "{\"verb\":";
	answer.opcode = cd::binary_opcode;
	return answer;
}

const activation_case activation_cases[] = {
	{"AtOnce", cd::answer_at_once(), activate_request.c_str(), success_reply, cd::text_opcode, false},
	{"Late", cd::answer_late(300ms), activate_request.c_str(), success_reply, cd::text_opcode, true},
	{"Never", cd::answer_never(), activate_request.c_str(), nullptr, cd::text_opcode, false},
	{"Failed", cd::answer_failed(), activate_request.c_str(),
	 R"({"path":"/api/v1/integration/activate","payload":{"instanceGuid":"b2e4d6f8-1a3c-4e5f-8b7d-9c0e2f4a6b81",)"
	 R"("integrationGuid":"6f1c2a9e-3b7d-4e58-9a41-0c2d8e7f5b13"},"result":{"code":"FAILURE"},"verb":"SET"})",
	 cd::text_opcode, false},
	{"CustomGuidsNoResult", custom_answer(), activate_request.c_str(),
	 R"({"path":"/api/v1/integration/activate","payload":{"instanceGuid":"","integrationGuid":"G1"},"verb":"SET"})",
	 cd::text_opcode, false},
	{"RawTextAsBinary", raw_binary_answer(), activate_request.c_str(), "{\"verb\":", cd::binary_opcode, false},
	{"OtherPathGetsNoReply", cd::answer_at_once(),
	 R"({"msgId":"1","path":"/api/v1/integration/register","verb":"SET"})", nullptr, cd::text_opcode, false},
};

void PrintTo(const activation_case &c, std::ostream *os)
{
	*os << c.name;
}

class ActivationAnswer : public CompanionDouble, public ::testing::WithParamInterface<activation_case> {};

// The stand-in handles frames in order and sends in order, so a marker it
// sends after it has recorded the request tells an immediate reply (before
// the marker) from a late one (after) or none at all (the marker alone).
TEST_P(ActivationAnswer, RepliesAsConfigured)
{
	const activation_case &c = GetParam();
	server.set_activation(c.answer);
	open_client();
	const auto sent_at = std::chrono::steady_clock::now();
	client.send(c.request);
	ASSERT_TRUE(server.wait_for_frames(1, budget::step));
	ASSERT_TRUE(server.send_text("marker"));

	const std::size_t expected = c.reply ? 2 : 1;
	ASSERT_TRUE(client.wait_received(expected));
	const std::vector<cd::frame> got = client.received();
	ASSERT_EQ(got.size(), expected);
	const cd::frame &marker = c.late ? got.front() : got.back();
	EXPECT_EQ(marker.text, "marker");
	if (!c.reply)
		return;
	const cd::frame &reply = c.late ? got.back() : got.front();
	EXPECT_EQ(reply.text, c.reply);
	EXPECT_EQ(reply.opcode, c.opcode);
	if (c.late) {
		EXPECT_GE(std::chrono::steady_clock::now() - sent_at, c.answer.delay);
	}
}

INSTANTIATE_TEST_SUITE_P(Modes, ActivationAnswer, ::testing::ValuesIn(activation_cases),
			 [](const ::testing::TestParamInfo<activation_case> &param) {
				 return std::string(param.param.name);
			 });

TEST_F(CompanionDouble, RecordsFramesInOrderWithOpcodes)
{
	open_client();
	const std::string binary("\x00\xff\x01", 3);
	client.send("first");
	client.send(binary, cd::binary_opcode);
	client.send(R"({"path":"/x","n":1})");
	client.send(R"({"path":"/x","n":2})");

	ASSERT_TRUE(server.wait_for_frames(4, budget::step));
	const std::vector<cd::frame> frames = server.frames();
	ASSERT_EQ(frames.size(), 4u);
	EXPECT_EQ(frames[0].text, "first");
	EXPECT_EQ(frames[0].opcode, cd::text_opcode);
	EXPECT_EQ(frames[1].text, binary);
	EXPECT_EQ(frames[1].opcode, cd::binary_opcode);
	for (const cd::frame &f : frames)
		EXPECT_EQ(f.connection, 1u);

	const std::vector<cd::frame> paths = server.wait_for_matching(cd::path_is("/x"), 2, budget::step);
	ASSERT_EQ(paths.size(), 2u);
	EXPECT_EQ(paths[0].json()["n"], 1);
	EXPECT_EQ(paths[1].json()["n"], 2);
	EXPECT_FALSE(server.wait_for_frame(cd::path_is("/y"), 50ms));
}

TEST_F(CompanionDouble, WaitForFrameWakesOnALaterFrame)
{
	open_client();
	std::thread sender([this] { client.send(R"({"path":"/late"})"); });
	const auto found = server.wait_for_frame(cd::path_is("/late"), budget::step);
	sender.join();
	ASSERT_TRUE(found);
	EXPECT_EQ(found->text, R"({"path":"/late"})");
}

TEST_F(CompanionDouble, SendsTextAndBinaryFramesVerbatim)
{
	open_client();
	const std::string broadcast = cd::invocation_broadcast("G1", "obs_scene_activate", {{"scene_name", "Main"}});
	EXPECT_EQ(broadcast,
		  R"({"path":"/api/v1/integration/sdk/action/invoke","payload":{"actionId":"obs_scene_activate",)"
		  R"("integrationGuid":"G1","parameters":{"scene_name":"Main"}},"verb":"BROADCAST"})");
	const std::string binary("\x00\xfe", 2);
	ASSERT_TRUE(server.send_text(broadcast));
	ASSERT_TRUE(server.send_binary(binary));
	ASSERT_TRUE(server.send_text(""));

	ASSERT_TRUE(client.wait_received(3));
	const std::vector<cd::frame> got = client.received();
	EXPECT_EQ(got[0].text, broadcast);
	EXPECT_EQ(got[0].opcode, cd::text_opcode);
	EXPECT_EQ(got[1].text, binary);
	EXPECT_EQ(got[1].opcode, cd::binary_opcode);
	EXPECT_EQ(got[2].text, "");
}

// The library refuses to send such text, so the stand-in writes the frame
// itself; a conforming client then fails the connection as invalid data.
TEST_F(CompanionDouble, SendsTextThatIsNotUtf8)
{
	open_client();
	ASSERT_TRUE(server.send_text("\xc3("));
	ASSERT_TRUE(client.wait_closed());
	EXPECT_TRUE(client.received().empty());
	ASSERT_TRUE(server.wait_for_close(budget::step));
	EXPECT_EQ(server.last_close_code(), websocketpp::close::status::invalid_payload);
}

TEST_F(CompanionDouble, CloseIsANormalHandshakeAndDropIsAbrupt)
{
	struct ending {
		bool drop;
		int client_sees;
	};
	for (const ending e : {ending{false, websocketpp::close::status::normal},
			       ending{true, websocketpp::close::status::abnormal_close}}) {
		SCOPED_TRACE(e.drop ? "drop" : "close");
		test_client local;
		const std::size_t before = server.connections_opened();
		local.connect();
		ASSERT_TRUE(local.wait_open());
		ASSERT_TRUE(server.wait_for_connection(budget::step, before + 1));
		ASSERT_TRUE(e.drop ? server.drop() : server.close());
		ASSERT_TRUE(local.wait_closed());
		EXPECT_EQ(local.close_code(), e.client_sees);
		EXPECT_TRUE(server.wait_for_close(budget::step, before + 1));
		EXPECT_FALSE(server.connected());
	}
	EXPECT_FALSE(server.send_text("after the end"));
}

TEST_F(CompanionDouble, StopsAndStartsAgainOnTheSamePort)
{
	open_client();
	server.stop();
	ASSERT_TRUE(client.wait_closed());

	test_client refused;
	refused.connect();
	EXPECT_TRUE(refused.wait_failed());

	server.start();
	test_client again;
	again.connect();
	ASSERT_TRUE(again.wait_open());
	ASSERT_TRUE(server.wait_for_connection(budget::step, 2));
	again.send("hello");
	const auto found = server.wait_for_frame([](const cd::frame &f) { return f.text == "hello"; }, budget::step);
	ASSERT_TRUE(found);
	EXPECT_EQ(found->connection, 2u);
}

} // namespace
