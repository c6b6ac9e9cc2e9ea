#include "message_handler.hpp"

#include <nlohmann/json.hpp>

#include "actions/registration.hpp"
#include "actions/ui_thread.hpp"
#include "actions/vocabulary.hpp"
#include "client_thread_control.hpp"
#include "module_state.hpp"

using json = nlohmann::json;

namespace {

const char invoke_path[] = "/api/v1/integration/sdk/action/invoke";
const char activate_path[] = "/api/v1/integration/activate";

// A missing or null "result" passes; anything but a "code" of exactly
// "SUCCESS" drops the message (a wrong form throws and drops it too).
bool result_passes(const json &message)
{
	const auto result = message.find("result");
	if (result == message.end() || result->is_null())
		return true;
	return result->at("code").get<std::string>() == "SUCCESS";
}

action_parameters read_parameters(const json &value)
{
	if (!value.is_object())
		throw std::invalid_argument("parameters must be an object");
	action_parameters parameters;
	for (const auto &member : value.items())
		parameters.emplace(member.key(),
				   member.value().get<std::string>());
	return parameters;
}

void handle_activation_reply(const json &message)
{
	const auto payload = message.find("payload");
	if (payload == message.end() || payload->is_null())
		return;

	const auto received_integration =
		payload->at("integrationGuid").get<std::string>();
	const auto received_instance =
		payload->at("instanceGuid").get<std::string>();
	bool stored = false;
	{
		std::lock_guard<std::mutex> lock(connection_mutex);
		if (integration_guid.empty() && !received_integration.empty() &&
		    instance_guid.empty() && !received_instance.empty()) {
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
	if (stored)
		register_plain_actions_again();
}

struct invocation_scope {
	invocation_scope() = default;
	invocation_scope(const invocation_scope &) = delete;
	invocation_scope &operator=(const invocation_scope &) = delete;
	~invocation_scope() { end_invocation(); }
};

void dispatch(const std::string &action_id, const action_parameters &parameters)
{
	for (const auto &action : action_table) {
		if (action.id != action_id)
			continue;
		// Once OBS's exit has begun nothing more is carried out.
		if (!begin_invocation())
			return;
		invocation_scope scope;
		if (!action.on_ui_thread())
			action.handler(parameters);
		else if (accepts_parameters(action, parameters))
			// The handler checks again there; refused parameters
			// must not cost OBS's UI thread anything.
			run_on_ui_thread(action.handler, parameters);
		return;
	}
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

	const action_parameters parameters =
		read_parameters(payload->at("parameters"));
	const auto action_id = payload->at("actionId").get<std::string>();
	dispatch(action_id, parameters);
}

} // namespace

void handle_message_text(const std::string &payload)
{
	if (payload.empty())
		return;
	try {
		const json message = json::parse(payload);
		if (!result_passes(message))
			return;
		const auto verb = message.at("verb").get<std::string>();
		if (verb == "BROADCAST") {
			if (message.at("path").get<std::string>() ==
			    invoke_path)
				handle_invocation(message);
		} else if (verb == "SET") {
			if (message.at("path").get<std::string>() ==
			    activate_path)
				handle_activation_reply(message);
		}
	} catch (const std::exception &) {
		// Dropped without a trace; the next message is handled as
		// usual.
	}
}
