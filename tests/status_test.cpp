// The status report: its payload built against the OBS double, and the
// status thread's timing, stopping and end with the connection.

#include <atomic>
#include <functional>
#include <optional>
#include <set>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "companion/connection.hpp"
#include "frontend_hooks.hpp"
#include "status/status_reporter.hpp"
#include "support/hooks_rig.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using obs_double::output_kind;

// The constants are 64-bit because an hour is 3,600,000,000,000 ns, far beyond a 32-bit integer.
constexpr int64_t second_ns = 1000000000LL;
constexpr int64_t minute_ns = 60 * second_ns;
constexpr int64_t hour_ns = 60 * minute_ns;

// Builds one report on the calling thread. It takes status_mutex itself, so a caller must not hold
// that lock: std::mutex is not recursive. Building a report also has a side effect, since each
// active output's totals become the previous sample for the next one.
json payload_now()
{
	std::lock_guard<std::mutex> lock(status_mutex);
	return status_payload();
}

// Gives a reference to the module's own global, not a copy, so the caller must hold status_mutex
// for as long as it uses the result. Any kind but streaming maps to the recording's sampling.
output_sampling &sampling_of(output_kind kind)
{
	return kind == output_kind::streaming ? streaming_sampling : recording_sampling;
}

// The output is known to run, with these totals at its last sample.
void set_samples(output_kind kind, uint64_t bytes, int32_t frames)
{
	std::lock_guard<std::mutex> lock(status_mutex);
	output_sampling &s = sampling_of(kind);
	s.running = true;
	// A valid previous sample makes the next report count from these totals: with 4000 bytes here
	// and a total of 5000, only 1000 have passed. start_time is left as it was.
	s.samples_valid = true;
	s.prev_total_bytes = bytes;
	s.prev_total_frames = frames;
}

// Returns a copy made under the lock, so a test can look at the fields after the lock is released.
output_sampling sampling(output_kind kind)
{
	std::lock_guard<std::mutex> lock(status_mutex);
	return sampling_of(kind);
}

// Takes a point on the clock of steady_now_ns(), not a duration. The byte and frame samples stay
// as they are, so a test can set them and the start separately.
void set_output_start(output_kind kind, int64_t ns)
{
	std::lock_guard<std::mutex> lock(status_mutex);
	sampling_of(kind).running = true;
	sampling_of(kind).start_time = ns;
}

// Moves an output's start back, as if it had run that much longer.
void age(output_kind kind, int64_t ns)
{
	std::lock_guard<std::mutex> lock(status_mutex);
	sampling_of(kind).start_time -= ns;
}

// Clears both samplings under one lock. Afterwards an output that is active without a start event
// has no previous sample, so its first report shows zero rates instead of its whole total.
void forget_outputs()
{
	std::lock_guard<std::mutex> lock(status_mutex);
	streaming_sampling = {};
	recording_sampling = {};
}

// Runs status_payload() directly on the test's thread, with no status thread, so a test decides
// exactly when each sample is taken.
class StatusPayload : public ::testing::Test {
protected:
	void SetUp() override { obs_double::reset(); }
	void TearDown() override
	{
		// Every output, scene and name the payload obtained was given
		// back.
		EXPECT_EQ(obs_double::leaks(), "");
		// Both checks have to come before the reset, which starts the double's records afresh.
		EXPECT_TRUE(obs_double::errors().empty());
		obs_double::reset();
	}
};

// The three flags are the input, the rest is expected. The read counts say how often each output
// was fetched from the frontend in one report, which shows sampling apart from reporting.
struct state_case {
	bool streaming, recording, replay_buffer;
	const char *state;
	size_t streaming_reads, recording_reads;
	double bitrate, framerate;
};

TEST_F(StatusPayload, StateFollowsStreamingThenRecordingOnly)
{
	// Streaming totals 2000 bytes and 60 frames, recording 5000 and 100.
	// Every active output is sampled; the report follows one of them.
	const state_case cases[] = {
		{true, true, false, "STREAMING", 1, 1, 16.0, 60.0},
		{true, false, false, "STREAMING", 1, 0, 16.0, 60.0},
		{false, true, false, "RECORDING", 0, 1, 40.0, 100.0},
		{false, false, true, "IDLE", 0, 0, 0.0, 0.0},
		{false, false, false, "IDLE", 0, 0, 0.0, 0.0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.streaming << c.recording << c.replay_buffer);
		// The reset also brings the call counts back to zero, so the expected reads are those of a
		// single report.
		obs_double::reset();
		obs_double::set_active(output_kind::streaming, c.streaming);
		obs_double::set_active(output_kind::recording, c.recording);
		obs_double::set_active(output_kind::replay_buffer, c.replay_buffer);
		// Both outputs get totals even when inactive, so the zeros of the IDLE rows come from the
		// state and not from a lack of data.
		obs_double::set_output_totals(output_kind::streaming, 2000, 60);
		obs_double::set_output_totals(output_kind::recording, 5000, 100);
		// With zero as the previous sample the whole total counts as passed: 2000 bytes * 8 / 1000
		// = 16.0 for the stream and 5000 * 8 / 1000 = 40.0 for the recording. The frames are
		// reported as their plain difference, 60 and 100, with no division by measured time.
		set_samples(output_kind::streaming, 0, 0);
		set_samples(output_kind::recording, 0, 0);

		const json payload = payload_now();
		EXPECT_EQ(payload["currentState"], c.state);
		EXPECT_EQ(payload["bitrate"].get<double>(), c.bitrate);
		EXPECT_EQ(payload["framerate"].get<double>(), c.framerate);
		EXPECT_EQ(obs_double::count_calls("obs_frontend_get_streaming_output"), c.streaming_reads);
		EXPECT_EQ(obs_double::count_calls("obs_frontend_get_recording_output"), c.recording_reads);
		EXPECT_EQ(obs_double::leaks(), "");
	}
}

TEST_F(StatusPayload, NullStreamingOutputGivesZeroRatesButCountsUptime)
{
	obs_double::set_active(output_kind::streaming, true);
	obs_double::set_active(output_kind::recording, true);
	// The stream still counts as active, but asking the frontend for its output gives null. The
	// state therefore stays STREAMING while there are no totals to read.
	obs_double::remove_output(output_kind::streaming);
	obs_double::set_output_totals(output_kind::recording, 5000, 100);
	// Non-zero samples, so the checks at the end can tell samples left alone from samples
	// overwritten with zero.
	set_samples(output_kind::streaming, 1234, 56);
	set_samples(output_kind::recording, 4000, 90);
	// Seven and a half seconds ago: the uptime is cut to whole seconds, so the test has half a
	// second to run before 00:00:07 would become 00:00:08.
	set_output_start(output_kind::streaming, steady_now_ns() - (7 * second_ns + second_ns / 2));

	const json payload = payload_now();
	EXPECT_EQ(payload["currentState"], "STREAMING");
	EXPECT_EQ(payload["bitrate"].get<double>(), 0.0);
	EXPECT_EQ(payload["framerate"].get<double>(), 0.0);
	EXPECT_EQ(payload["uptime"], "00:00:07");
	// The recording is sampled for itself, not reported in its place.
	EXPECT_EQ(sampling(output_kind::recording).prev_total_bytes, 5000u);
	// A failed read must not store zeros as the last sample, or the next good read would report
	// the stream's entire total as one second's traffic.
	EXPECT_EQ(sampling(output_kind::streaming).prev_total_bytes, 1234u);
	EXPECT_EQ(sampling(output_kind::streaming).prev_total_frames, 56);
}

TEST_F(StatusPayload, IdleReadsNoClockAndLeavesTheSamples)
{
	obs_double::set_output_totals(output_kind::streaming, 9000, 300);
	// Totals and samples differ, 9000 against 77 bytes, so reading the output by mistake would
	// show in the rates or in the stored sample.
	set_samples(output_kind::streaming, 77, 5);
	// A start time that would give a non-zero uptime if it were read.
	set_output_start(output_kind::streaming, steady_now_ns() - 5 * hour_ns);

	const json payload = payload_now();
	EXPECT_EQ(payload["currentState"], "IDLE");
	EXPECT_EQ(payload["uptime"], "00:00:00");
	EXPECT_EQ(payload["bitrate"].get<double>(), 0.0);
	EXPECT_EQ(payload["framerate"].get<double>(), 0.0);
	EXPECT_EQ(sampling(output_kind::streaming).prev_total_bytes, 77u);
	EXPECT_EQ(sampling(output_kind::streaming).prev_total_frames, 5);
	// The inactive output is not even asked for its totals.
	EXPECT_EQ(obs_double::count_calls("obs_output_get_total_bytes"), 0u);
}

TEST_F(StatusPayload, UptimeFieldsAndHoursWrapAtOneDay)
{
	struct uptime_case {
		int64_t elapsed_ns;
		const char *text;
	};
	// Half a second over each mark keeps a slow run on the same second.
	const int64_t half = second_ns / 2;
	// Hours are taken modulo 24 while minutes and seconds carry on: 25 h gives 01:00:00, and 49 h
	// 9 min 10 s gives 49 - 48 = 1, so 01:09:10. The repeated values such as 07:07:07 check the
	// zero padding of each field.
	const uptime_case cases[] = {
		{half, "00:00:00"},
		{7 * hour_ns + 7 * minute_ns + 7 * second_ns + half, "07:07:07"},
		{23 * hour_ns + 23 * minute_ns + 23 * second_ns + half, "23:23:23"},
		{10 * hour_ns + 59 * minute_ns + 59 * second_ns + half, "10:59:59"},
		{25 * hour_ns + half, "01:00:00"},
		{49 * hour_ns + 9 * minute_ns + 10 * second_ns + half, "01:09:10"},
	};
	obs_double::set_active(output_kind::recording, true);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.text);
		// The start is worked out anew for each case just before the report, so time spent on
		// earlier cases does not eat into the half second.
		set_output_start(output_kind::recording, steady_now_ns() - c.elapsed_ns);
		EXPECT_EQ(payload_now()["uptime"], c.text);
	}
}

TEST_F(StatusPayload, MissingNamesLeaveTheirKeyOut)
{
	struct name_case {
		const char *null_function; // nullptr: everything present
		const char *absent_key;
	};
	// The last two rows lose the same key in different ways: first there is no current scene, then
	// there is a scene whose name is null. In the second the scene reference has been taken and
	// must still be released.
	const name_case cases[] = {
		{nullptr, nullptr},
		{"obs_frontend_get_current_profile", "activeProfile"},
		{"obs_frontend_get_current_scene_collection", "activeCollection"},
		{"obs_frontend_get_current_scene", "activeScene"},
		{"obs_source_get_name", "activeScene"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.null_function ? c.null_function : "none null");
		obs_double::reset();
		obs_double::add_collection("Shows");
		obs_double::set_current_collection("Shows");
		obs_double::set_current_scene(obs_double::add_scene("Shows", "Main"));
		obs_double::set_current_profile("Studio");
		if (c.null_function)
			obs_double::return_null(c.null_function);

		const json payload = payload_now();
		const std::vector<std::pair<std::string, std::string>> names = {
			{"activeProfile", "Studio"}, {"activeCollection", "Shows"}, {"activeScene", "Main"}};
		for (const auto &[key, value] : names) {
			// absent_key is null in the first row, so it has to be tested before it is compared
			// with a std::string.
			if (c.absent_key && key == c.absent_key) {
				EXPECT_FALSE(payload.contains(key)) << key;
			} else {
				// value() falls back to a null json when the key is missing, which fails the
				// comparison cleanly. The const operator[] may not be used with a key that is
				// absent.
				EXPECT_EQ(payload.value(key, json()), value) << key;
			}
		}
		// Names freed and the scene released, also when its name was
		// null.
		EXPECT_EQ(obs_double::outstanding_allocations(), 0u);
		// Checked inside the loop because the next case's reset would hide a leak from this one.
		EXPECT_EQ(obs_double::outstanding_references(), 0u);
	}
}

TEST_F(StatusPayload, SerialisesWholeNumbersAsFloats)
{
	obs_double::add_collection("Shows");
	obs_double::set_current_collection("Shows");
	obs_double::set_current_scene(obs_double::add_scene("Shows", "Main"));
	obs_double::set_current_profile("Studio");
	// The exact text fixes two things at once: the keys come out in alphabetical order, and a
	// double of zero is written as 0.0, not 0. There is no cpuUsage key, as no status thread with
	// a sampler is running here.
	EXPECT_EQ(serialize_compact(payload_now()), "{\"activeCollection\":\"Shows\",\"activeProfile\":"
						    "\"Studio\",\"activeScene\":\"Main\",\"bitrate\":0.0,"
						    "\"currentState\":\"IDLE\",\"framerate\":0.0,"
						    "\"inStudioMode\":false,\"uptime\":\"00:00:00\"}");

	obs_double::set_active(output_kind::streaming, true);
	// The start event sets the base for the rates: the 250000 bytes set next are all counted,
	// 250000 * 8 / 1000 = 2000.0.
	on_frontend_event(OBS_FRONTEND_EVENT_STREAMING_STARTED, nullptr);
	obs_double::set_output_totals(output_kind::streaming, 250000, 30);
	const std::string text = serialize_compact(payload_now());
	// The comma in the search text marks the end of the number, so a longer fraction would not
	// match.
	EXPECT_NE(text.find("\"bitrate\":2000.0,"), std::string::npos) << text;
	EXPECT_NE(text.find("\"framerate\":30.0,"), std::string::npos) << text;
}

TEST_F(StatusPayload, ByteTotalsBeyond32BitsGiveTheBytesThatPassed)
{
	// The other output stops: the recording's own samples, beyond 2^31,
	// stay, and the next report counts only what passed since them.
	obs_double::set_active(output_kind::recording, true);
	obs_double::set_output_totals(output_kind::recording, 3000000000ULL, 90000);
	set_samples(output_kind::recording, 2500000000ULL, 80000);
	on_frontend_event(OBS_FRONTEND_EVENT_STREAMING_STOPPED, nullptr);
	json payload = payload_now();
	// 3,000,000,000 - 2,500,000,000 = 500,000,000 bytes, which is 4,000,000 kbit. Neither total
	// fits a signed 32-bit integer.
	EXPECT_EQ(payload["bitrate"].get<double>(), 4000000.0);
	EXPECT_EQ(payload["framerate"].get<double>(), 10000.0);

	// A step across 2^32 is the bytes that really passed.
	const uint64_t two_32 = 1ULL << 32;
	obs_double::set_output_totals(output_kind::recording, two_32 - 1000, 90030);
	// Called only for its side effect: it stores 2^32 - 1000 as the previous sample. Without it
	// the next report would count from 3,000,000,000.
	payload_now();
	obs_double::set_output_totals(output_kind::recording, two_32 + 1000, 90060);
	payload = payload_now();
	// From 2^32 - 1000 to 2^32 + 1000 is 2000 bytes, so 16 kbit. Totals cut to 32 bits would seem
	// to run backwards here.
	EXPECT_EQ(payload["bitrate"].get<double>(), 16.0);
	EXPECT_EQ(payload["framerate"].get<double>(), 30.0);
	EXPECT_EQ(sampling(output_kind::recording).prev_total_bytes, two_32 + 1000);
}

// ---- Output sequences
// --------------------------------------------------------

// One step of a sequence: change OBS or the clock, or build a report and
// compare it with what it must say.
struct expected_report {
	const char *state;
	double bitrate, framerate;
	const char *uptime;
};

// A step holds either a change or a report. The runner tests change first, so an empty function is
// what marks a report step.
struct step {
	std::function<void()> change;
	std::optional<expected_report> report;
};

constexpr auto S = output_kind::streaming;
constexpr auto R = output_kind::recording;

// Nothing happens when the step is made; the lambda runs when the sequence reaches it. It captures
// the kind by value because the step outlives this call. The totals begin at zero, as for a fresh
// output.
step start(output_kind kind)
{
	return {[kind] {
			obs_double::set_active(kind, true);
			obs_double::set_output_totals(kind, 0, 0);
			on_frontend_event(kind == S ? OBS_FRONTEND_EVENT_STREAMING_STARTED
						    : OBS_FRONTEND_EVENT_RECORDING_STARTED,
					  nullptr);
		},
		{}};
}

// Only this output is touched, so a sequence can check that the other one keeps its own samples
// and start time.
step stop(output_kind kind)
{
	return {[kind] {
			obs_double::set_active(kind, false);
			on_frontend_event(kind == S ? OBS_FRONTEND_EVENT_STREAMING_STOPPED
						    : OBS_FRONTEND_EVENT_RECORDING_STOPPED,
					  nullptr);
		},
		{}};
}

// Active without any event, as an output that ran before post-load.
step already_active(output_kind kind)
{
	return {[kind] { obs_double::set_active(kind, true); }, {}};
}

// The totals are running totals since the output began, not the amount for one step.
step totals(output_kind kind, uint64_t bytes, int frames)
{
	return {[=] { obs_double::set_output_totals(kind, bytes, frames); }, {}};
}

// Stands in for waiting by moving the start time back. It has to follow the step that sets the
// start: the start event, or for an output that was already active, its first report.
step ran_for(output_kind kind, int64_t seconds)
{
	return {[=] { age(kind, seconds * second_ns); }, {}};
}

step report(const char *state, double bitrate, double framerate, const char *uptime)
{
	return {{}, expected_report{state, bitrate, framerate, uptime}};
}

struct sequence_case {
	const char *name;
	std::vector<step> steps;
};

// 1,000 bytes are 8 kbit.
TEST_F(StatusPayload, OutputSequencesGiveEachOutputsOwnFigures)
{
	// Each rate is the difference since the previous report, whichever output that report showed.
	// When the stream stops during a recording, the recording was sampled at 100000 bytes while
	// STREAMING was reported, so 180000 gives 80000 bytes, or 640.0. A total that falls gives zero
	// and becomes the new base: after 500000 then 20000, a total of 120000 gives 800.0.
	const sequence_case cases[] = {
		{"stream only",
		 {start(S), totals(S, 100000, 30), report("STREAMING", 800.0, 30.0, "00:00:00"), ran_for(S, 65),
		  totals(S, 200000, 60), report("STREAMING", 800.0, 30.0, "00:01:05"), stop(S),
		  report("IDLE", 0.0, 0.0, "00:00:00")}},
		{"recording only",
		 {start(R), totals(R, 50000, 25), report("RECORDING", 400.0, 25.0, "00:00:00"), ran_for(R, 7),
		  totals(R, 150000, 55), report("RECORDING", 800.0, 30.0, "00:00:07"), stop(R),
		  report("IDLE", 0.0, 0.0, "00:00:00")}},
		{"recording starts during a stream",
		 {start(S), ran_for(S, 3600), totals(S, 100000, 30), report("STREAMING", 800.0, 30.0, "01:00:00"),
		  start(R), totals(S, 200000, 60), totals(R, 10000, 5), report("STREAMING", 800.0, 30.0, "01:00:00"),
		  totals(S, 300000, 90), totals(R, 60000, 35), report("STREAMING", 800.0, 30.0, "01:00:00")}},
		{"recording stops during a stream",
		 {start(S), start(R), ran_for(S, 3600), ran_for(R, 60), totals(S, 100000, 30), totals(R, 40000, 30),
		  report("STREAMING", 800.0, 30.0, "01:00:00"), stop(R), totals(S, 200000, 60),
		  report("STREAMING", 800.0, 30.0, "01:00:00")}},
		{"stream stops during a recording",
		 {start(R), ran_for(R, 120), start(S), totals(R, 100000, 30), totals(S, 50000, 30),
		  report("STREAMING", 400.0, 30.0, "00:00:00"), totals(R, 180000, 60), stop(S),
		  report("RECORDING", 640.0, 30.0, "00:02:00")}},
		{"both start at once",
		 {start(S), start(R), totals(S, 100000, 30), totals(R, 300000, 30),
		  report("STREAMING", 800.0, 30.0, "00:00:00"), stop(S), totals(R, 400000, 60),
		  report("RECORDING", 800.0, 30.0, "00:00:00")}},
		{"a total that goes backwards",
		 {start(S), ran_for(S, 30), totals(S, 500000, 300), report("STREAMING", 4000.0, 300.0, "00:00:30"),
		  // The stream reconnected: its totals began again at zero.
		  totals(S, 20000, 10), report("STREAMING", 0.0, 0.0, "00:00:30"), totals(S, 120000, 40),
		  report("STREAMING", 800.0, 30.0, "00:00:30"),
		  // Bytes back, frames on: only the bitrate is held at zero.
		  totals(S, 1000, 70), report("STREAMING", 0.0, 30.0, "00:00:30")}},
		{"an output active at post-load",
		 {already_active(S), totals(S, 9000000, 5000), report("STREAMING", 0.0, 0.0, "00:00:00"), ran_for(S, 1),
		  totals(S, 9100000, 5030), report("STREAMING", 800.0, 30.0, "00:00:01"), already_active(R),
		  totals(R, 777000, 900), stop(S), report("RECORDING", 0.0, 0.0, "00:00:00"), totals(R, 877000, 930),
		  report("RECORDING", 800.0, 30.0, "00:00:00")}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		obs_double::reset();
		// The samplings must be cleared as well as the double, or a case without a start event
		// would count from the samples of the case before it.
		forget_outputs();
		int pass = 0;
		for (const step &st : c.steps) {
			if (st.change) {
				st.change();
				// No payload is built for a change, since that would take a sample and shift the
				// base of the next report.
				continue;
			}
			SCOPED_TRACE(testing::Message() << "report " << ++pass);
			const json payload = payload_now();
			EXPECT_EQ(payload["currentState"], st.report->state);
			EXPECT_EQ(payload["bitrate"].get<double>(), st.report->bitrate);
			EXPECT_EQ(payload["framerate"].get<double>(), st.report->framerate);
			EXPECT_EQ(payload["uptime"], st.report->uptime);
		}
		EXPECT_EQ(obs_double::leaks(), "");
	}
}

// ---- The status thread ------------------------------------------------------

class ThreadedStatus : public module_rig::module_test {
protected:
};

// The bounds are wide because the thread sleeps a real second and the arrival also depends on the
// scheduler and the socket.
TEST_F(ThreadedStatus, FirstReportAboutOneSecondAfterStartThenEverySecond)
{
	companion_double::companion companion;
	obs_double::set_cpu_usage(12.5);
	obs_double::set_current_profile("Studio");
	ASSERT_TRUE(module_rig::load_connected(companion));
	// Taken after loading returns, when the thread may already be asleep, so the first report can
	// seem to arrive slightly less than a second later.
	const auto started = std::chrono::steady_clock::now();
	auto ms_since_start = [&started] {
		return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
			.count();
	};

	const auto status = companion_double::path_is(status_path);
	ASSERT_TRUE(companion.wait_for_frame(status, budget::arrival).has_value());
	const auto first_ms = ms_since_start();
	EXPECT_GE(first_ms, 900);
	EXPECT_LE(first_ms, 1600);
	// The wait counts the report already seen, so two matches mean one further report.
	const auto reports = companion.wait_for_matching(status, 2, budget::arrival);
	ASSERT_EQ(reports.size(), 2u);
	const auto gap_ms = ms_since_start() - first_ms;
	EXPECT_GE(gap_ms, 700);
	EXPECT_LE(gap_ms, 1600);

	const json first = reports[0].json();
	EXPECT_EQ(first["verb"], "SET");
	EXPECT_EQ(first["msgId"], "5");
	// Consecutive ids mean that no other message took an id between the two reports.
	EXPECT_EQ(reports[1].json()["msgId"], "6");
	EXPECT_EQ(first["payload"]["cpuUsage"].get<double>(), 12.5);
	EXPECT_EQ(first["payload"]["activeProfile"], "Studio");
	EXPECT_EQ(first["payload"]["currentState"], "IDLE");
}

TEST_F(ThreadedStatus, StopBeforeTheFirstFlagTestBuildsNoReport)
{
	// Another thread holds status_mutex, so the status thread cannot reach
	// its first test of the flag before the stop's write lands. (Not this
	// thread: it must not take status_thread_mutex under status_mutex.)
	std::atomic<bool> held{false}, release{false};
	std::thread holder([&] {
		std::lock_guard<std::mutex> lock(status_mutex);
		held = true;
		while (!release)
			std::this_thread::yield();
		// Written after the start and still under the lock, so the status thread finds the flag
		// already false when it first gets the mutex.
		status_thread_running = false;
	});
	ASSERT_TRUE(harness::wait_until([&] { return held.load(); }, budget::arrival));
	start_status_thread();
	// The sampler is started before the first flag test, so this call proves that the thread is
	// running and about to wait for the mutex. It is an EXPECT because an ASSERT would leave the
	// test with holder still joinable, and destroying such a std::thread ends the process.
	EXPECT_TRUE(harness::wait_until([] { return obs_double::count_calls("os_cpu_usage_info_start") == 1; },
					budget::arrival));
	release = true;
	holder.join();

	const long long stop_ms = harness::elapsed_ms([] { stop_status_thread(); });
	EXPECT_LT(stop_ms, 800); // no sleep, no report
	EXPECT_EQ(hooks_rig::status_passes(), 0u);
	// The sampler is given back even when the loop never ran a pass.
	EXPECT_EQ(hooks_rig::sampler_destroys(), 1u);
	EXPECT_EQ(obs_double::outstanding_references(), 0u);
}

TEST_F(ThreadedStatus, StopDuringTheSleepLetsExactlyOneMoreReportOut)
{
	companion_double::companion companion;
	module_rig::listen(companion);
#ifdef __linux__
	// Of the threads the module starts, only the status thread sleeps.
	const std::set<std::string> before = harness::thread_ids();
#endif
	ASSERT_TRUE(module_rig::load(companion));
	obs_module_post_load();
	ASSERT_TRUE(hooks_rig::wait_for_report(companion));
	const auto first_seen = std::chrono::steady_clock::now();
	// The report's arrival does not mean the thread has gone back to
	// sleep: on a busy CPU it may not even have tested its flag yet.
#ifdef __linux__
	ASSERT_TRUE(harness::wait_until([&] { return harness::threads_in_timed_sleep(before) == 1; }, budget::arrival));
#else
	// Without a way to look at thread states, a fixed wait is used: long enough for the thread to
	// fall asleep, yet well inside its one-second sleep.
	std::this_thread::sleep_for(300ms);
#endif
	// Makes sure the second report was not built before the stop, which would make the later count
	// of two meaningless.
	ASSERT_EQ(hooks_rig::status_passes(), 1u);
	// Stopping does not cut the sleep short. The call blocks until the thread wakes, sends its
	// report, finds the flag cleared and ends.
	stop_status_thread();
	// The thread slept its whole second before the report that ends it.
	EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - first_seen)
			  .count(),
		  900);
	EXPECT_EQ(hooks_rig::status_passes(), 2u);
	EXPECT_EQ(hooks_rig::sampler_destroys(), 1u);
	const auto reports = companion.wait_for_matching(companion_double::path_is(status_path), 2, budget::arrival);
	EXPECT_EQ(reports.size(), 2u);
	// And no third one comes.
	EXPECT_EQ(companion.wait_for_matching(companion_double::path_is(status_path), 3, 1200ms).size(), 2u);
}

TEST_F(ThreadedStatus, TwoStopsAtOnceJoinOnceAndBothWaitForTheEnd)
{
	start_status_thread();
	ASSERT_TRUE(harness::wait_until([] { return obs_double::count_calls("os_cpu_usage_info_start") == 1; },
					budget::arrival));

	std::atomic<bool> go{false};
	// Each stopper writes its own slot and the test reads them after both joins, so they need no
	// lock or atomic.
	size_t destroys_seen[2] = {0, 0};
	auto stopper = [&](int i) {
		// Both threads spin here so that their stops begin as close together as possible.
		while (!go)
			std::this_thread::yield();
		stop_status_thread();
		// Read as soon as this caller's own stop returns. A caller that came back while the other
		// was still joining could see 0.
		destroys_seen[i] = hooks_rig::sampler_destroys();
	};
	std::thread a(stopper, 0), b(stopper, 1);
	go = true;
	a.join();
	b.join();
	// Each caller returned only once the thread had ended.
	EXPECT_EQ(destroys_seen[0], 1u);
	EXPECT_EQ(destroys_seen[1], 1u);
	EXPECT_EQ(hooks_rig::sampler_destroys(), 1u);
	// No pass if a stop came before the first flag test, one if the thread was already in its
	// sleep.
	EXPECT_LE(hooks_rig::status_passes(), 1u);
	// A further stop finds no thread to join and returns at once.
	EXPECT_LT(harness::elapsed_ms([] { stop_status_thread(); }), 50);
}

enum class link_end { companion_closes, companion_drops, handshake_refused };

// Unload is called after every case, though the link's end has already stopped the thread, so it
// also has to cope with a thread that is gone.
class ThreadedStatusLinkEnd : public ::testing::TestWithParam<link_end> {
protected:
	void SetUp() override { obs_double::reset(); }
	void TearDown() override { obs_module_unload(); }
};

TEST_P(ThreadedStatusLinkEnd, ReportsStopAndNothingRestartsThem)
{
	companion_double::companion companion;
	if (GetParam() == link_end::handshake_refused) {
		// Post-load runs before the refusal arrives: the thread has
		// started when the connection fails.
		companion.set_handshake_delay(budget::after_a_wait);
		// The delay and the refusal have to be set before the companion starts listening, so that
		// they apply to the module's first connection.
		companion.set_accept_handshake(false);
		companion.start();
		obs_module_load();
		obs_module_post_load();
		ASSERT_TRUE(harness::wait_until([] { return obs_double::count_calls("os_cpu_usage_info_start") == 1; },
						1s));
		// Confirms the order this case depends on: the thread is running, but the handshake has
		// not succeeded.
		ASSERT_FALSE(is_connected());
	} else {
		ASSERT_TRUE(module_rig::load_connected(companion));
		ASSERT_TRUE(
			companion.wait_for_frame(companion_double::path_is(status_path), budget::arrival).has_value());
		if (GetParam() == link_end::companion_closes)
			ASSERT_TRUE(companion.close());
		else
			ASSERT_TRUE(companion.drop());
	}

	// The close or fail handler stops the thread.
	EXPECT_TRUE(harness::wait_until([] { return hooks_rig::sampler_destroys() == 1; }, budget::past_a_wait));
	// The baseline is taken after the sampler is destroyed, when the thread can build no more
	// reports, so any later rise means that one was started again.
	const size_t passes = hooks_rig::status_passes();
	const size_t frames = companion.frames().size();
	// Passing means waiting out the full 1500 ms, longer than the one-second period, so a
	// restarted thread would have had time for a report. A second sampler start would reveal it
	// even sooner.
	EXPECT_FALSE(harness::wait_until(
		[&] {
			return hooks_rig::status_passes() > passes ||
			       obs_double::count_calls("os_cpu_usage_info_start") > 1;
		},
		1500ms));
	EXPECT_EQ(companion.frames().size(), frames);
	EXPECT_FALSE(is_connected());
}

// GoogleTest accepts only letters, digits and underscores in these names. The refused case leaves
// the switch and shares the final return, so every path returns a name.
std::string link_end_name(const ::testing::TestParamInfo<link_end> &param)
{
	switch (param.param) {
	case link_end::companion_closes:
		return "Closes";
	case link_end::companion_drops:
		return "Drops";
	case link_end::handshake_refused:
		break;
	}
	return "HandshakeRefused";
}

INSTANTIATE_TEST_SUITE_P(, ThreadedStatusLinkEnd,
			 ::testing::Values(link_end::companion_closes, link_end::companion_drops,
					   link_end::handshake_refused),
			 link_end_name);

TEST_F(ThreadedStatus, NoSamplerMeansNoCpuUsageAndNothingDestroyed)
{
	// Has to be set before the module loads, because the thread asks for its sampler once, when it
	// starts.
	obs_double::return_null("os_cpu_usage_info_start");
	companion_double::companion companion;
	ASSERT_TRUE(module_rig::load_connected(companion));
	const auto report = companion.wait_for_frame(companion_double::path_is(status_path), budget::arrival);
	ASSERT_TRUE(report.has_value());
	const json payload = report->json()["payload"];
	// The key is left out altogether instead of being sent as zero, and the rest of the report is
	// still sent.
	EXPECT_FALSE(payload.contains("cpuUsage"));
	EXPECT_EQ(payload["currentState"], "IDLE");
	stop_status_thread();
	// A null sampler must be neither queried nor destroyed, so both counts stay at zero after the
	// thread has ended.
	EXPECT_EQ(obs_double::count_calls("os_cpu_usage_info_destroy"), 0u);
	EXPECT_EQ(obs_double::count_calls("os_cpu_usage_info_query"), 0u);
}

TEST_F(ThreadedStatus, UnloadWithoutExitStopsTheThread)
{
	// No companion: the reports are built and dropped.
	obs_module_load();
	obs_module_post_load();
	// Passes count reports built, not sent, so this works without a connection. It also makes sure
	// the thread is in its loop when unload comes.
	ASSERT_TRUE(harness::wait_until([] { return hooks_rig::status_passes() >= 1; }, budget::arrival));
	// No exit event is raised first, so unload alone has to stop and join the thread. The sampler
	// count is read straight after it, with no wait.
	obs_module_unload();
	EXPECT_EQ(hooks_rig::sampler_destroys(), 1u);
	EXPECT_EQ(obs_double::outstanding_references(), 0u);
	EXPECT_EQ(module_rig::next_message_id(), 1u);
}

} // namespace
