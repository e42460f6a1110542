// The element-class registry: which factories build the element of a qualified name.
// Readers ask it for every element they meet; names without a registration become
// generic elements (TN_XMLBasedObject_DOM).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "psio/TNPSHashTable.h"
#include "xml/TN_XMLQName.h"

class TN_XMLBasedObject;
class TN_XMLBinInput;
struct TN_XMLSAXAttributes;

// Both factories build their own class whatever name they are given, read the element's
// attributes, and return a new element owned by the caller.
using TN_XMLFactory = TN_XMLBasedObject* (*)(const TN_XMLQName& name,
                                             const TN_XMLSAXAttributes& attributes);
using TN_XMLBinFactory = TN_XMLBasedObject* (*)(const TN_XMLQName& name, TN_XMLBinInput& input);

// Observer of what the readers meet. Nothing installs one in the library.
class TN_XMLClassListener {
 public:
  virtual ~TN_XMLClassListener() = default;
  virtual void UnknownElement(bool binaryInput, const TN_XMLQName& name) = 0;
  virtual void UnknownAttribute(bool binaryInput, const TN_XMLQName& element,
                                const TN_XMLQName& attribute) = 0;
  virtual void KnownElement(bool binaryInput, const TN_XMLQName& name) = 0;
};

// Thread-safe: registration and look-ups run under one lock.
class TN_XMLClassRegistry {
 public:
  // The registry, created on first use; lives until the process ends.
  static TN_XMLClassRegistry& Instance();

  // Adds a registration for `name`: in front of the earlier ones when `first`, else
  // behind them (so the earlier registration keeps answering). Returns its id.
  int32_t Register(const TN_XMLQName& name, TN_XMLFactory xmlFactory, TN_XMLBinFactory binFactory,
                   bool first = false);

  // The factory of the name's first registration, or null.
  TN_XMLFactory FindXMLFactory(const TN_XMLQName& name) const;
  TN_XMLBinFactory FindBinaryFactory(const TN_XMLQName& name) const;
  // FindXMLFactory and Listener under one lock: a start tag asks both.
  TN_XMLFactory FindXMLFactory(const TN_XMLQName& name, TN_XMLClassListener*& listener) const;

  // Null unless a listener was installed; the listener is not owned.
  TN_XMLClassListener* Listener() const;
  void SetListener(TN_XMLClassListener* listener);

 private:
  struct Registration {
    int32_t id;
    TN_XMLFactory xmlFactory;
    TN_XMLBinFactory binFactory;
    bool first;
  };
  TN_XMLClassRegistry();
  const Registration* FindLocked(const TN_XMLQName& name) const;

  mutable std::mutex guard_;
  // Read without the lock: every start tag asks for it.
  std::atomic<TN_XMLClassListener*> listener_{nullptr};
  bool enabled_ = true;
  TNPSHashMap<TN_XMLQName, std::vector<Registration>, TN_XMLQNameHasher> table_;
  int32_t nextId_ = 0;
};
