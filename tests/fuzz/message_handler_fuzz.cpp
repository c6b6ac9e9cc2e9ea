// Feeds arbitrary bytes to the message handler as one incoming message,
// with an activated integration so that invocations reach the action
// handlers and, through them, the OBS double. Anything the double counts as
// misuse, and any reference or allocation left behind, aborts the run.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "companion/message_handler.hpp"
#include "module.hpp"
#include "module_state.hpp"
#include "obs_double/obs_double.hpp"

namespace {

// The seed corpus addresses its invocations to this GUID.
const char fuzz_integration_guid[] = "6f1c2a9e-3b7d-4e58-9a41-0c2d8e7f5b13";
const char fuzz_instance_guid[] = "b2e4d6f8-1a3c-4e5f-8b7d-9c0e2f4a6b81";

// A small OBS: two collections, scenes with audio and video items, a group,
// a nested scene, a duplicate scene name, a null list entry and channels 1-5.
void build_model()
{
	obs_double::reset();

	obs_source_t *mic = obs_double::add_source("Mic");
	obs_source_t *desktop = obs_double::add_source("Desktop Audio");
	obs_source_t *aux = obs_double::add_source("Aux");
	obs_source_t *camera = obs_double::add_source("Camera", OBS_SOURCE_VIDEO);
	obs_source_t *av = obs_double::add_source("Capture", OBS_SOURCE_VIDEO | OBS_SOURCE_AUDIO);
	obs_source_t *unnamed = obs_double::add_source(nullptr);

	obs_source_t *scene1 = obs_double::add_scene("Main", "Scene 1");
	obs_source_t *scene2 = obs_double::add_scene("Main", "Scene 2");
	obs_source_t *dup = obs_double::add_scene("Main", "Scene 2");
	obs_double::add_scene_list_entry("Main", nullptr);
	obs_double::add_scene_list_entry("Main", mic);
	obs_source_t *other = obs_double::add_scene("Other", "Other Scene");
	obs_source_t *nested = obs_double::add_unlisted_scene("Nested");
	obs_source_t *group = obs_double::add_group("Group 1");

	obs_double::add_item(scene1, mic);
	obs_double::add_item(scene1, camera, false);
	obs_double::add_item(scene1, av);
	obs_double::add_item(scene1, group);
	obs_double::add_item(scene1, nested);
	obs_double::add_item(scene1, unnamed);
	obs_double::add_item(scene2, desktop);
	obs_double::add_item(scene2, camera);
	obs_double::add_item(scene2, mic, false);
	obs_double::add_item(dup, aux);
	obs_double::add_item(group, aux);
	obs_double::add_item(nested, camera);
	obs_double::add_item(other, av);

	obs_double::set_current_collection("Main");
	obs_double::set_current_scene(scene1);
	obs_double::set_current_profile("Default");

	obs_double::set_output_channel(1, desktop);
	obs_double::set_output_channel(2, av);
	obs_double::set_output_channel(3, mic);
	obs_double::set_output_channel(4, aux);
	obs_double::set_output_channel(5, unnamed);

	obs_double::options opts;
	opts.start_stop_changes_state = true;
	opts.scene_switch_fires_event = true;
	opts.collection_switch_fires_events = true;
	obs_double::set_options(opts);
}

void store_guids()
{
	std::lock_guard<std::mutex> lock(connection_mutex);
	integration_guid = fuzz_integration_guid;
	instance_guid = fuzz_instance_guid;
}

[[noreturn]] void finding(const char *what, const std::string &detail)
{
	std::fprintf(stderr, "FINDING: %s\n%s\n", what, detail.c_str());
	std::abort();
}

void check_double()
{
	std::string errors;
	for (const auto &error : obs_double::errors())
		errors += error + "\n";
	if (!errors.empty())
		finding("the OBS double saw misuse", errors);
	if (obs_double::outstanding_references() != 0 || obs_double::outstanding_allocations() != 0)
		finding("OBS objects left unreleased", obs_double::leaks());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// A fresh model for every input: a switch or a mute made by one input
	// must not steer the next.
	build_model();
	store_guids();
	// Invocations reach the actions through the hooks the module sets.
	join_layers();

	handle_message_text(std::string(reinterpret_cast<const char *>(data), size));

	check_double();
	return 0;
}
