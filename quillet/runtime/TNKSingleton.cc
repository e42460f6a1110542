/*
 * Keeps a process-wide, mutex-guarded list of objects and their destroy callbacks; records are
 * added and counted here but not run.
 */
#include "runtime/TNKSingleton.h"

#include <mutex>
#include <vector>

namespace TNK {

namespace {

struct CleanupRecord {
  void (*destroy)(void*);
  void* object;
};

struct CleanupList {
  std::mutex lock;
  std::vector<CleanupRecord> records;  // newest last
};

CleanupList& TheCleanupList() {
  // Allocated on the heap and never deleted, so the list stays usable while static objects are
  // destroyed at exit.
  static CleanupList* list = new CleanupList;
  return *list;
}

}  // namespace

void EnterCleanupList(void (*destroy)(void*), void* object) {
  CleanupList& list = TheCleanupList();
  std::lock_guard<std::mutex> held(list.lock);
  list.records.push_back({destroy, object});
}

size_t CleanupListSize() {
  CleanupList& list = TheCleanupList();
  std::lock_guard<std::mutex> held(list.lock);
  return list.records.size();
}

}  // namespace TNK
