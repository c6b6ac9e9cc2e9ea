#pragma once

#include <gtest/gtest.h>

#include "obs_double/obs_double.hpp"

namespace harness {

// Everything the module obtained from OBS has been given back, and it
// misused nothing.
inline void expect_obs_clean()
{
	EXPECT_EQ(obs_double::outstanding_references(), 0u) << obs_double::leaks();
	EXPECT_EQ(obs_double::outstanding_allocations(), 0u) << obs_double::leaks();
	EXPECT_TRUE(obs_double::errors().empty()) << ::testing::PrintToString(obs_double::errors());
}

} // namespace harness
