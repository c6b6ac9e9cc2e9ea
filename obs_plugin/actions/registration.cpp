#include "registration.hpp"

#include <atomic>
#include <mutex>
#include <optional>

#include "companion/connection.hpp"
#include "companion/protocol.hpp"
#include "companion/sending.hpp"
#include "list_parameters.hpp"
#include "module_state.hpp"
#include "scene_cache.hpp"
#include "vocabulary.hpp"

std::string last_plain_actions;
std::string last_parameterized_actions;

namespace {

// What the last parameterised text was built from. Each scene switch runs
// a pass on OBS's UI thread; when none of this changed the text cannot
// have changed, so the pass ends without building it.
struct parameterized_inputs {
	std::vector<std::string> collections;
	std::string current;
	scene_map scenes;
	guid_pair guids;

	bool operator==(const parameterized_inputs &other) const
	{
		return current == other.current && guids.integration == other.guids.integration &&
		       guids.instance == other.guids.instance && collections == other.collections &&
		       scenes == other.scenes;
	}
};

std::optional<parameterized_inputs> last_inputs;

// Set before a pass reads the GUIDs, so that an activation reply that
// stores them after that read sees it set and has the pass run again.
std::atomic<bool> parameterized_pass_begun{false};

// Post-load registers on OBS's thread while an activation reply may send
// the registration again from the client thread; the two must not
// interleave, or an older text could go out after a newer one. They take
// activation_mutex for it, which already comes before connection_mutex, so
// no new pair of locks is nested.

// Caller holds activation_mutex.
void send_plain_actions()
{
	nlohmann::json actions = nlohmann::json::array();
	for (std::size_t i = 0; i < plain_action_count; ++i)
		actions.push_back(make_action_descriptor(action_table[i].id, action_table[i].display_key, {}));

	send_if_changed(actions_register_request(std::move(actions), copy_guids()), last_plain_actions);
}

parameterized_inputs current_inputs()
{
	parameterized_inputs inputs;
	inputs.collections = scene_cache.order;
	inputs.current = current_collection_name();
	if (const scene_map *scenes = scene_cache.find(inputs.current))
		inputs.scenes = *scenes;
	inputs.guids = copy_guids();
	return inputs;
}

} // namespace

nlohmann::json make_action_descriptor(std::string_view action_id, std::string_view display_key,
				      const std::vector<nlohmann::json> &parameters)
{
	nlohmann::json descriptor = nlohmann::json::object();
	descriptor["actionId"] = action_id;
	descriptor["name"] = display_key;
	descriptor["parameters"] = nlohmann::json::array();
	for (const auto &parameter : parameters)
		descriptor["parameters"].push_back(parameter);
	return descriptor;
}

nlohmann::json actions_register_request(nlohmann::json actions, const guid_pair &guids)
{
	nlohmann::json instance = {{"instanceGuid", guids.instance}, {"integrationGuid", guids.integration}};
	nlohmann::json payload = nlohmann::json::object();
	payload["actions"] = std::move(actions);
	payload["instance"] = std::move(instance);
	return {{"path", actions_register_path}, {"payload", std::move(payload)}, {"verb", verb_set}};
}

bool send_if_changed(const nlohmann::json &message, std::string &stored)
{
	std::string text = serialize_compact(message);
	if (text == stored)
		return false;
	stored = std::move(text);
	send_message(message);
	return true;
}

void register_plain_actions()
{
	std::lock_guard<std::mutex> lock(activation_mutex);
	if (!is_connected())
		return;
	send_plain_actions();
}

void register_plain_actions_again()
{
	std::lock_guard<std::mutex> lock(activation_mutex);
	// The first registration is post-load's: if it has not gone out yet
	// it will carry the GUIDs just stored. Once the exit has begun the
	// deactivation is the last word.
	if (exit_begun() || last_plain_actions.empty() || !is_connected())
		return;
	send_plain_actions();
}

nlohmann::json parameterized_actions_request(const guid_pair &guids)
{
	const parameter_list collections = build_collection_parameters();
	const parameter_list scenes = build_scene_parameters();
	const parameter_list sources = build_source_parameters();
	const parameter_list mixers = build_mixer_parameters();
	const parameter_list *lists[] = {&collections, &scenes, &sources, &sources,
					 &sources,     &mixers, &mixers,  &mixers};

	nlohmann::json actions = nlohmann::json::array();
	for (std::size_t i = 0; i < action_count - plain_action_count; ++i) {
		const action_spec &action = action_table[plain_action_count + i];
		actions.push_back(make_action_descriptor(action.id, action.display_key, *lists[i]));
	}

	return actions_register_request(std::move(actions), guids);
}

void register_parameterized_actions()
{
	if (exit_begun())
		return;
	if (!is_connected())
		return;

	parameterized_pass_begun.store(true);
	parameterized_inputs inputs = current_inputs();
	if (last_inputs && inputs == *last_inputs)
		return;

	send_if_changed(parameterized_actions_request(inputs.guids), last_parameterized_actions);
	last_inputs = std::move(inputs);
}

bool parameterized_actions_may_lack_guids()
{
	return parameterized_pass_begun.load();
}

void register_parameterized_actions_again()
{
	// None went out yet: the first will carry the GUIDs.
	if (last_parameterized_actions.empty())
		return;
	register_parameterized_actions();
}
