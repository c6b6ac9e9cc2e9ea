#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

extern const uint16_t companion_port;
extern const std::string websocket_subprotocol;

// Guarded by connection_mutex. The handle is the client library's own
// (a weak pointer);
// empty until the client thread has built the connection.
extern std::unique_ptr<std::thread> client_thread;
extern std::weak_ptr<void> g_connection;

bool start_client();
void stop_client();
bool is_connected();

// Queues one text frame on the connection; false when the handle has
// expired, the connection is not open or the library refused the frame.
// Caller holds connection_mutex.
bool client_send_text(const std::string &text);
