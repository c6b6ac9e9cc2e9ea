#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

using json = nlohmann::json;

// Guarded by connection_mutex; only send_message touches it.
extern uint32_t message_counter;

// The one compact serialisation of every outgoing text: keys in byte
// order, UTF-8 unescaped, invalid UTF-8 bytes repaired to U+FFFD. Never
// throws on bad text; only exhausted memory can escape.
std::string serialize_compact(const json &message);

// Stamps "msgId", serialises and hands one text frame to the client.
// Returns whether the WebSocket client accepted the frame. Sends nothing
// once the last message (the deactivation) went out on this connection.
bool send_message(json message);
bool send_last_message(json message);
// A new connection may send again. Caller holds connection_mutex.
void reopen_sending();
