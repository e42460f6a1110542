// Named trace channels, looked up by name in one process-wide list. A failure site formats
// its text only when the channel "system" exists and takes the site's level.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include "runtime/TNKCache.h"
#include "runtime/TNKLock.h"

namespace TNK {

inline constexpr int32_t TRACE_WARNING = 0x02;
inline constexpr int32_t TRACE_ERROR = 0x08;
inline constexpr int32_t TRACE_UNKNOWN_ELEMENT = 0x40;

class Tracer {
 public:
  virtual ~Tracer() = default;
  // `file` is the source unit of the site, `line` its source line.
  virtual void trace(int32_t level, const std::string& message, int32_t line,
                     const char* file) = 0;

  int32_t levelMask = 0;  // the levels this channel accepts
};

class TracerList : public CacheImpl {
 public:
  struct Entry {
    std::string name;
    Tracer* channel = nullptr;  // not owned
  };
  static constexpr int32_t kCapacity = 256;

  // Created on first use; lives until the process ends.
  static TracerList& Instance();

  TracerList();
  ~TracerList() override;

  // The channel of that name, or null.
  Tracer* Find(const char* name);
  // Enters a channel, kept in byte order of the names; the list does not own it. False
  // when the name is taken or the list is full.
  bool Add(const std::string& name, Tracer* channel);
  // False when there is no channel of that name.
  bool Remove(const std::string& name);

  void statistics(CacheStatistics& out) const override;
  uint64_t hits() const { return hits_.load(); }
  uint64_t misses() const { return misses_.load(); }

 private:
  // Index of the entry, or -(insertion point) - 1. Caller holds the guard.
  int32_t search(const char* name) const;

  std::atomic<uint64_t> hits_{0};
  std::atomic<uint64_t> misses_{0};
  std::unique_ptr<Entry[]> entries_;
  int32_t count_ = 0;
  std::atomic<bool> empty_{true};  // count_ == 0, written under the guard
  int32_t capacity_ = kCapacity;
  mutable CriticalSection guard_;
};

// The protocol of every trace site: `format(std::ostream&)` runs only when the channel
// "system" exists and its mask has `level`; the site's own failure handling follows anyway.
template <typename Format>
void TraceSite(int32_t level, int32_t line, const char* file, Format&& format) {
  Tracer* channel = TracerList::Instance().Find("system");
  if (channel == nullptr || (channel->levelMask & level) == 0) return;
  std::ostringstream text;
  format(static_cast<std::ostream&>(text));
  channel->trace(level, text.str(), line, file);
}

}  // namespace TNK
