#pragma once
// The call programs' waits that say, when they give up, what they saw: what
// the engine had done for its calls by then (the call manager's state, the
// service's last steps, the call events shown, the samples played and the
// engine's frames at the relay).
#include <gtest/gtest.h>

#include <string>

namespace calle2e {

// The longest the engine may go without visible progress while a call is set
// up: a request to the service whose answer does not come ends after its
// transport's time-out (10 s) and is tried again.
constexpr int kRequestStallMs = 25000;

// Samples the playback device has been given so far.
int playedCount();
// The engine's media frames the relay received ([3]).
long long framesIn();
// What the calls had come to, for a wait that gave up.
std::string callsSeen();
// A bounded wait's result that says, when it gave up, what it saw.
testing::AssertionResult waited(bool done);
// Waits for view event `code` while the engine makes progress: the wait
// fails only once nothing moved for `stallMs` (at most eight such spans in
// all), so a machine that runs the engine slowly only lengthens it. A wait
// that spans a request must allow its transport's time-out (10 s) and more.
// Giving up, it says what it saw.
testing::AssertionResult waitView(int code, int stallMs = 10000);

} // namespace calle2e
