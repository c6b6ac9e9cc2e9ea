#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

// What the module knows of one output, guarded by status_mutex. Streaming
// and recording each have their own, so one output's start or stop leaves
// the other's clock and samples alone.
struct output_sampling {
	// The module knows the output is running: a start event came, or a
	// pass found it active.
	bool running = false;
	int64_t start_time = 0;
	uint64_t prev_total_bytes = 0;
	int32_t prev_total_frames = 0;
	// The samples are the output's totals at a known point (its start, or
	// the last pass); false for an output that was running before the
	// module first saw it, until a pass takes its totals.
	bool samples_valid = false;
};

extern output_sampling streaming_sampling;
extern output_sampling recording_sampling;

// What the front-end events tell the reporter; each takes status_mutex.
enum class reported_output { streaming, recording };
void output_started(reported_output output);
void output_stopped(reported_output output);
void set_studio_mode(bool active);

// Takes studio mode from OBS, for the state it was in before the module
// got any event.
void read_studio_mode();

void start_status_thread();
void stop_status_thread();

// Builds one status payload; caller holds status_mutex.
nlohmann::json status_payload();

// Current time of the steady clock in nanoseconds.
int64_t steady_now_ns();
