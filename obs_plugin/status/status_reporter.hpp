#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

// Sampling state, guarded by status_mutex.
extern int64_t output_start_time;
extern uint64_t prev_total_bytes;
extern int32_t prev_total_frames;

void start_status_thread();
void stop_status_thread();

// Builds one status payload; caller holds status_mutex.
nlohmann::json status_payload();

// Current time of the steady clock in nanoseconds.
int64_t steady_now_ns();
