// The seven functions OBS calls, written out by hand so that the module
// declares its API version whatever OBS headers it is built with.
#include <cstdint>

#include <obs.h>

#include "actions/dispatch.hpp"
#include "actions/registration.hpp"
#include "actions/ui_thread.hpp"
#include "companion/connection.hpp"
#include "companion/identity.hpp"
#include "companion/link_hooks.hpp"
#include "companion/requests.hpp"
#include "frontend_hooks.hpp"
#include "guarded.hpp"
#include "module.hpp"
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

namespace {

// A late activation reply: what went out without the GUIDs goes again.
void activation_stored()
{
	register_plain_actions_again();
	if (parameterized_actions_may_lack_guids())
		queue_parameterized_registration();
}

} // namespace

// The companion link is the bottom layer and calls upward only through its
// hooks.
void join_layers()
{
	on_link_invocation = dispatch_invocation;
	on_link_activated = activation_stored;
	on_link_ended = stop_status_thread;
	on_link_stopping = release_ui_waits;
}

namespace {

// Set when the library is loaded, before OBS can call any entry point and
// so before a connection can exist.
struct layers_joined_at_load {
	layers_joined_at_load() { join_layers(); }
};
const layers_joined_at_load joined;

} // namespace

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

// Each step is guarded on its own, so one that fails leaves the others to
// run and nothing reaches OBS.

bool obs_module_load(void)
{
	// Without a connection the module stays loaded and quiet.
	guarded([] {
		exiting.store(false);
		collection_list_stale.store(true);
		allow_ui_waits();
		start_client();
	});
	return true;
}

void obs_module_post_load(void)
{
	hook_scope scope;
	guarded(register_integration);
	guarded(activate_integration);
	guarded(register_plain_actions);
	// Studio mode may be on from OBS's start; its events follow from here.
	guarded(read_studio_mode);
	guarded(install_frontend_hooks);
	guarded(subscribe_action_invoke);
	guarded(start_status_thread);
}

void obs_module_unload(void)
{
	guarded(deactivate_integration);
	guarded(remove_frontend_hooks);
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
