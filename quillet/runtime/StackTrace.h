// Call stacks: capture, walk from a machine context, and one text line per frame with the
// module, the symbol and the source line.
#pragma once

#include <ucontext.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "runtime/TNKPlatform.h"

namespace TNK {

class StackTrace {
 public:
  static constexpr int kMaxFrames = 255;
  // Addresses, innermost first. The first frame of a walk is the context's instruction;
  // the others point into the call instruction of their frame.
  using Frames = std::vector<std::uint64_t>;

  // The frames of a thread: the calling one (this function's own frame included), or
  // another runtime thread, which is interrupted for the moment of the capture. Gives an
  // empty list when the other thread cannot be reached. Throws std::runtime_error for a
  // null handle.
  static Frames capture(ThreadHandle thread);
  // The frames from a machine context of the calling thread (a signal handler's context).
  static Frames walk(const ucontext_t* context);
  // One line per frame, each followed by "\n".
  static void format(std::ostream& out, const Frames& frames);
  // "%016X  at " + "module: " + symbol + "(file:line)"; parts the symbols do not know are
  // left out, a missing source line reads "(0x1E7)".
  static std::string formatFrame(std::uint64_t address);

  // Loads the symbol reader once; the crash filter calls it before any crash can happen.
  static void prepare();

  // Async-signal-safe parts for the crash filter: fills `out` with at most `max` frames
  // from `context`, returns the count.
  static int walkInto(const ucontext_t* context, std::uint64_t* out, int max);
};

}  // namespace TNK
