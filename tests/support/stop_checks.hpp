#pragma once

// What the companion sees of a clean stop: the deactivation is the last
// frame, and the link then ends with a normal closure.

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "companion/protocol.hpp"
#include "companion_double/companion_double.hpp"
#include "support/budgets.hpp"

namespace stop_checks {

inline ::testing::AssertionResult deactivation_then_close(const companion_double::companion &companion)
{
	if (!companion.wait_for_close(budget::close))
		return ::testing::AssertionFailure() << "the link never closed";
	const auto frames = companion.frames();
	const auto closes = companion.closes();
	if (closes.size() != 1)
		return ::testing::AssertionFailure() << closes.size() << " connections closed, not one";
	if (closes[0].code != 1000)
		return ::testing::AssertionFailure() << "close code " << closes[0].code << ", not 1000";
	if (closes[0].frames_before != frames.size())
		return ::testing::AssertionFailure() << "frames arrived after the close";
	if (frames.empty() || frames.back().path() != deactivate_path)
		return ::testing::AssertionFailure() << "the last frame before the close is "
						     << (frames.empty() ? std::string("none") : frames.back().text);
	return ::testing::AssertionSuccess();
}

} // namespace stop_checks
