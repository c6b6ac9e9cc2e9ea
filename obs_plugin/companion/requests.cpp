/*
 * Builds the requests to the companion and passes them to the sending layer, which adds the
 * message id. Activation alone waits for a reply, which the client thread stores as the two GUIDs
 * under connection_mutex. Deactivation goes out as the last message, after which that connection
 * sends nothing more.
 */
#include "requests.hpp"

#include <chrono>

#include "connection.hpp"
#include "identity.hpp"
#include "module_state.hpp"
#include "protocol.hpp"
#include "sending.hpp"

namespace {

json register_request()
{
	json payload = json::object();
	payload["author"] = integration_author;
	payload["description"] = module_description;
	payload["icon"] = std::string(icon_base64);
	payload["integrationIdentifier"] = integration_identifier;
	payload["manualRegistration"] = true;
	payload["name"] = integration_name_key;
	return {{"path", register_path}, {"payload", payload}, {"verb", verb_set}};
}

} // namespace

bool register_integration()
{
	if (!is_connected())
		return false;
	return send_message(register_request());
}

bool activate_integration()
{
	if (!is_connected())
		return false;

	json payload = {{"integrationIdentifier", integration_identifier}, {"sdkType", sdk_type_action}};
	send_message({{"path", activate_path}, {"payload", payload}, {"verb", verb_set}});

	std::unique_lock<std::mutex> wait_lock(activation_mutex);
	const auto deadline = std::chrono::system_clock::now() + std::chrono::seconds(1);
	// A reply handled before the wait began still ends it at once.
	activation_cv.wait_until(wait_lock, deadline, [] { return activation_reply_seen.load(); });

	// The GUIDs decide, not the wait: a reply with an empty instanceGuid ends the wait early, yet
	// the result is false.
	std::lock_guard<std::mutex> lock(connection_mutex);
	return !instance_guid.empty() && !integration_guid.empty();
}

bool subscribe_action_invoke()
{
	if (!is_connected())
		return false;
	return send_message({{"path", invoke_path}, {"verb", verb_subscribe}});
}

void deactivate_integration()
{
	if (!is_connected())
		return;

	std::string instance;
	{
		// Copied in its own scope because send_last_message locks connection_mutex again, and a
		// std::mutex must not be locked twice by one thread.
		std::lock_guard<std::mutex> lock(connection_mutex);
		instance = instance_guid;
	}
	json payload = {{"instanceGuid", instance},
			{"integrationIdentifier", integration_identifier},
			{"sdkType", sdk_type_action}};
	send_last_message({{"path", deactivate_path}, {"payload", payload}, {"verb", verb_set}});
}
