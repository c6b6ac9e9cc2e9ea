#include "sending.hpp"

#include "connection.hpp"
#include "module_state.hpp"

uint32_t message_counter = 1;

namespace {

// Guarded by connection_mutex. Once the companion has been told this
// instance is gone, nothing else may follow it on the link.
bool link_deactivated = false;

bool send_on_link(json message, bool last)
{
	if (!is_connected())
		return false;

	std::lock_guard<std::mutex> lock(connection_mutex);
	if (link_deactivated)
		return false;
	message["msgId"] = std::to_string(message_counter);
	const std::string text = serialize_compact(message);
	++message_counter;
	if (last)
		link_deactivated = true;
	return client_send_text(text);
}

} // namespace

std::string serialize_compact(const json &message)
{
	// Invalid UTF-8 from OBS names is repaired to U+FFFD rather than
	// thrown into OBS's callbacks; valid text comes out byte for byte as
	// the strict form would write it.
	return message.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool send_message(json message)
{
	return send_on_link(std::move(message), false);
}

bool send_last_message(json message)
{
	return send_on_link(std::move(message), true);
}

void reopen_sending()
{
	link_deactivated = false;
}
