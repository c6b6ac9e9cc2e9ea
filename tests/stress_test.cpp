// A hostile companion floods the module with invocations (valid and
// malformed, text and binary, a few of several megabytes) while the status
// thread reports and OBS's thread re-registers on scene events. Nothing of
// the valid invocations may be lost or reordered, memory must stay flat and
// everything taken from OBS must be given back.

#include <cstdio>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "companion_double/companion_double.hpp"
#include "support/race_rig.hpp"

namespace {

namespace cd = companion_double;
using namespace race_rig;

constexpr int source_count = 10;
const char scene_name[] = "Scene 1";

// Bytes the allocator has handed out and not had back, over every arena:
// unlike VmRSS it does not count free memory the allocator keeps. The
// sanitizers bring their own allocator, so there it reads 0.
std::size_t heap_in_use()
{
#ifdef __GLIBC__
	if (sanitized)
		return 0;
	const struct mallinfo2 info = mallinfo2();
	return info.uordblks + info.hblkhd;
#else
	// Only glibc tells; elsewhere the heap figure is not checked.
	return 0;
#endif
}

std::string source_name(int index)
{
	return "S" + std::to_string(index);
}

// One audio source per name in the scene the invocations address, so each
// valid mute or unmute is exactly one obs_source_set_muted call.
struct model {
	obs_source_t *scene;
	obs_source_t *other_scene;
};

model build_model()
{
	obs_double::reset();
	obs_source_t *scene = obs_double::add_scene("Main", scene_name);
	obs_source_t *other = obs_double::add_scene("Main", "Scene 2");
	// Sources added mid-flood go to the other scene: the invocations'
	// scene keeps its size, and so does the double's log of each one.
	for (int i = 0; i < source_count; ++i)
		obs_double::add_item(scene, obs_double::add_source(source_name(i).c_str()));
	obs_double::set_current_collection("Main");
	obs_double::set_current_scene(scene);
	obs_double::set_output_channel(1, obs_double::add_source("Desktop"));
	obs_double::set_output_channel(3, obs_double::add_source("Mic"));
	return {scene, other};
}

std::string mixer_invocation(const std::string &guid, int source, bool mute)
{
	return cd::invocation_broadcast(guid, mute ? "obs_mixer_mute" : "obs_mixer_unmute",
					{{"scene_name", scene_name}, {"mixer_name", source_name(source)}});
}

std::string expected_call(int source, bool mute)
{
	return "obs_source_set_muted(" + source_name(source) + "," + (mute ? "true" : "false") + ")";
}

// Messages the module must drop without touching a source's mute state.
std::string malformed(std::mt19937 &rng, const std::string &guid)
{
	const auto valid = mixer_invocation(guid, 0, true);
	switch (rng() % 10) {
	case 0:
		return valid.substr(0, rng() % valid.size());
	case 1:
		return mixer_invocation("0d0c0b0a-0000-0000-0000-000000000000", 1, true);
	case 2:
		return cd::invocation_broadcast(guid, "obs_mixer_mute",
						{{"scene_name", scene_name}, {"mixer_name", 7}});
	case 3:
		return cd::invocation_broadcast(guid, "obs_mixer_mutex", {});
	case 4:
		return R"({"verb":"BROADCAST","path":"/api/v1/integration/sdk/action/invoke","payload":[1,2,3]})";
	case 5:
		return R"([null,{"verb":"BROADCAST"}])";
	case 6: {
		auto j = nlohmann::json::parse(valid);
		j["result"] = {{"code", "FAILURE"}};
		return j.dump();
	}
	case 7:
		// The mixer name misses by case only.
		return cd::invocation_broadcast(guid, "obs_mixer_mute",
						{{"scene_name", scene_name}, {"mixer_name", "s1"}});
	case 8:
		return std::string(rng() % 64, '{');
	default:
		return cd::invocation_broadcast(guid, "obs_mixer_mute",
						{{"scene_name", "Scene 2"}, {"mixer_name", "S2"}});
	}
}

// Bytes that are not UTF-8 go in binary frames: a text frame carrying them
// is a protocol error that ends the connection, not a message.
std::string raw_bytes(std::mt19937 &rng)
{
	std::string bytes(1 + rng() % 256, '\0');
	for (auto &b : bytes)
		b = static_cast<char>(rng() & 0xff);
	return bytes;
}

TEST(StressFlood, NoValidInvocationIsLostAndMemoryStaysFlat)
{
	const int batches = sanitized ? 10 : 50;
	const int per_batch = 1000;
	const int big_frames = sanitized ? 2 : 6;

	const model obs_model = build_model();
	cd::companion companion;
	module_rig::listen(companion);

	obs_thread obs;
	obs.run("load", [] { obs_module_load(); });
	obs.run("post_load", [] { obs_module_post_load(); });
	const std::string guid = copy_guids().integration;
	ASSERT_EQ(guid, cd::default_integration_guid);
	ASSERT_TRUE(companion.wait_for_frame(cd::path_is(cd::invoke_path), budget::step).has_value());

	const long rss_before = proc_status_kb("VmRSS");
	long rss_warm = 0;
	std::size_t heap_warm = 0;
	std::mt19937 rng(20240611);
	std::size_t valid_sent = 0, malformed_sent = 0, binary_sent = 0;
	std::size_t big_bytes = 0;
	int added_sources = 0;
	std::size_t status_frames = 0, register_frames = 0;
	const auto flood_start = std::chrono::steady_clock::now();

	for (int batch = 0; batch < batches; ++batch) {
		std::vector<std::string> expected;
		for (int i = 0; i < per_batch; ++i) {
			const bool binary = rng() % 4 == 0;
			const int opcode = binary ? cd::binary_opcode : cd::text_opcode;
			if (rng() % 2 == 0) {
				const int source = static_cast<int>(rng() % source_count);
				const bool mute = rng() % 2 == 0;
				ASSERT_TRUE(companion.send(mixer_invocation(guid, source, mute), opcode));
				expected.push_back(expected_call(source, mute));
				++valid_sent;
			} else if (binary && rng() % 3 == 0) {
				ASSERT_TRUE(companion.send_binary(raw_bytes(rng)));
				++malformed_sent;
			} else {
				ASSERT_TRUE(companion.send(malformed(rng, guid), opcode));
				++malformed_sent;
			}
			binary_sent += binary ? 1 : 0;

			// OBS's thread adds a source and announces it, so
			// the parameterised actions are rebuilt and sent
			// mid-flood.
			if (i % 250 == 0) {
				const std::string name = "Extra " + std::to_string(added_sources++);
				obs.run("scene event", [&] {
					obs_double::add_item(obs_model.other_scene,
							     obs_double::add_source(name.c_str()));
					obs_double::fire_event(OBS_FRONTEND_EVENT_SCENE_LIST_CHANGED);
				});
			}
		}
		if (batch < big_frames) {
			// Megabytes of padding around a valid invocation,
			// then an unterminated string of the same size.
			const std::size_t size = (1u + rng() % 4u) << 20;
			auto j = nlohmann::json::parse(mixer_invocation(guid, 3, batch % 2 == 0));
			j["padding"] = std::string(size, 'x');
			ASSERT_TRUE(companion.send_text(j.dump()));
			expected.push_back(expected_call(3, batch % 2 == 0));
			++valid_sent;
			ASSERT_TRUE(companion.send_binary("{\"verb\":\"" + std::string(size, 'y')));
			++malformed_sent;
			big_bytes += 2 * size;
		}

		// Handled in order on one thread: once the batch's last mute
		// has been carried out the whole batch has.
		ASSERT_TRUE(harness::wait_until(
			[&] { return obs_double::count_calls("obs_source_set_muted") >= expected.size(); },
			budget::batch))
			<< "batch " << batch << ": " << obs_double::count_calls("obs_source_set_muted") << " of "
			<< expected.size() << " carried out";
		ASSERT_EQ(obs_double::calls_to("obs_source_set_muted"), expected) << "batch " << batch;
		// The log and the stand-in's record would otherwise grow with
		// the flood (each registration lists every source).
		obs_double::clear_calls();
		for (const auto &f : companion.frames()) {
			status_frames += f.path() == status_path ? 1 : 0;
			register_frames += f.path() == actions_register_path ? 1 : 0;
		}
		companion.clear_frames();
		if (batch == big_frames) {
			rss_warm = proc_status_kb("VmRSS");
			heap_warm = heap_in_use();
		}
	}
	const auto flood_ms =
		std::chrono::duration_cast<millis>(std::chrono::steady_clock::now() - flood_start).count();
	const long rss_after = proc_status_kb("VmRSS");
	const std::size_t heap_after = heap_in_use();
	const long peak = proc_status_kb("VmHWM");

	// The connection survived, the status thread kept reporting and the
	// scene events were registered.
	EXPECT_EQ(companion.connections_closed(), 0u);
	EXPECT_TRUE(status_thread_flag());
	// About one report a second; every scene event re-registered, since
	// each one added a source.
	EXPECT_GE(status_frames, static_cast<std::size_t>(flood_ms / 1000 / 2));
	EXPECT_GE(register_frames, static_cast<std::size_t>(added_sources));

	// The frames themselves are gone once handled: what is left is the
	// allocator's slack. The address sanitizer keeps up to 256 MB of freed
	// memory in quarantine on purpose, so it gets more room.
	const long rss_bound_kb = (sanitized ? 768L : 256L) * 1024;
	EXPECT_LT(rss_after - rss_before, rss_bound_kb) << "VmRSS " << rss_before << " kB -> " << rss_after << " kB";
	// Past the big frames, tens of thousands more messages must not add
	// up: a leak of a hundred bytes each would show here. What may grow is
	// the model, the cache and the last registration text (the sources
	// added meanwhile).
	EXPECT_LT(heap_after, heap_warm + (4u << 20))
		<< "heap in use after the big frames " << heap_warm << " -> " << heap_after << " bytes";

	obs.run("exit", [] { obs_double::fire_event(OBS_FRONTEND_EVENT_EXIT); });
	obs.run("unload", [] { obs_module_unload(); });
	obs.stop();
	expect_clean_end();

	std::printf("flood: %zu valid + %zu malformed frames (%zu binary, "
		    "%zu MB in big frames), %d scene events (%zu "
		    "registrations, %zu reports), %lld ms; "
		    "VmRSS %ld -> %ld (warm) -> %ld kB, VmHWM %ld kB; "
		    "heap in use %zu (warm) -> %zu bytes\n",
		    valid_sent, malformed_sent, binary_sent, big_bytes >> 20, added_sources, register_frames,
		    status_frames, static_cast<long long>(flood_ms), rss_before, rss_warm, rss_after, peak, heap_warm,
		    heap_after);
	::testing::Test::RecordProperty("valid_invocations", static_cast<int>(valid_sent));
	::testing::Test::RecordProperty("peak_rss_kb", static_cast<int>(peak));
}

} // namespace
