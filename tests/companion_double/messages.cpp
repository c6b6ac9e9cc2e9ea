#include "companion_double/companion_double.hpp"

#include <utility>

namespace companion_double {

nlohmann::json frame::json() const
{
	// No exceptions: a frame that is not JSON is just not JSON here.
	return nlohmann::json::parse(text, nullptr, false);
}

std::string frame::path() const
{
	const nlohmann::json value = json();
	if (!value.is_object())
		return {};
	const auto found = value.find("path");
	if (found == value.end() || !found->is_string())
		return {};
	return found->get<std::string>();
}

frame_match path_is(std::string path)
{
	return [path = std::move(path)](const frame &f) { return f.path() == path; };
}

activation_answer answer_at_once()
{
	return activation_answer{};
}

activation_answer answer_late(millis delay)
{
	activation_answer answer;
	answer.timing = answer_timing::delayed;
	answer.delay = delay;
	return answer;
}

activation_answer answer_never()
{
	activation_answer answer;
	answer.timing = answer_timing::never;
	return answer;
}

activation_answer answer_failed(nlohmann::json result)
{
	activation_answer answer;
	answer.result = std::move(result);
	return answer;
}

std::string activation_reply_text(const activation_answer &answer)
{
	if (answer.raw_text)
		return *answer.raw_text;
	nlohmann::json reply = {
		{"verb", "SET"},
		{"path", activate_path},
		{"payload", {{"integrationGuid", answer.integration_guid}, {"instanceGuid", answer.instance_guid}}}};
	if (answer.result)
		reply["result"] = *answer.result;
	return reply.dump();
}

std::string invocation_broadcast(const std::string &integration_guid, const std::string &action_id,
				 const nlohmann::json &parameters)
{
	const nlohmann::json message = {
		{"verb", "BROADCAST"},
		{"path", invoke_path},
		{"payload",
		 {{"integrationGuid", integration_guid}, {"actionId", action_id}, {"parameters", parameters}}}};
	return message.dump();
}

} // namespace companion_double
