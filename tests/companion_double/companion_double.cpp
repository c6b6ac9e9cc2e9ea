#include "companion_double/companion_double.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wpedantic"
#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>
#include <websocketpp/utf8_validator.hpp>
#pragma GCC diagnostic pop

namespace companion_double {

namespace {

using server_type = websocketpp::server<websocketpp::config::asio>;
using websocketpp::connection_hdl;

// How long a call from a test thread waits for the server thread to run it.
constexpr auto loop_call_timeout = std::chrono::seconds(5);

} // namespace

struct companion::impl {
	explicit impl(std::uint16_t p) : port(p) {}

	const std::uint16_t port;

	// Guards everything below up to the server-thread section.
	mutable std::mutex mutex;
	mutable std::condition_variable changed;
	std::vector<frame> frames;
	std::vector<std::string> subprotocols;
	std::size_t handshakes = 0;
	std::size_t opened = 0;
	std::size_t closed = 0;
	int last_close_code = 0;
	std::vector<close_record> close_log;
	activation_answer activation;
	bool accept_handshake = true;
	millis handshake_delay{0};
	observer callbacks;
	bool stopping = false;

	// Serialises start, stop and calls handed to the server thread.
	std::mutex control;
	std::unique_ptr<server_type> endpoint;
	std::thread thread;
	std::atomic<std::thread::id> loop_id{};

	// Touched only on the server thread.
	std::map<connection_hdl, std::size_t, std::owner_less<connection_hdl>> live;
	connection_hdl current;
	// A connection that is not reading has no read pending that would
	// keep it alive.
	server_type::connection_ptr not_reading;

	void install_handlers();
	bool on_validate(connection_hdl hdl);
	void on_open(connection_hdl hdl);
	void on_close(connection_hdl hdl);
	void on_message(connection_hdl hdl, server_type::message_ptr msg);
	void answer_activation(connection_hdl hdl, const activation_answer &answer);
	bool send_on_loop(connection_hdl hdl, const std::string &bytes, int opcode);
	bool write_raw_frame(connection_hdl hdl, const std::string &bytes, int opcode);
	bool reset_connection(connection_hdl hdl);
	bool set_reading(bool reading);
	void shut_down_on_loop();
	void run_loop();

	// Runs fn on the server thread and returns its result; false when the
	// server is not running. fn must own what it uses: should the call
	// time out, it may still run later.
	template <class Fn> bool call_on_loop(Fn fn);

	template <class Pred> bool wait(millis timeout, Pred pred) const
	{
		std::unique_lock<std::mutex> lock(mutex);
		return changed.wait_for(lock, timeout, pred);
	}
};

template <class Fn> bool companion::impl::call_on_loop(Fn fn)
{
	if (std::this_thread::get_id() == loop_id.load())
		return fn();
	std::lock_guard<std::mutex> guard(control);
	if (!endpoint)
		return false;
	auto done = std::make_shared<std::promise<bool>>();
	std::future<bool> result = done->get_future();
	asio::post(endpoint->get_io_service(), [done, fn]() mutable {
		try {
			done->set_value(fn());
		} catch (...) {
			done->set_value(false);
		}
	});
	if (result.wait_for(loop_call_timeout) != std::future_status::ready)
		return false;
	return result.get();
}

void companion::impl::install_handlers()
{
	endpoint->set_validate_handler([this](connection_hdl hdl) { return on_validate(hdl); });
	endpoint->set_open_handler([this](connection_hdl hdl) { on_open(hdl); });
	endpoint->set_close_handler([this](connection_hdl hdl) { on_close(hdl); });
	endpoint->set_message_handler(
		[this](connection_hdl hdl, server_type::message_ptr msg) { on_message(hdl, std::move(msg)); });
}

bool companion::impl::on_validate(connection_hdl hdl)
{
	server_type::connection_ptr con = endpoint->get_con_from_hdl(hdl);
	const std::vector<std::string> &requested = con->get_requested_subprotocols();
	bool accept = true;
	millis delay{0};
	{
		std::lock_guard<std::mutex> lock(mutex);
		subprotocols = requested;
		++handshakes;
		accept = accept_handshake;
		delay = handshake_delay;
	}
	changed.notify_all();
	if (delay.count() > 0) {
		// Blocks the server thread on purpose: a late handshake is the
		// behaviour under test. stop() cuts it short.
		std::unique_lock<std::mutex> lock(mutex);
		changed.wait_for(lock, delay, [this] { return stopping; });
	}
	if (!accept)
		return false;
	if (std::find(requested.begin(), requested.end(), "json") != requested.end()) {
		websocketpp::lib::error_code ec;
		con->select_subprotocol("json", ec);
	}
	return true;
}

void companion::impl::on_open(connection_hdl hdl)
{
	std::size_t index = 0;
	observer obs;
	{
		std::lock_guard<std::mutex> lock(mutex);
		index = ++opened;
		obs = callbacks;
	}
	live[hdl] = index;
	current = hdl;
	changed.notify_all();
	if (obs.on_open)
		obs.on_open(index);
}

void companion::impl::on_close(connection_hdl hdl)
{
	int code = websocketpp::close::status::abnormal_close;
	websocketpp::lib::error_code ec;
	server_type::connection_ptr con = endpoint->get_con_from_hdl(hdl, ec);
	if (con)
		code = con->get_remote_close_code();
	std::size_t index = 0;
	const auto found = live.find(hdl);
	if (found != live.end()) {
		index = found->second;
		live.erase(found);
	}
	observer obs;
	{
		std::lock_guard<std::mutex> lock(mutex);
		++closed;
		last_close_code = code;
		close_log.push_back({index, code, frames.size()});
		obs = callbacks;
	}
	changed.notify_all();
	if (obs.on_close)
		obs.on_close(index, code);
}

void companion::impl::on_message(connection_hdl hdl, server_type::message_ptr msg)
{
	frame received;
	received.opcode = static_cast<int>(msg->get_opcode());
	received.text = msg->get_payload();
	const auto found = live.find(hdl);
	received.connection = found == live.end() ? 0 : found->second;

	activation_answer answer;
	observer obs;
	{
		std::lock_guard<std::mutex> lock(mutex);
		frames.push_back(received);
		answer = activation;
		obs = callbacks;
	}
	changed.notify_all();
	if (obs.on_frame)
		obs.on_frame(received);
	if (received.path() == activate_path)
		answer_activation(hdl, answer);
}

void companion::impl::answer_activation(connection_hdl hdl, const activation_answer &answer)
{
	const std::string text = activation_reply_text(answer);
	const int opcode = answer.opcode;
	switch (answer.timing) {
	case answer_timing::never:
		return;
	case answer_timing::at_once:
		send_on_loop(hdl, text, opcode);
		return;
	case answer_timing::delayed:
		// The timer lives in the I/O context; stopping the server
		// discards it together with the reply.
		endpoint->set_timer(static_cast<long>(answer.delay.count()),
				    [this, hdl, text, opcode](const websocketpp::lib::error_code &ec) {
					    if (!ec)
						    send_on_loop(hdl, text, opcode);
				    });
		return;
	}
}

bool companion::impl::send_on_loop(connection_hdl hdl, const std::string &bytes, int opcode)
{
	websocketpp::lib::error_code ec;
	endpoint->send(hdl, bytes, static_cast<websocketpp::frame::opcode::value>(opcode), ec);
	if (ec && opcode == text_opcode && !websocketpp::utf8_validator::validate(bytes))
		return write_raw_frame(hdl, bytes, opcode);
	return !ec;
}

bool companion::impl::write_raw_frame(connection_hdl hdl, const std::string &bytes, int opcode)
{
	websocketpp::lib::error_code ec;
	server_type::connection_ptr con = endpoint->get_con_from_hdl(hdl, ec);
	if (!con || con->get_state() != websocketpp::session::state::open)
		return false;

	// A server frame is never masked: FIN and opcode, then the length in
	// the shortest of its three forms, then the payload.
	std::string header(1, static_cast<char>(0x80 | (opcode & 0x0f)));
	const std::uint64_t size = bytes.size();
	if (size < 126) {
		header += static_cast<char>(size);
	} else if (size <= 0xffff) {
		header += static_cast<char>(126);
		for (int shift = 8; shift >= 0; shift -= 8)
			header += static_cast<char>((size >> shift) & 0xff);
	} else {
		header += static_cast<char>(127);
		for (int shift = 56; shift >= 0; shift -= 8)
			header += static_cast<char>((size >> shift) & 0xff);
	}
	asio::error_code write_ec;
	const std::vector<asio::const_buffer> pieces{asio::buffer(header), asio::buffer(bytes)};
	asio::write(con->get_raw_socket(), pieces, write_ec);
	return !write_ec;
}

bool companion::impl::set_reading(bool reading)
{
	websocketpp::lib::error_code ec;
	server_type::connection_ptr con = endpoint->get_con_from_hdl(current, ec);
	if (!con || (reading ? con->resume_reading() : con->pause_reading()))
		return false;
	not_reading = reading ? nullptr : con;
	return true;
}

bool companion::impl::reset_connection(connection_hdl hdl)
{
	websocketpp::lib::error_code ec;
	server_type::connection_ptr con = endpoint->get_con_from_hdl(hdl, ec);
	if (!con)
		return false;
	// Linger zero turns the close into a TCP reset; the library then sees
	// its pending read fail and ends the connection without a close frame.
	asio::ip::tcp::socket &socket = con->get_raw_socket();
	asio::error_code socket_ec;
	socket.set_option(asio::socket_base::linger(true, 0), socket_ec);
	socket.close(socket_ec);
	return !socket_ec;
}

void companion::impl::shut_down_on_loop()
{
	websocketpp::lib::error_code ec;
	endpoint->stop_listening(ec);
	for (const auto &entry : live)
		reset_connection(entry.first);
	not_reading.reset();
	endpoint->stop();
}

void companion::impl::run_loop()
{
	loop_id.store(std::this_thread::get_id());
	for (;;) {
		try {
			endpoint->run();
			break;
		} catch (...) {
			// A handler threw; keep serving until stop() says so.
		}
	}
	loop_id.store(std::thread::id{});
}

companion::companion(std::uint16_t port) : m_(std::make_unique<impl>(port)) {}

companion::~companion()
{
	stop();
}

void companion::start()
{
	std::lock_guard<std::mutex> guard(m_->control);
	if (m_->endpoint)
		return;
	{
		std::lock_guard<std::mutex> lock(m_->mutex);
		m_->stopping = false;
	}
	// A fresh endpoint per start: the library initialises one only once.
	auto endpoint = std::make_unique<server_type>();
	endpoint->clear_access_channels(websocketpp::log::alevel::all);
	endpoint->clear_error_channels(websocketpp::log::elevel::all);
	endpoint->init_asio();
	endpoint->set_reuse_addr(true);
	m_->endpoint = std::move(endpoint);
	m_->install_handlers();

	websocketpp::lib::error_code ec;
	const asio::ip::tcp::endpoint where(asio::ip::address_v4::loopback(), m_->port);
	m_->endpoint->listen(where, ec);
	if (!ec)
		m_->endpoint->start_accept(ec);
	if (ec) {
		m_->endpoint.reset();
		throw std::runtime_error("companion stand-in cannot listen on "
					 "127.0.0.1:" +
					 std::to_string(m_->port) + ": " + ec.message());
	}
	m_->thread = std::thread([this] { m_->run_loop(); });
}

void companion::stop()
{
	std::lock_guard<std::mutex> guard(m_->control);
	if (!m_->endpoint)
		return;
	{
		std::lock_guard<std::mutex> lock(m_->mutex);
		m_->stopping = true;
	}
	m_->changed.notify_all();
	impl *state = m_.get();
	asio::post(m_->endpoint->get_io_service(), [state] { state->shut_down_on_loop(); });
	m_->thread.join();
	m_->live.clear();
	m_->current.reset();
	m_->endpoint.reset();
}

bool companion::listening() const
{
	std::lock_guard<std::mutex> guard(m_->control);
	return m_->endpoint != nullptr;
}

void companion::set_activation(activation_answer answer)
{
	std::lock_guard<std::mutex> lock(m_->mutex);
	m_->activation = std::move(answer);
}

void companion::set_accept_handshake(bool accept)
{
	std::lock_guard<std::mutex> lock(m_->mutex);
	m_->accept_handshake = accept;
}

void companion::set_handshake_delay(millis delay)
{
	std::lock_guard<std::mutex> lock(m_->mutex);
	m_->handshake_delay = delay;
}

void companion::set_observer(observer obs)
{
	std::lock_guard<std::mutex> lock(m_->mutex);
	m_->callbacks = std::move(obs);
}

std::vector<close_record> companion::closes() const
{
	std::lock_guard<std::mutex> lock(m_->mutex);
	return m_->close_log;
}

std::vector<frame> companion::frames() const
{
	std::lock_guard<std::mutex> lock(m_->mutex);
	return m_->frames;
}

void companion::clear_frames()
{
	std::lock_guard<std::mutex> lock(m_->mutex);
	m_->frames.clear();
}

std::vector<std::string> companion::requested_subprotocols() const
{
	std::lock_guard<std::mutex> lock(m_->mutex);
	return m_->subprotocols;
}

std::size_t companion::handshakes_seen() const
{
	std::lock_guard<std::mutex> lock(m_->mutex);
	return m_->handshakes;
}

std::size_t companion::connections_opened() const
{
	std::lock_guard<std::mutex> lock(m_->mutex);
	return m_->opened;
}

std::size_t companion::connections_closed() const
{
	std::lock_guard<std::mutex> lock(m_->mutex);
	return m_->closed;
}

bool companion::connected() const
{
	std::lock_guard<std::mutex> lock(m_->mutex);
	return m_->opened > m_->closed;
}

int companion::last_close_code() const
{
	std::lock_guard<std::mutex> lock(m_->mutex);
	return m_->last_close_code;
}

bool companion::wait_for_frames(std::size_t n, millis timeout) const
{
	return m_->wait(timeout, [&] { return m_->frames.size() >= n; });
}

std::optional<frame> companion::wait_for_frame(const frame_match &match, millis timeout) const
{
	std::vector<frame> found = wait_for_matching(match, 1, timeout);
	if (found.empty())
		return std::nullopt;
	return found.front();
}

std::vector<frame> companion::wait_for_matching(const frame_match &match, std::size_t n, millis timeout) const
{
	std::vector<frame> found;
	// Frames are only ever appended (or cleared), so each wake-up resumes
	// where the last scan stopped.
	std::size_t scanned = 0;
	m_->wait(timeout, [&] {
		if (scanned > m_->frames.size()) {
			scanned = 0;
			found.clear();
		}
		for (; scanned < m_->frames.size() && found.size() < n; ++scanned) {
			if (match(m_->frames[scanned]))
				found.push_back(m_->frames[scanned]);
		}
		return found.size() >= n;
	});
	return found;
}

bool companion::wait_for_connection(millis timeout, std::size_t count) const
{
	return m_->wait(timeout, [&] { return m_->opened >= count; });
}

bool companion::wait_for_close(millis timeout, std::size_t count) const
{
	return m_->wait(timeout, [&] { return m_->closed >= count; });
}

bool companion::wait_for_handshake(millis timeout, std::size_t count) const
{
	return m_->wait(timeout, [&] { return m_->handshakes >= count; });
}

bool companion::send(const std::string &bytes, int opcode)
{
	impl *state = m_.get();
	return m_->call_on_loop([state, bytes, opcode] { return state->send_on_loop(state->current, bytes, opcode); });
}

bool companion::close(std::uint16_t code, const std::string &reason)
{
	impl *state = m_.get();
	return m_->call_on_loop([state, code, reason] {
		websocketpp::lib::error_code ec;
		state->endpoint->close(state->current, static_cast<websocketpp::close::status::value>(code), reason,
				       ec);
		return !ec;
	});
}

bool companion::drop()
{
	impl *state = m_.get();
	return m_->call_on_loop([state] { return state->reset_connection(state->current); });
}

bool companion::stop_reading()
{
	return m_->call_on_loop([state = m_.get()] { return state->set_reading(false); });
}

bool companion::resume_reading()
{
	return m_->call_on_loop([state = m_.get()] { return state->set_reading(true); });
}

std::size_t companion::unread_bytes()
{
	impl *state = m_.get();
	auto bytes = std::make_shared<std::atomic<std::size_t>>(0);
	m_->call_on_loop([state, bytes] {
		websocketpp::lib::error_code ec;
		server_type::connection_ptr con = state->endpoint->get_con_from_hdl(state->current, ec);
		if (!con)
			return false;
		asio::error_code socket_ec;
		bytes->store(con->get_raw_socket().available(socket_ec));
		return !socket_ec;
	});
	return bytes->load();
}

} // namespace companion_double
