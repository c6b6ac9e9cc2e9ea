#pragma once

#include <string>

// Handles the payload text of one incoming data message. Never throws.
void handle_message_text(const std::string &payload);
