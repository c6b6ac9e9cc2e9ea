#pragma once

#include "protocol.hpp"

// The name OBS shows for the module.
extern const char *const module_display_name;
// The integration's 256 by 256 PNG icon as base64 text.
extern const char *const icon_base64;
