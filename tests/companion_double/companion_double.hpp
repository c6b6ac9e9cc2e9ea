#pragma once

// Stand-in for the companion application: a WebSocket server on
// 127.0.0.1:9010 that records what the module sends and answers its
// activation request the way a test asks it to.
//
// Every member function may be called from any thread. Waits take a deadline
// and return as soon as their condition holds; none of them sleeps a fixed
// time. The websocketpp headers stay out of this header on purpose: they are
// expensive to compile and only companion_double.cpp needs them.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace companion_double {

constexpr std::uint16_t default_port = 9010;
constexpr int text_opcode = 1;
constexpr int binary_opcode = 2;

constexpr const char activate_path[] = "/api/v1/integration/activate";
constexpr const char invoke_path[] = "/api/v1/integration/sdk/action/invoke";

constexpr const char default_integration_guid[] = "6f1c2a9e-3b7d-4e58-9a41-0c2d8e7f5b13";
constexpr const char default_instance_guid[] = "b2e4d6f8-1a3c-4e5f-8b7d-9c0e2f4a6b81";

using millis = std::chrono::milliseconds;

// One data frame received from a client, in order of arrival.
struct frame {
	int opcode = text_opcode;
	std::string text;
	// 1 for the first connection the stand-in accepted, 2 for the next...
	std::size_t connection = 0;

	// The text parsed as JSON; a discarded value when it is not JSON.
	nlohmann::json json() const;
	// "path" of a JSON object whose "path" is a string, otherwise "".
	std::string path() const;
};

// One connection that ended, in order with the frames: `frames_before`
// frames had been recorded (from every connection) when it ended.
struct close_record {
	std::size_t connection = 0;
	// The code of the client's close frame; 1006 when it sent none.
	int code = 0;
	std::size_t frames_before = 0;
};

using frame_match = std::function<bool(const frame &)>;

// Matches frames whose JSON "path" equals the given one.
frame_match path_is(std::string path);

enum class answer_timing { at_once, delayed, never };

// How the stand-in answers a frame whose "path" is the activation path.
struct activation_answer {
	answer_timing timing = answer_timing::at_once;
	millis delay{0};
	std::string integration_guid = default_integration_guid;
	std::string instance_guid = default_instance_guid;
	// The reply's "result"; no "result" member at all when empty.
	std::optional<nlohmann::json> result = nlohmann::json{{"code", "SUCCESS"}};
	// Sent verbatim instead of the built reply when set.
	std::optional<std::string> raw_text;
	int opcode = text_opcode;
};

activation_answer answer_at_once();
activation_answer answer_late(millis delay);
activation_answer answer_never();
activation_answer answer_failed(nlohmann::json result = {{"code", "FAILURE"}});

// The reply text an answer stands for (its raw text when it has one).
std::string activation_reply_text(const activation_answer &answer);

// A compact invocation broadcast addressed to the given integration GUID.
std::string invocation_broadcast(const std::string &integration_guid, const std::string &action_id,
				 const nlohmann::json &parameters = nlohmann::json::object());

// Callbacks run on the server thread, without any lock of the stand-in held.
struct observer {
	std::function<void(const frame &)> on_frame;
	std::function<void(std::size_t connection)> on_open;
	std::function<void(std::size_t connection, int close_code)> on_close;
};

class companion {
public:
	explicit companion(std::uint16_t port = default_port);
	~companion(); // stops
	companion(const companion &) = delete;
	companion &operator=(const companion &) = delete;

	// Listens on 127.0.0.1 and returns once the port accepts connections;
	// throws std::runtime_error when it cannot listen. Recorded frames and
	// counters survive a stop and a new start.
	void start();
	// Stops listening, drops every open connection (no closing handshake)
	// and joins the server thread. Harmless when not started.
	void stop();
	bool listening() const;

	// Settings take effect for what arrives next.
	void set_activation(activation_answer answer);
	// Refusing answers the opening handshake with an HTTP error.
	void set_accept_handshake(bool accept);
	// Holds every opening handshake this long before answering it.
	void set_handshake_delay(millis delay);
	void set_observer(observer obs);

	std::vector<frame> frames() const;
	void clear_frames();
	// Subprotocols that the latest opening handshake requested, in order.
	std::vector<std::string> requested_subprotocols() const;
	std::size_t handshakes_seen() const;
	std::size_t connections_opened() const;
	std::size_t connections_closed() const;
	bool connected() const;
	// Close code the client sent on the latest closed connection; 1006 when
	// it sent none.
	int last_close_code() const;
	std::vector<close_record> closes() const;

	// true once at least n frames have been recorded.
	bool wait_for_frames(std::size_t n, millis timeout) const;
	// The first recorded frame that matches, waiting for it if need be.
	std::optional<frame> wait_for_frame(const frame_match &match, millis timeout) const;
	// The first n matching frames; fewer when the deadline passed first.
	std::vector<frame> wait_for_matching(const frame_match &match, std::size_t n, millis timeout) const;
	// true once at least `count` connections have opened (or closed).
	bool wait_for_connection(millis timeout, std::size_t count = 1) const;
	bool wait_for_close(millis timeout, std::size_t count = 1) const;
	bool wait_for_handshake(millis timeout, std::size_t count = 1) const;

	// Send to the latest opened connection; false when none is open or the
	// frame was refused. Text that is not valid UTF-8 is written as a raw
	// frame, since the library refuses to send it.
	bool send(const std::string &bytes, int opcode = text_opcode);
	bool send_text(const std::string &text) { return send(text, text_opcode); }
	bool send_binary(const std::string &bytes) { return send(bytes, binary_opcode); }
	// Normal closing handshake started by the stand-in.
	bool close(std::uint16_t code = 1000, const std::string &reason = "");
	// Resets the TCP connection: no close frame, no handshake.
	bool drop();

	// Stops reading the latest opened connection, as a companion that
	// hangs: what the client writes piles up in the socket until it is
	// full, and a close it sends goes unanswered. The read already under
	// way still completes: the next chunk that arrives is handled, then
	// nothing more is read until resume_reading.
	bool stop_reading();
	bool resume_reading();
	// Bytes waiting unread in that connection's socket.
	std::size_t unread_bytes();

	struct impl;

private:
	std::unique_ptr<impl> m_;
};

// A companion for manual and end-to-end runs. Options: --port N,
// --integration-guid G, --instance-guid G, --activation-delay MS. Answers
// the activation at once, or that many milliseconds late;
// prints "LISTENING <port>", "OPEN <n>", "CLOSED <n> <code>" and
// "RECV <opcode> <text>" lines (line breaks in a text shown as \n and \r);
// reads SEND <text>, SENDBIN <text>, CLOSE, DROP and QUIT from stdin, one
// per line. End of input counts as QUIT. Returns the process exit code.
int run_companion_cli(int argc, char **argv);

} // namespace companion_double
