#include "status_reporter.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <obs-frontend-api.h>
#include <obs.h>
#include <util/platform.h>

#include "companion/sending.hpp"
#include "module_state.hpp"
#include "obs_names.hpp"

int64_t output_start_time = 0;
uint64_t prev_total_bytes = 0;
int32_t prev_total_frames = 0;

namespace {

const std::chrono::milliseconds status_interval{1000};

std::mutex status_thread_mutex;
std::unique_ptr<std::thread> status_thread;
os_cpu_usage_info_t *cpu_usage_sampler = nullptr;

std::string two_digits(int64_t value)
{
	if (value < 1)
		return "00";
	if (value < 10)
		return "0" + std::to_string(value);
	return std::to_string(value);
}

std::string uptime_text(bool idle)
{
	int64_t hours = 0, minutes = 0, seconds = 0;
	if (!idle) {
		const int64_t elapsed = steady_now_ns() - output_start_time;
		hours = static_cast<int32_t>(elapsed / 3600000000000LL) % 24;
		minutes = static_cast<int32_t>(elapsed / 60000000000LL) % 60;
		seconds = (elapsed / 1000000000LL) % 60;
	}
	return two_digits(hours) + ":" + two_digits(minutes) + ":" +
	       two_digits(seconds);
}

// Kilobits and frames since the previous sample. The byte total is kept
// whole: a 32-bit copy would turn negative after 2 GiB.
void sample_output(obs_output_t *output, double &bitrate, double &framerate)
{
	const uint64_t bytes = obs_output_get_total_bytes(output);
	const auto delta = static_cast<int64_t>(bytes - prev_total_bytes);
	bitrate = static_cast<double>(delta) / 1000.0 * 8.0;
	prev_total_bytes = bytes;

	const int32_t frames = obs_output_get_total_frames(output);
	framerate = static_cast<double>(frames) -
		    static_cast<double>(prev_total_frames);
	prev_total_frames = frames;
	obs_output_release(output);
}

void add_active_names(nlohmann::json &payload)
{
	if (char *profile = obs_frontend_get_current_profile())
		payload["activeProfile"] = take_obs_string(profile);
	if (char *collection = obs_frontend_get_current_scene_collection())
		payload["activeCollection"] = take_obs_string(collection);
	if (obs_source_t *scene = obs_frontend_get_current_scene()) {
		if (const char *name = obs_source_get_name(scene))
			payload["activeScene"] = name;
		obs_source_release(scene);
	}
}

bool keep_running()
{
	std::lock_guard<std::mutex> lock(status_mutex);
	return status_thread_running;
}

void send_one_report()
{
	std::lock_guard<std::mutex> lock(status_mutex);
	nlohmann::json request = {{"path", "/api/v1/integration/obs/status"},
				  {"payload", status_payload()},
				  {"verb", "SET"}};
	send_message(std::move(request));
}

void status_thread_main()
{
	cpu_usage_sampler = os_cpu_usage_info_start();
	try {
		while (keep_running()) {
			std::this_thread::sleep_for(status_interval);
			try {
				send_one_report();
			} catch (const std::exception &) {
				// A report that cannot be built is skipped;
				// the next pass tries again.
			}
		}
	} catch (...) {
		// Nothing ends OBS from this thread.
	}
	if (cpu_usage_sampler)
		os_cpu_usage_info_destroy(cpu_usage_sampler);
	cpu_usage_sampler = nullptr;
}

} // namespace

int64_t steady_now_ns()
{
	return std::chrono::duration_cast<std::chrono::nanoseconds>(
		       std::chrono::steady_clock::now().time_since_epoch())
		.count();
}

nlohmann::json status_payload()
{
	nlohmann::json payload = nlohmann::json::object();
	payload["inStudioMode"] = studio_mode_active;

	std::string state = "IDLE";
	obs_output_t *output = nullptr;
	if (obs_frontend_streaming_active()) {
		state = "STREAMING";
		output = obs_frontend_get_streaming_output();
	} else if (obs_frontend_recording_active()) {
		state = "RECORDING";
		output = obs_frontend_get_recording_output();
	}
	payload["currentState"] = state;

	double bitrate = 0.0, framerate = 0.0;
	if (output)
		sample_output(output, bitrate, framerate);
	payload["bitrate"] = bitrate;
	payload["framerate"] = framerate;
	payload["uptime"] = uptime_text(state == "IDLE");
	if (cpu_usage_sampler)
		payload["cpuUsage"] =
			os_cpu_usage_info_query(cpu_usage_sampler);
	add_active_names(payload);
	return payload;
}

void start_status_thread()
{
	std::lock_guard<std::mutex> lock(status_thread_mutex);
	if (status_thread)
		return;
	status_thread_running = true;
	try {
		status_thread =
			std::make_unique<std::thread>(status_thread_main);
	} catch (const std::exception &) {
		// No thread: the module runs on without reports.
		status_thread_running = false;
	}
}

void stop_status_thread()
{
	std::lock_guard<std::mutex> lock(status_thread_mutex);
	if (!status_thread)
		return;
	{
		std::lock_guard<std::mutex> status_lock(status_mutex);
		status_thread_running = false;
	}
	status_thread->join();
	status_thread.reset();
}
