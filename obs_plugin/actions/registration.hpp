#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "module_state.hpp"

// Texts of the last registration of each group handed to send_message.
extern std::string last_plain_actions;
extern std::string last_parameterized_actions;

nlohmann::json make_action_descriptor(std::string_view action_id, std::string_view display_key,
				      const std::vector<nlohmann::json> &parameters);

nlohmann::json actions_register_request(nlohmann::json actions, const guid_pair &guids);

// Sends the message only when its text differs from the stored one; the
// stored text is replaced before the send, whatever the send then yields.
// True when the message was handed on.
bool send_if_changed(const nlohmann::json &message, std::string &stored);

// The registration of the eight actions with list parameters, built from
// the scene cache and OBS's current collection.
nlohmann::json parameterized_actions_request(const guid_pair &guids);

void register_plain_actions();
// Sends the plain registration once more when the one that went out
// differs from what the stored GUIDs give; nothing when none went out yet.
void register_plain_actions_again();
void register_parameterized_actions();
// False while no registration of the eight can have read the GUIDs yet:
// the first will then carry those just stored. Any thread.
bool parameterized_actions_may_lack_guids();
// The same from the cache as it stands, once a registration went out; on
// OBS's UI thread, where the cache is kept.
void register_parameterized_actions_again();
