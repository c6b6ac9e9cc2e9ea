#include "sending.hpp"

#include "connection.hpp"
#include "module_state.hpp"

uint32_t message_counter = 1;

std::string serialize_compact(const json &message)
{
	// Invalid UTF-8 from OBS names is repaired to U+FFFD rather than
	// thrown into OBS's callbacks; valid text comes out byte for byte as
	// the strict form would write it.
	return message.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool send_message(json message)
{
	if (!is_connected())
		return false;

	std::lock_guard<std::mutex> lock(connection_mutex);
	message["msgId"] = std::to_string(message_counter);
	const std::string text = serialize_compact(message);
	++message_counter;
	return client_send_text(text);
}
