#pragma once
// How long a test lets a peer (the simulated controller, its boot loader, the test's HTTP server,
// a worker thread) take. A busy machine can hold any thread back for hundreds of milliseconds, so:
// - a limit the peer is expected to meet (a reply, a first character, the gaps of a text that
//   comes whole) is seconds long; it costs nothing, since an answer normally comes at once;
// - a limit that only silence reaches (a controller that never answers) may be short: nothing
//   the machine does can make silence come sooner;
// - a peer that answers for a while and then stops (a text cut off, a loader that stops
//   replying) is both: what comes before the stop must not be cut by a busy machine, and the
//   stop is a silence waited out, so this limit is the one paid for, once per stop.
#include <chrono>

namespace peer {
// For a peer expected to answer.
inline constexpr std::chrono::milliseconds kAnswers{10000};
// For a peer expected to answer and then stop (a text's gap limit when the text is cut).
inline constexpr std::chrono::milliseconds kStops{2000};
// For a peer expected to stay silent.
inline constexpr std::chrono::milliseconds kSilent{300};
} // namespace peer
