#include "status_reporter.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <obs-frontend-api.h>
#include <obs.h>
#include <obs.hpp>
#include <util/platform.h>
#include <util/util.hpp>

#include "companion/protocol.hpp"
#include "companion/sending.hpp"
#include "guarded.hpp"
#include "module_state.hpp"

output_sampling streaming_sampling;
output_sampling recording_sampling;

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

std::string uptime_text(const output_sampling *sampled)
{
	int64_t hours = 0, minutes = 0, seconds = 0;
	if (sampled) {
		const int64_t elapsed = steady_now_ns() - sampled->start_time;
		hours = static_cast<int32_t>(elapsed / 3600000000000LL) % 24;
		minutes = static_cast<int32_t>(elapsed / 60000000000LL) % 60;
		seconds = (elapsed / 1000000000LL) % 60;
	}
	return two_digits(hours) + ":" + two_digits(minutes) + ":" + two_digits(seconds);
}

struct figures {
	double bitrate = 0.0;
	double framerate = 0.0;
};

// One active output against its own previous sample. Every pass samples
// every active output, so each figure covers one pass (or the time since
// the output started) whichever output the report follows. The byte total
// is kept whole: a 32-bit copy would turn negative after 2 GiB. A total
// below its sample means the output started again from zero (a reconnect
// says so by no event): its figure is 0.0, never negative.
figures sample_active_output(output_sampling &sampling, obs_output_t *(*get_output)())
{
	if (!sampling.running) {
		// Running before the module could see it start: its clock
		// starts now and its totals so far are not one pass's worth.
		sampling.running = true;
		sampling.start_time = steady_now_ns();
		sampling.samples_valid = false;
	}

	figures result;
	obs_output_t *found = get_output();
	if (!found)
		return result;
	const OBSOutputAutoRelease output = found;
	const uint64_t bytes = obs_output_get_total_bytes(output);
	const int32_t frames = obs_output_get_total_frames(output);

	if (sampling.samples_valid && bytes >= sampling.prev_total_bytes)
		result.bitrate = static_cast<double>(bytes - sampling.prev_total_bytes) / 1000.0 * 8.0;
	if (sampling.samples_valid && frames >= sampling.prev_total_frames)
		result.framerate = static_cast<double>(frames) - static_cast<double>(sampling.prev_total_frames);
	sampling.prev_total_bytes = bytes;
	sampling.prev_total_frames = frames;
	sampling.samples_valid = true;
	return result;
}

void add_active_names(nlohmann::json &payload)
{
	if (BPtr<char> profile = obs_frontend_get_current_profile())
		payload["activeProfile"] = profile.Get();
	if (BPtr<char> collection = obs_frontend_get_current_scene_collection())
		payload["activeCollection"] = collection.Get();
	if (obs_source_t *found = obs_frontend_get_current_scene()) {
		const OBSSourceAutoRelease scene = found;
		if (const char *name = obs_source_get_name(scene))
			payload["activeScene"] = name;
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
	nlohmann::json request = {{"path", status_path}, {"payload", status_payload()}, {"verb", verb_set}};
	send_message(std::move(request));
}

void status_thread_main()
{
	cpu_usage_sampler = os_cpu_usage_info_start();
	// Nothing ends OBS from this thread.
	guarded([] {
		while (keep_running()) {
			std::this_thread::sleep_for(status_interval);
			// A report that cannot be built is skipped; the next
			// pass tries again.
			guarded(send_one_report);
		}
	});
	if (cpu_usage_sampler)
		os_cpu_usage_info_destroy(cpu_usage_sampler);
	cpu_usage_sampler = nullptr;
}

} // namespace

int64_t steady_now_ns()
{
	return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
		.count();
}

namespace {

output_sampling &sampling_of(reported_output output)
{
	return output == reported_output::streaming ? streaming_sampling : recording_sampling;
}

void note_output_started(output_sampling &sampling)
{
	sampling.running = true;
	sampling.start_time = steady_now_ns();
	// Counted from the start: the totals begin at zero.
	sampling.prev_total_bytes = 0;
	sampling.prev_total_frames = 0;
	sampling.samples_valid = true;
}

void note_output_stopped(output_sampling &sampling)
{
	sampling.running = false;
	sampling.prev_total_bytes = 0;
	sampling.prev_total_frames = 0;
	sampling.samples_valid = false;
}

} // namespace

void output_started(reported_output output)
{
	std::lock_guard<std::mutex> lock(status_mutex);
	note_output_started(sampling_of(output));
}

void output_stopped(reported_output output)
{
	std::lock_guard<std::mutex> lock(status_mutex);
	note_output_stopped(sampling_of(output));
}

void set_studio_mode(bool active)
{
	std::lock_guard<std::mutex> lock(status_mutex);
	studio_mode_active = active;
}

void read_studio_mode()
{
	const bool active = obs_frontend_preview_program_mode_active();
	std::lock_guard<std::mutex> lock(status_mutex);
	studio_mode_active = active;
}

nlohmann::json status_payload()
{
	nlohmann::json payload = nlohmann::json::object();
	payload["inStudioMode"] = studio_mode_active;

	const bool streaming = obs_frontend_streaming_active();
	const bool recording = obs_frontend_recording_active();
	figures stream_figures, recording_figures;
	if (streaming)
		stream_figures = sample_active_output(streaming_sampling, obs_frontend_get_streaming_output);
	if (recording)
		recording_figures = sample_active_output(recording_sampling, obs_frontend_get_recording_output);

	// Streaming wins when both run; the replay buffer is not looked at.
	std::string state = "IDLE";
	figures reported;
	const output_sampling *sampled = nullptr;
	if (streaming) {
		state = "STREAMING";
		reported = stream_figures;
		sampled = &streaming_sampling;
	} else if (recording) {
		state = "RECORDING";
		reported = recording_figures;
		sampled = &recording_sampling;
	}
	payload["currentState"] = state;
	payload["bitrate"] = reported.bitrate;
	payload["framerate"] = reported.framerate;
	payload["uptime"] = uptime_text(sampled);
	if (cpu_usage_sampler)
		payload["cpuUsage"] = os_cpu_usage_info_query(cpu_usage_sampler);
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
		status_thread = std::make_unique<std::thread>(status_thread_main);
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
