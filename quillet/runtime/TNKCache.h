// Base of the runtime's named process-wide caches (tracer list, atom table). Every live
// cache is entered in one process-wide list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace TNK {

struct CacheDescriptor {
  std::string name;
  std::string sourceFile;
  int32_t line;
};

struct CacheStatistics {
  int32_t entries = 0;
  int32_t capacity = 0;
  uint32_t hits = 0;
  uint32_t misses = 0;
  int64_t memorySize = -1;
};

class CacheImpl {
 public:
  explicit CacheImpl(CacheDescriptor descriptor);
  virtual ~CacheImpl();
  CacheImpl(const CacheImpl&) = delete;
  CacheImpl& operator=(const CacheImpl&) = delete;

  virtual void statistics(CacheStatistics& out) const;
  virtual bool canTrim() const { return false; }
  virtual bool canFlush() const { return false; }

  const CacheDescriptor& descriptor() const { return descriptor_; }

  // The caches alive right now, oldest first.
  static std::vector<const CacheImpl*> registered();

 private:
  CacheDescriptor descriptor_;
};

}  // namespace TNK
