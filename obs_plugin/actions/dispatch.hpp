#pragma once

#include <string>

#include "action_parameters.hpp"

// Carries out the first action whose id matches, on the calling thread or
// handed to OBS's UI thread; nothing for an unknown id or once OBS's exit
// has begun.
void dispatch_invocation(const std::string &action_id, const action_parameters &parameters);
