/*
 * Defines the flags, GUIDs, mutexes and condition variables the module's subsystems share, with
 * their starting values, and the one function that reads both GUIDs together.
 */
#include "module_state.hpp"

std::atomic<bool> exiting{false};
std::atomic<bool> collection_cleanup_pending{false};
std::atomic<bool> collection_list_stale{true};
std::atomic<bool> frontend_shutting_down{false};
std::atomic<bool> collection_changing{false};

bool connected = false;
std::string integration_guid;
std::string instance_guid;

bool status_thread_running = false;
bool studio_mode_active = false;

std::mutex connection_mutex;
std::mutex startup_wait_mutex;
std::mutex activation_mutex;
std::mutex status_mutex;

std::condition_variable startup_cv;
std::condition_variable activation_cv;

std::atomic<bool> link_outcome_seen{false};
std::atomic<bool> activation_reply_seen{false};
std::atomic<bool> ui_waits_released{false};

obs_module *module_pointer = nullptr;

guid_pair copy_guids()
{
	// Not recursive: a caller holding connection_mutex must not come here. The returned pair is
	// built before the lock goes.
	std::lock_guard<std::mutex> lock(connection_mutex);
	return {integration_guid, instance_guid};
}
