#pragma once

#include <map>
#include <string>

using action_parameters = std::map<std::string, std::string>;

// Handles the payload text of one incoming data message. Never throws a
// standard exception.
void handle_message_text(const std::string &payload);
