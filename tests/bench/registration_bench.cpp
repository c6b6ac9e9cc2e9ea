// Cost of the scene-change path: one refresh of the scene cache and one
// registration pass of the parameterised actions, against the OBS double,
// with N scenes of 20 sources each.
//
// The pass only builds and sends while connected, so the process runs the
// companion stand-in on 127.0.0.1:9010 and loads the module once: every
// pass goes through the real gate, the real send_message and the real
// client. Run it in a network namespace of its own (scripts/netns-run) so
// the port is free. The module's client logs every frame to stdout, as the
// library does by default; send stdout elsewhere and read the figures from
// --benchmark_out.

#include "actions/registration.hpp"
#include "actions/scene_cache.hpp"
#include "actions/list_parameters.hpp"
#include "actions/vocabulary.hpp"
#include "companion/connection.hpp"
#include "companion/sending.hpp"
#include "companion_double/companion_double.hpp"
#include "frontend_hooks.hpp"
#include "module_state.hpp"
#include "obs_double/obs_double.hpp"
#include "support/budgets.hpp"
#include "support/harness.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr int sources_per_scene = 20;
// Of each scene's sources, this many carry video; the rest are audio only.
constexpr int video_per_scene = 12;

struct model {
	obs_source_t *first_scene = nullptr;
};

// N scenes in "Main", a second collection, 20 distinct sources per scene.
model build_model(int scenes)
{
	obs_double::reset();
	model built;
	obs_double::add_collection("Main");
	obs_double::add_collection("Backup");
	for (int s = 0; s < scenes; ++s) {
		char name[32];
		std::snprintf(name, sizeof name, "Scene %04d", s);
		obs_source_t *scene = obs_double::add_scene("Main", name);
		if (s == 0)
			built.first_scene = scene;
		for (int i = 0; i < sources_per_scene; ++i) {
			char source_name[48];
			std::snprintf(source_name, sizeof source_name, "Source %04d-%02d", s, i);
			obs_double::add_item(scene, obs_double::add_source(source_name, i < video_per_scene
												? OBS_SOURCE_VIDEO
												: OBS_SOURCE_AUDIO));
		}
	}
	obs_double::set_current_collection("Main");
	obs_double::set_current_scene(built.first_scene);
	return built;
}

companion_double::companion *stand_in = nullptr;

void scene_changed_pass()
{
	on_frontend_event(OBS_FRONTEND_EVENT_SCENE_CHANGED, nullptr);
}

// Nothing changed since the last pass: a scene switch.
void BM_PassUnchanged(benchmark::State &state)
{
	const model built = build_model(static_cast<int>(state.range(0)));
	scene_changed_pass(); // registers this model once
	const uint32_t sent_before = [] {
		std::lock_guard<std::mutex> lock(connection_mutex);
		return message_counter;
	}();
	for (auto _ : state) {
		state.PauseTiming();
		obs_double::clear_calls(); // the double's log would grow
		state.ResumeTiming();
		scene_changed_pass();
	}
	std::lock_guard<std::mutex> lock(connection_mutex);
	if (message_counter != sent_before)
		state.SkipWithError("an unchanged pass sent a message");
	state.SetComplexityN(state.range(0));
	state.counters["text_bytes"] = static_cast<double>(last_parameterized_actions.size());
	(void)built;
}

// Every pass sees a scene appear or disappear: all eight descriptors are
// built, serialised and handed to the client.
void BM_PassChanged(benchmark::State &state)
{
	const model built = build_model(static_cast<int>(state.range(0)));
	scene_changed_pass();
	const uint32_t sent_before = [] {
		std::lock_guard<std::mutex> lock(connection_mutex);
		return message_counter;
	}();
	bool listed = true;
	for (auto _ : state) {
		state.PauseTiming();
		obs_double::clear_calls();
		stand_in->clear_frames();
		if (listed)
			obs_double::remove_scene("Main", "Scene 0000");
		else
			obs_double::add_scene_list_entry("Main", built.first_scene);
		listed = !listed;
		state.ResumeTiming();
		scene_changed_pass();
	}
	std::lock_guard<std::mutex> lock(connection_mutex);
	if (message_counter - sent_before != static_cast<uint32_t>(state.iterations()))
		state.SkipWithError("a changed pass did not send");
	state.SetComplexityN(state.range(0));
	state.counters["text_bytes"] = static_cast<double>(last_parameterized_actions.size());
}

// The serialisation of one registration alone, the message built exactly
// as the pass builds it.
void BM_SerializeRegistration(benchmark::State &state)
{
	build_model(static_cast<int>(state.range(0)));
	if (!refresh_scene_cache()) {
		state.SkipWithError("refresh failed");
		return;
	}
	const nlohmann::json message = parameterized_actions_request(copy_guids());

	std::size_t bytes = 0;
	for (auto _ : state) {
		std::string text = serialize_compact(message);
		bytes = text.size();
		benchmark::DoNotOptimize(text);
	}
	state.SetComplexityN(state.range(0));
	state.counters["text_bytes"] = static_cast<double>(bytes);
}

BENCHMARK(BM_PassUnchanged)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(BM_PassChanged)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(BM_SerializeRegistration)
	->Arg(10)
	->Arg(100)
	->Arg(1000)
	->Unit(benchmark::kMillisecond)
	->Complexity(benchmark::oN);

} // namespace

int main(int argc, char **argv)
{
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;

	obs_double::reset();
	companion_double::companion companion;
	companion.start();
	stand_in = &companion;
	obs_module_load();
	if (!harness::wait_until(is_connected, budget::step)) {
		std::fprintf(stderr, "the module did not connect\n");
		return 1;
	}
	{
		std::lock_guard<std::mutex> lock(connection_mutex);
		integration_guid = companion_double::default_integration_guid;
		instance_guid = companion_double::default_instance_guid;
	}

	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();

	obs_module_unload();
	companion.stop();
	stand_in = nullptr;
	return 0;
}
