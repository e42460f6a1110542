/*
 * Keeps the process-wide list of live caches: the CacheImpl constructor enters the object, the
 * destructor takes it out, and one mutex guards both steps and the copying of the list.
 */
#include "runtime/TNKCache.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace TNK {

namespace {

struct CacheList {
  std::mutex lock;
  std::vector<const CacheImpl*> caches;
};

CacheList& TheCacheList() {
  // Never destroyed: caches are singletons that outlive every static destructor.
  static CacheList* list = new CacheList;
  return *list;
}

}  // namespace

CacheImpl::CacheImpl(CacheDescriptor descriptor) : descriptor_(std::move(descriptor)) {
  CacheList& list = TheCacheList();
  std::lock_guard<std::mutex> held(list.lock);
  list.caches.push_back(this);
}

CacheImpl::~CacheImpl() {
  CacheList& list = TheCacheList();
  std::lock_guard<std::mutex> held(list.lock);
  list.caches.erase(std::remove(list.caches.begin(), list.caches.end(), this), list.caches.end());
}

void CacheImpl::statistics(CacheStatistics& out) const { out = CacheStatistics{}; }

// Answers a copy, so the caller walks it without the lock; a pointer in it is good only while that
// cache lives.
std::vector<const CacheImpl*> CacheImpl::registered() {
  CacheList& list = TheCacheList();
  std::lock_guard<std::mutex> held(list.lock);
  return list.caches;
}

}  // namespace TNK
