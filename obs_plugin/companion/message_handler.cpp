#include "message_handler.hpp"

#include <map>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "guarded.hpp"
#include "link_hooks.hpp"
#include "module_state.hpp"
#include "protocol.hpp"

using json = nlohmann::json;

invocation_hook on_link_invocation = nullptr;
void (*on_link_activated)() = nullptr;

namespace {

using parameter_map = std::map<std::string, std::string>;

// A missing or null "result" passes; anything but a "code" of exactly
// "SUCCESS" drops the message (a wrong form throws and drops it too).
bool result_passes(const json &message)
{
	const auto result = message.find("result");
	if (result == message.end() || result->is_null())
		return true;
	return result->at("code").get<std::string>() == result_success;
}

parameter_map read_parameters(const json &value)
{
	if (!value.is_object())
		throw std::invalid_argument("parameters must be an object");
	parameter_map parameters;
	for (const auto &member : value.items())
		parameters.emplace(member.key(), member.value().get<std::string>());
	return parameters;
}

void handle_activation_reply(const json &message)
{
	const auto payload = message.find("payload");
	if (payload == message.end() || payload->is_null())
		return;

	const auto received_integration = payload->at("integrationGuid").get<std::string>();
	const auto received_instance = payload->at("instanceGuid").get<std::string>();
	bool stored = false;
	{
		std::lock_guard<std::mutex> lock(connection_mutex);
		if (integration_guid.empty() && !received_integration.empty() && instance_guid.empty() &&
		    !received_instance.empty()) {
			integration_guid = received_integration;
			instance_guid = received_instance;
			stored = true;
		}
	}
	activation_reply_seen = true;
	{
		// Taken and dropped: a waiter between its test of the flag
		// and its sleep holds it, so this cannot slip in between.
		std::lock_guard<std::mutex> lock(activation_mutex);
	}
	activation_cv.notify_all();
	// A reply after post-load's wait: the plain actions went out with
	// empty GUIDs and would stay so for as long as OBS runs.
	if (stored && on_link_activated)
		on_link_activated();
}

void handle_invocation(const json &message)
{
	const auto payload = message.find("payload");
	if (payload == message.end() || payload->is_null())
		return;

	std::string stored_guid;
	{
		std::lock_guard<std::mutex> lock(connection_mutex);
		stored_guid = integration_guid;
	}
	// Until the activation reply names this integration, nothing on the
	// connection may drive OBS.
	if (stored_guid.empty() || !payload->is_object())
		return;
	const auto guid = payload->find("integrationGuid");
	if (guid == payload->end() || *guid != json(stored_guid))
		return;

	const parameter_map parameters = read_parameters(payload->at("parameters"));
	const auto action_id = payload->at("actionId").get<std::string>();
	if (on_link_invocation)
		on_link_invocation(action_id, parameters);
}

} // namespace

void handle_message_text(const std::string &payload)
{
	if (payload.empty())
		return;
	// Whatever one message raises drops it without a trace; the next
	// message is handled as usual.
	guarded([&payload] {
		const json message = json::parse(payload);
		if (!result_passes(message))
			return;
		const auto verb = message.at("verb").get<std::string>();
		if (verb == verb_broadcast) {
			if (message.at("path").get<std::string>() == invoke_path)
				handle_invocation(message);
		} else if (verb == verb_set) {
			if (message.at("path").get<std::string>() == activate_path)
				handle_activation_reply(message);
		}
	});
}
