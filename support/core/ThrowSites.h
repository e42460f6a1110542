// Where exceptions were thrown: the C++ runtime's throw records the return addresses of the
// throwing thread's stack for each exception object, for the latest throws of the process,
// so that a handler can report where the exception it holds came from. Recording takes
// raw addresses only; naming them is left to whoever reports them.
#pragma once

#include <cstdint>
#include <exception>
#include <vector>

namespace zyn {

// At most this many frames per throw, from the throwing function outward: each costs about
// as much as a frame the throw itself unwinds. The handler's own frames (alive while it
// reports) give the catch site and what lies beyond it.
inline constexpr int kThrowSiteFrames = 8;

// The return addresses recorded when `e` was thrown, innermost first: the first is in the
// function whose throw expression threw it. Empty when the throw was not recorded (it is
// too old, recording was off, or the exception was not thrown by a throw expression).
std::vector<std::uint64_t> ThrowSiteFrames(const std::exception_ptr& e);

// On by default; off only for the benchmark's baseline.
void SetThrowSiteRecording(bool on);

}  // namespace zyn
