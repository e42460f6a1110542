/*
 * Keeps, per qualified name, an ordered list of factory registrations and answers look-ups from
 * the front of that list. Register changes the table under the mutex; the Find functions take the
 * same mutex and go through FindLocked, which expects it to be held already. The listener sits
 * beside the table as an atomic, so Listener can read it without locking.
 */
#include "xml/TN_XMLClassRegistry.h"

TN_XMLClassRegistry& TN_XMLClassRegistry::Instance() {
  // Never destroyed: registrations live until the process ends.
  static TN_XMLClassRegistry* registry = new TN_XMLClassRegistry();
  return *registry;
}

TN_XMLClassRegistry::TN_XMLClassRegistry() : table_(200) {}

int32_t TN_XMLClassRegistry::Register(const TN_XMLQName& name, TN_XMLFactory xmlFactory,
                                      TN_XMLBinFactory binFactory, bool first) {
  std::lock_guard<std::mutex> hold(guard_);
  // Ids count up from 0 in call order, not list order: A, then B with `first`, gives the list B, A
  // with the ids 1, 0.
  int32_t id = nextId_++;
  Registration reg{id, xmlFactory, binFactory, first};
  if (std::vector<Registration>* list = table_.Find(name)) {
    if (first)
      list->insert(list->begin(), reg);
    else
      list->push_back(reg);
  } else {
    table_.Insert(name, std::vector<Registration>{reg});  // a full table loses the registration
  }
  return id;
}

const TN_XMLClassRegistry::Registration* TN_XMLClassRegistry::FindLocked(
    const TN_XMLQName& name) const {
  if (!enabled_) return nullptr;
  const std::vector<Registration>* list = table_.Find(name);
  // The result points into a vector that a later Register may reallocate, so callers copy the
  // factory out before they release the lock.
  return list == nullptr || list->empty() ? nullptr : &list->front();
}

TN_XMLFactory TN_XMLClassRegistry::FindXMLFactory(const TN_XMLQName& name) const {
  std::lock_guard<std::mutex> hold(guard_);
  const Registration* reg = FindLocked(name);
  return reg ? reg->xmlFactory : nullptr;
}

TN_XMLFactory TN_XMLClassRegistry::FindXMLFactory(const TN_XMLQName& name,
                                                  TN_XMLClassListener*& listener) const {
  std::lock_guard<std::mutex> hold(guard_);
  listener = listener_;
  const Registration* reg = FindLocked(name);
  return reg ? reg->xmlFactory : nullptr;
}

TN_XMLBinFactory TN_XMLClassRegistry::FindBinaryFactory(const TN_XMLQName& name) const {
  std::lock_guard<std::mutex> hold(guard_);
  const Registration* reg = FindLocked(name);
  return reg ? reg->binFactory : nullptr;
}

TN_XMLClassListener* TN_XMLClassRegistry::Listener() const {
  return listener_.load(std::memory_order_acquire);
}

void TN_XMLClassRegistry::SetListener(TN_XMLClassListener* listener) {
  std::lock_guard<std::mutex> hold(guard_);
  listener_.store(listener, std::memory_order_release);
}
