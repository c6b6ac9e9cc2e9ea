#pragma once

#include <map>
#include <string>

// The link's calls into the layers above it. The module sets them once at
// load, before a connection can exist; one left unset does nothing.

// An invocation addressed to this integration: its action id and its
// parameters, every value a string.
using invocation_hook = void (*)(const std::string &action_id, const std::map<std::string, std::string> &parameters);
extern invocation_hook on_link_invocation;

// An activation reply stored the GUIDs, possibly after the registrations
// that should have carried them went out.
extern void (*on_link_activated)();

// The connection closed or failed, or the client thread ended on an error.
// Called on the client thread with no module lock held.
extern void (*on_link_ended)();

// A stop of the client has begun: whatever the client thread may be
// waiting for on OBS's side must let it go.
extern void (*on_link_stopping)();
