// The only translation unit that includes WebSocket++ (it is slow to
// compile); everything else reaches the connection through connection.hpp.
#include "connection.hpp"

#include <chrono>
#include <memory>
#include <thread>

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#endif
#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#include "client_thread_control.hpp"
#include "guarded.hpp"
#include "link_hooks.hpp"
#include "message_handler.hpp"
#include "module_state.hpp"
#include "sending.hpp"

using client_type = websocketpp::client<websocketpp::config::asio_client>;

client_type g_client;
websocketpp::connection_hdl g_connection;
std::unique_ptr<std::thread> client_thread;

const uint16_t companion_port = 9010;
const std::string websocket_subprotocol = "json";

void (*on_link_ended)() = nullptr;
void (*on_link_stopping)() = nullptr;

namespace {

// Guarded by connection_mutex. stop_client may run before the client
// thread has created the I/O context, when there is nothing to stop yet.
bool client_io_ready = false;
bool client_stop_requested = false;

// How long a stop lets the client finish writing and close the link.
constexpr std::chrono::milliseconds link_close_wait{250};

void link_ended()
{
	if (on_link_ended)
		on_link_ended();
}

// Ends start_client's wait, also one that has not begun yet. Called with
// no module lock held.
void report_link_outcome()
{
	link_outcome_seen = true;
	{
		// Taken and dropped: a waiter between its test of the flag
		// and its sleep holds it, so this cannot slip in between.
		std::lock_guard<std::mutex> lock(startup_wait_mutex);
	}
	startup_cv.notify_all();
}

void on_open(websocketpp::connection_hdl)
{
	{
		std::lock_guard<std::mutex> lock(connection_mutex);
		connected = true;
	}
	report_link_outcome();
}

void on_message(websocketpp::connection_hdl, client_type::message_ptr msg)
{
	// Nothing from one message may end the connection.
	guarded([&msg] { handle_message_text(msg->get_payload()); });
}

void on_close(websocketpp::connection_hdl)
{
	{
		std::lock_guard<std::mutex> lock(connection_mutex);
		connected = false;
	}
	mark_link_closed();
	// Stopped before the wait is ended: during the start-up wait there is
	// no status thread yet, and post-load, which the end of the wait lets
	// run, must not have its new thread stopped by this old outcome.
	link_ended();
	report_link_outcome();
}

// With nothing listening this comes within milliseconds; OBS's start must
// not wait out the second for it.
void on_fail(websocketpp::connection_hdl)
{
	{
		std::lock_guard<std::mutex> lock(connection_mutex);
		connected = false;
	}
	// As on_close: the stop comes first.
	link_ended();
	report_link_outcome();
}

void loop_failed()
{
	{
		std::lock_guard<std::mutex> lock(connection_mutex);
		connected = false;
	}
	link_ended();
}

client_type::connection_ptr make_connection()
{
	const std::string uri = "ws://127.0.0.1:" + std::to_string(companion_port);
	websocketpp::lib::error_code ec;
	client_type::connection_ptr con = g_client.get_connection(uri, ec);
	if (!con || ec)
		return con;

	con->set_open_handler(&on_open);
	con->set_message_handler(&on_message);
	con->set_close_handler(&on_close);
	con->set_fail_handler(&on_fail);
	if (!websocket_subprotocol.empty())
		con->add_subprotocol(websocket_subprotocol);
	g_connection = con->get_handle();
	return con;
}

void run_client()
{
	{
		std::lock_guard<std::mutex> lock(connection_mutex);
		if (client_stop_requested)
			return;
		g_client.init_asio();
		client_io_ready = true;
		client_type::connection_ptr con = make_connection();
		if (con)
			g_client.connect(con);
	}
	g_client.run();
}

void client_thread_main()
{
	bool ran = false;
	guarded([&ran] {
		run_client();
		ran = true;
	});
	// An error of the I/O library ends this thread, never OBS.
	if (!ran)
		guarded(loop_failed);
	// No handler runs any more: nothing is left for start_client to wait
	// for (a connection that could not even be built, or a loop error).
	guarded(report_link_outcome);
	guarded(mark_client_thread_finished);
}

// On the client thread, behind every frame queued before it: a normal
// closure, so the companion knows this instance is gone.
void close_link()
{
	websocketpp::lib::error_code ec;
	g_client.close(g_connection, websocketpp::close::status::normal, "", ec);
	if (ec)
		mark_link_closed(); // nothing open to close
}

} // namespace

bool is_connected()
{
	std::lock_guard<std::mutex> lock(connection_mutex);
	return connected;
}

bool client_send_text(const std::string &text)
{
	websocketpp::lib::error_code ec;
	g_client.send(g_connection, text, websocketpp::frame::opcode::text, ec);
	return !ec;
}

bool start_client()
{
	if (is_connected())
		return false;

	{
		std::lock_guard<std::mutex> lock(connection_mutex);
		connected = false;
		if (!client_thread) {
			// Only the new connection's outcome and activation
			// reply end the waits; an existing thread's may have
			// come already.
			link_outcome_seen = false;
			activation_reply_seen = false;
			reopen_sending();
			try {
				mark_client_thread_started();
				client_thread = std::make_unique<std::thread>(client_thread_main);
			} catch (const std::exception &) {
				// No thread, no connection: every sender skips.
				mark_client_thread_finished();
				return false;
			}
		}
	}

	std::unique_lock<std::mutex> wait_lock(startup_wait_mutex);
	const auto deadline = std::chrono::system_clock::now() + std::chrono::seconds(1);
	startup_cv.wait_until(wait_lock, deadline, [] { return link_outcome_seen.load(); });

	std::lock_guard<std::mutex> lock(connection_mutex);
	return connected;
}

void stop_client()
{
	std::unique_ptr<std::thread> thread;
	{
		std::lock_guard<std::mutex> lock(connection_mutex);
		if (!client_thread)
			return;
		client_stop_requested = true;
		if (client_io_ready)
			asio::post(g_client.get_io_service(), &close_link);
	}

	// The client thread may be waiting for OBS's UI thread, which may be
	// this one: it must be free to write what is queued.
	if (on_link_stopping)
		on_link_stopping();
	await_link_closed(std::chrono::steady_clock::now() + link_close_wait);
	{
		std::lock_guard<std::mutex> lock(connection_mutex);
		if (client_io_ready)
			g_client.stop();
	}

	switch (await_client_thread()) {
	case client_thread_wait::finished: {
		std::lock_guard<std::mutex> lock(connection_mutex);
		thread = std::move(client_thread);
		break;
	}
	case client_thread_wait::deferred:
		// The thread is inside an invocation that may be waiting for
		// OBS's UI thread, which is this one: joining would hang OBS.
		// The unload joins it once the UI thread has moved on.
		break;
	case client_thread_wait::abandoned: {
		std::lock_guard<std::mutex> lock(connection_mutex);
		abandon_client_thread(std::move(client_thread));
		break;
	}
	}

	if (thread)
		thread->join();

	std::lock_guard<std::mutex> lock(connection_mutex);
	thread.reset();
	connected = false;
	integration_guid.clear();
	instance_guid.clear();
}
