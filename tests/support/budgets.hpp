#pragma once

// How long the tests wait, named once. Most are ceilings for something
// that normally happens in milliseconds: a passing run never reaches one,
// so they are generous enough for a loaded machine and sanitizers, and a
// failing run still ends soon. The last two place a companion's answer
// against the module's own waits. Bounds a test asserts about the module's
// timing (how long a call may hold OBS's thread) stay in the tests.

#include <chrono>

namespace budget {

using namespace std::chrono_literals;
using millis = std::chrono::milliseconds;

// One thing the test caused arrives: a frame, the connection, a state.
constexpr millis arrival = 3s;
// The link's closing handshake after a stop.
constexpr millis close = 2s;
// A run of steps that takes one of the module's one-second waits on the way
// (post-load's activation wait, the status thread's sleep).
constexpr millis past_a_wait = 4s;
// A step through several threads: a message dispatched to OBS's UI thread
// and carried out, a module entry point run on a stand-in for OBS's thread.
constexpr millis step = 5s;
// A stress batch of thousands of messages carried out, under sanitizers.
constexpr millis batch = 30s;
// A call that has not returned by then is deadlocked.
constexpr millis deadlock = 10s;
// How long a stand-in holds OBS's thread or its UI thread at most; longer
// than any test, so only the test's own release ends it.
constexpr millis held = 20s;

// Where a companion's answer (a handshake, an activation reply) falls
// against the module's one-second start-up waits: well inside one, or after
// it has given up.
constexpr millis inside_a_wait = 150ms;
constexpr millis after_a_wait = 1500ms;

} // namespace budget
