// The seven functions OBS calls, written out by hand so that the module
// declares its API version whatever OBS headers it is built with.
#include <cstdint>

#include <obs-frontend-api.h>
#include <obs.h>

#include "actions/registration.hpp"
#include "actions/ui_thread.hpp"
#include "companion/connection.hpp"
#include "companion/identity.hpp"
#include "companion/requests.hpp"
#include "frontend_hooks.hpp"
#include "module_state.hpp"
#include "status/status_reporter.hpp"

#ifdef _WIN32
#define VARN_EXPORT extern "C" __declspec(dllexport)
#else
#define VARN_EXPORT extern "C" __attribute__((visibility("default")))
#endif

VARN_EXPORT void obs_module_set_pointer(obs_module_t *module);
VARN_EXPORT uint32_t obs_module_ver(void);
VARN_EXPORT bool obs_module_load(void);
VARN_EXPORT void obs_module_post_load(void);
VARN_EXPORT void obs_module_unload(void);
VARN_EXPORT const char *obs_module_name(void);
VARN_EXPORT const char *obs_module_description(void);
extern "C" obs_module_t *obs_current_module(void);

void obs_module_set_pointer(obs_module_t *module)
{
	module_pointer = module;
}

obs_module_t *obs_current_module(void)
{
	return module_pointer;
}

uint32_t obs_module_ver(void)
{
	return 0x1E020002; // libobs API 30.2.2
}

bool obs_module_load(void)
{
	try {
		exiting.store(false);
		allow_ui_waits();
		start_client();
	} catch (...) {
		// Without a connection the module stays loaded and quiet.
	}
	return true;
}

namespace {

// Each step on its own, so one that fails leaves the others to run and
// nothing reaches OBS.
template <typename Step> void guarded(Step step)
{
	try {
		step();
	} catch (...) {
	}
}

} // namespace

void obs_module_post_load(void)
{
	hook_scope scope;
	guarded(register_integration);
	guarded(activate_integration);
	guarded(register_plain_actions);
	// Studio mode may be on from OBS's start; its events follow from here.
	guarded(read_studio_mode);
	guarded([] {
		obs_frontend_add_event_callback(on_frontend_event, nullptr);
	});
	guarded([] {
		obs_frontend_add_save_callback(on_frontend_save, nullptr);
	});
	guarded(subscribe_action_invoke);
	guarded(start_status_thread);
}

void obs_module_unload(void)
{
	guarded(deactivate_integration);
	guarded([] {
		obs_frontend_remove_event_callback(on_frontend_event, nullptr);
	});
	guarded([] {
		obs_frontend_remove_save_callback(on_frontend_save, nullptr);
	});
	guarded(stop_client);
	// Without an EXIT event first the status thread still runs; it must
	// not outlive the module.
	guarded(stop_status_thread);
}

const char *obs_module_name(void)
{
	return module_display_name;
}

const char *obs_module_description(void)
{
	return module_description;
}
