#pragma once

#include <map>
#include <string>

// The "parameters" of one invocation, every value a string.
using action_parameters = std::map<std::string, std::string>;
