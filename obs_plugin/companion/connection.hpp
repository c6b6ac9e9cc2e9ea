#pragma once

#include <cstdint>
#include <string>

extern const uint16_t companion_port;
extern const std::string websocket_subprotocol;

bool start_client();
void stop_client();
bool is_connected();

// Queues one text frame on the connection; false when the handle has
// expired, the connection is not open or the library refused the frame.
// Caller holds connection_mutex.
bool client_send_text(const std::string &text);
