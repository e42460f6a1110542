#include "schemas/TN_SchemaEngine.h"

#include <algorithm>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "xml/TN_XMLAttributeRecords.h"

namespace {

// The levels of a class, most derived first.
template <class F>
void ForEachLevel(const TN_SchemaClass& cls, F&& f) {
  for (const TN_SchemaClass* level = &cls; level; level = level->base) f(*level);
}

// Every present typed child in output order: members of the most derived level first.
template <class F>
void ForEachTypedChild(const TN_SchemaClass& cls, TN_XMLBasedObject_DOM& e, F&& f) {
  ForEachLevel(cls, [&](const TN_SchemaClass& level) {
    for (const TN_SchemaChild& c : level.children) {
      if (c.single) {
        if (TN_SchemaChildSlot& child = *c.single(e)) f(*child);
      } else {
        for (TN_SchemaChildSlot& child : *c.list(e)) f(*child);
      }
    }
  });
}

// Reals compare exactly without a tolerance (the value type's own comparison allows 1e-4).
bool SameValue(const XMLPD_Base& a, const XMLPD_Base& b, const double* tolerance) {
  if (tolerance == nullptr) {
    if (auto* ra = dynamic_cast<const XMLPD_Real*>(&a)) {
      auto* rb = dynamic_cast<const XMLPD_Real*>(&b);
      return rb != nullptr && ra->value == rb->value;
    }
  }
  return a.IsEqual(b, tolerance);
}

bool SameChild(const TN_XMLBasedObject& a, const TN_XMLBasedObject& b, const double* tolerance) {
  return tolerance ? a.xboIsEqual(b, tolerance) : a.xboIsEqual(b);
}

// The parts of a typed object's attributes on the levels of `as` (a class it derives from)
// that compare exactly: which are present, and the values of the kinds compared without a
// tolerance. Objects that compare equal as `as` have the same key; reals and the unknown
// content are left to the full comparison.
size_t ExactKey(const TN_SchemaObject& object, const TN_SchemaClass& as) {
  auto& e = const_cast<TN_SchemaObject&>(object);
  size_t key = 0;
  const auto mix = [&key](size_t h) { key ^= h + 0x9e3779b97f4a7c15ULL + (key << 6) + (key >> 2); };
  ForEachLevel(as, [&](const TN_SchemaClass& level) {
    for (const TN_SchemaAttribute& a : level.attributes) {
      const XMLPD_Base* v = a.get(e);
      mix(v != nullptr);
      if (auto* i = dynamic_cast<const XMLPD_Integer*>(v))
        mix(std::hash<int32_t>()(i->value));
      else if (auto* b = dynamic_cast<const XMLPD_Boolean*>(v))
        mix(b->value);
      else if (auto* c = dynamic_cast<const XMLPD_CString*>(v))
        mix(std::hash<std::string_view>()(c->value));
      else if (auto* w = dynamic_cast<const XMLPD_WString*>(v))
        mix(std::hash<std::u16string_view>()(w->value));
      else if (auto* t = dynamic_cast<const XMLPD_NMTOKEN*>(v))
        mix(std::hash<decltype(t->value.Id())>()(t->value.Id()));
      else if (auto* d = dynamic_cast<const XMLPD_DateTime*>(v))
        mix(std::hash<int32_t>()(d->value));
      else if (auto* d = dynamic_cast<const XMLPD_Date*>(v))
        mix(std::hash<uint32_t>()(d->value));
      else if (auto* t = dynamic_cast<const XMLPD_Time*>(v))
        mix(std::hash<int32_t>()(t->value));
      else if (auto* b = dynamic_cast<const XMLPD_Binary*>(v))
        mix(std::hash<std::string_view>()(b->value));
    }
  });
  return key;
}

// The other list's children, looked up for a child that is not matched at its own position.
// A typed child can equal only children of its own class or of one derived from it (an
// untyped one is none of its levels), so those are indexed by their exact key as that class,
// once per class asked for; an untyped child is compared with every child.
class ListIndex {
 public:
  explicit ListIndex(const TN_SchemaChildList& ys) : ys_(ys) {}
  // Whether `same` holds for some child but the one at `skip`.
  template <class Same>
  bool Any(const TN_XMLBasedObject& x, size_t skip, Same&& same) {
    auto* typed = dynamic_cast<const TN_SchemaObject*>(&x);
    if (typed == nullptr) {
      for (size_t j = 0; j < ys_.size(); ++j)
        if (j != skip && same(j)) return true;
      return false;
    }
    const Table& t = As(typed->SchemaClass());
    if (t.head.empty()) return false;
    const size_t key = ExactKey(*typed, typed->SchemaClass());
    for (size_t e = t.head[key & (t.head.size() - 1)]; e != kNone; e = t.next[e])
      if (t.key[e] == key && t.where[e] != skip && same(t.where[e])) return true;
    return false;
  }

 private:
  static constexpr size_t kNone = ~size_t{0};
  // A chained hash table in flat arrays (no allocation per child): bucket -> first entry,
  // entry -> its key, its position in the list and the next entry of its bucket.
  struct Table {
    std::vector<size_t> head, key, where, next;
  };

  const Table& As(const TN_SchemaClass& cls) {
    auto [at, fresh] = byClass_.try_emplace(&cls);
    Table& t = at->second;
    if (!fresh) return t;
    for (size_t j = 0; j < ys_.size(); ++j) {
      auto* y = dynamic_cast<const TN_SchemaObject*>(ys_[j].get());
      if (y && y->SchemaClass().DerivesFrom(cls)) {
        t.key.push_back(ExactKey(*y, cls));
        t.where.push_back(j);
      }
    }
    if (t.key.empty()) return t;
    size_t buckets = 1;
    while (buckets < 2 * t.key.size()) buckets *= 2;
    t.head.assign(buckets, kNone);
    t.next.resize(t.key.size());
    // Entered from the back, so that a bucket lists its children in list order.
    for (size_t e = t.key.size(); e-- > 0;) {
      size_t& first = t.head[t.key[e] & (buckets - 1)];
      t.next[e] = first;
      first = e;
    }
    return t;
  }

  const TN_SchemaChildList& ys_;
  std::unordered_map<const TN_SchemaClass*, Table> byClass_;
};

TN_XMLBasedObject* CloneChild(const TN_XMLBasedObject& child, const TN_XMLQNameSet* leaveOut) {
  return leaveOut ? child.xboClone(*leaveOut) : child.xboClone();
}

// The child's typed children are gone once it is written releasing: its own destructor
// frees what is left without the work list of DeleteTree.
void FreeWritten(TN_SchemaChildSlot& child) {
  child->SetParent(nullptr);
  child.reset();
}

bool Present(const TN_SchemaAttribute& a, TN_XMLBasedObject_DOM& e) {
  // A plain value is a member of the element: there, whatever it holds.
  if (a.presence == TN_SchemaPresence::kPlain) return true;
  const XMLPD_Base* v = a.get(e);
  if (v == nullptr) return false;
  return a.presence == TN_SchemaPresence::kHeap || v->IsSet();
}

}  // namespace

TN_XMLBasedObject* TN_SchemaCreate(TN_SchemaObject* element, const TN_XMLSAXAttributes& attributes) {
  std::unique_ptr<TN_SchemaObject> guard(element);
  element->xboHandleAttributes(attributes);
  return guard.release();
}

TN_XMLBasedObject* TN_SchemaCreate(TN_SchemaObject* element, TN_XMLBinInput& input) {
  std::unique_ptr<TN_SchemaObject> guard(element);
  element->xboHandleAttributes(input);
  return guard.release();
}

TN_SchemaClass::TN_SchemaClass(TN_XMLQName name, const TN_SchemaClass* base,
                               std::vector<TN_SchemaAttribute> attributes,
                               std::vector<TN_SchemaChild> children, bool toleranceInContent)
    : name(name),
      base(base),
      attributes(std::move(attributes)),
      children(std::move(children)),
      toleranceInContent(toleranceInContent) {
  ForEachLevel(*this, [&](const TN_SchemaClass& level) {
    for (const TN_SchemaAttribute& a : level.attributes) {
      if (std::none_of(all.begin(), all.end(), [&](const TN_SchemaAttribute* x) { return x->name == a.name; }))
        lookup.push_back(&a);
      all.push_back(&a);
    }
  });
  attributeIndex = TN_SchemaAttributeIndex(lookup);
}

TN_SchemaAttributeIndex::TN_SchemaAttributeIndex(const std::vector<const TN_SchemaAttribute*>& attributes) {
  if (attributes.empty()) return;
  size_t size = 4;
  while (size < 2 * attributes.size()) size *= 2;
  slots_.assign(size, nullptr);
  for (const TN_SchemaAttribute* a : attributes) {
    size_t at = Slot(a->name) & (size - 1);
    while (slots_[at] != nullptr) at = (at + 1) & (size - 1);
    slots_[at] = a;
  }
}

bool TN_SchemaClass::HasChildMembers() const {
  for (const TN_SchemaClass* level = this; level; level = level->base)
    if (!level->children.empty()) return true;
  return false;
}

bool TN_SchemaClass::DerivesFrom(const TN_SchemaClass& other) const {
  for (const TN_SchemaClass* level = this; level; level = level->base)
    if (level == &other) return true;
  return false;
}

TN_SchemaObject::TN_SchemaObject(const TN_XMLBasedObject_DOM& other, const TN_XMLQNameSet* leaveOut)
    : TN_XMLBasedObject_DOM(other, leaveOut ? *leaveOut : TN_XMLQNameSet()) {}

void TN_SchemaObject::CopyMembers(const TN_SchemaObject& other, const TN_XMLQNameSet* leaveOut) {
  TN_SchemaObject& from = other.Self();
  ForEachLevel(SchemaClass(), [&](const TN_SchemaClass& level) {
    for (const TN_SchemaAttribute& a : level.attributes) {
      const XMLPD_Base* v = a.get(from);
      if (v == nullptr) continue;
      (a.presence == TN_SchemaPresence::kHeap ? a.make(*this) : a.get(*this))->Assign(*v);
    }
    for (const TN_SchemaChild& c : level.children) {
      auto keep = [&](const TN_SchemaChildSlot& child) {
        return child && !(leaveOut && leaveOut->Contains(child->xboGetClassName()));
      };
      if (c.single) {
        const TN_SchemaChildSlot& child = *c.single(from);
        if (keep(child)) Adopt(*c.single(*this), CloneChild(*child, leaveOut));
      } else {
        TN_SchemaChildList& mine = *c.list(*this);
        for (const TN_SchemaChildSlot& child : *c.list(from)) {
          if (!keep(child)) continue;
          mine.emplace_back();
          Adopt(mine.back(), CloneChild(*child, leaveOut));
        }
      }
    }
  });
}

void TN_SchemaObject::Adopt(TN_SchemaChildSlot& slot, TN_XMLBasedObject* child) {
  if (slot.get() == child) return;
  if (slot) {
    slot->SetParent(nullptr);
    DeleteTree(slot.release());
  }
  slot.reset(child);
  child->SetParent(this);
}

bool TN_SchemaObject::xboIsEqual(const TN_XMLBasedObject& other) const {
  return Equal(other, nullptr);
}

bool TN_SchemaObject::xboIsEqual(const TN_XMLBasedObject& other, const double* tolerance) const {
  return Equal(other, tolerance);
}

bool TN_SchemaObject::Equal(const TN_XMLBasedObject& other, const double* tolerance) const {
  auto* peer = dynamic_cast<const TN_SchemaObject*>(&other);
  TN_SchemaObject& self = Self();
  bool equal = true;
  ForEachLevel(SchemaClass(), [&](const TN_SchemaClass& level) {
    if (!equal) return;
    if (!other.xboIsA(level.name)) {
      equal = false;
      return;
    }
    if (level.attributes.empty() && level.children.empty()) return;
    // Members are reachable only on an object that carries this level's table.
    if (peer == nullptr || !peer->SchemaClass().DerivesFrom(level)) {
      equal = false;
      return;
    }
    TN_SchemaObject& them = peer->Self();
    for (const TN_SchemaAttribute& a : level.attributes) {
      const XMLPD_Base* x = a.get(self);
      const XMLPD_Base* y = a.get(them);
      if ((x == nullptr) != (y == nullptr) || (x && !SameValue(*x, *y, tolerance))) {
        equal = false;
        return;
      }
    }
    for (const TN_SchemaChild& c : level.children) {
      if (c.single) {
        const TN_SchemaChildSlot& x = *c.single(self);
        const TN_SchemaChildSlot& y = *c.single(them);
        if (bool(x) != bool(y) || (x && !SameChild(*x, *y, tolerance))) {
          equal = false;
          return;
        }
        continue;
      }
      // Order-free and not one-to-one: each child here matches some child there. The same
      // position is tried first, so lists in the same order compare in linear time; the
      // rest is looked up by exact key.
      const TN_SchemaChildList& xs = *c.list(self);
      const TN_SchemaChildList& ys = *c.list(them);
      if (xs.size() != ys.size()) {
        equal = false;
        return;
      }
      std::unique_ptr<ListIndex> index;
      for (size_t i = 0; i < xs.size(); ++i) {
        const TN_SchemaChildSlot& x = xs[i];
        bool found = SameChild(*x, *ys[i], tolerance);
        if (!found) {
          if (!index) index = std::make_unique<ListIndex>(ys);
          found = index->Any(*x, i, [&](size_t j) { return SameChild(*x, *ys[j], tolerance); });
        }
        if (!found) {
          equal = false;
          return;
        }
      }
    }
  });
  if (!equal || !other.xboIsA(TN_XMLBasedObject_DOM::ClassName())) return false;
  auto* dom = dynamic_cast<const TN_XMLBasedObject_DOM*>(&other);
  return dom != nullptr &&
         xboIsEqualContent(*dom, SchemaClass().toleranceInContent ? tolerance : nullptr);
}

void TN_SchemaObject::xboAddChild(TN_XMLBasedObject* child) {
  for (const TN_SchemaClass* level = &SchemaClass(); level; level = level->base) {
    for (const TN_SchemaChild& c : level->children) {
      if (!child->xboIsA(c.accepts())) continue;
      if (c.single) {
        Adopt(*c.single(*this), child);
      } else {
        TN_SchemaChildList& list = *c.list(*this);
        list.emplace_back(child);
        child->SetParent(this);
      }
      return;
    }
  }
  TN_XMLBasedObject_DOM::xboAddChild(child);
}

void TN_SchemaObject::xboEndElement() {}

uint32_t TN_SchemaObject::WriteAttributes(TN_XMLTextOutput* text, TN_XMLBinOutput* bin) const {
  TN_SchemaObject& self = Self();
  uint32_t n = 0;
  for (const TN_SchemaAttribute* a : SchemaClass().all) {
    const XMLPD_Base* v = a->get(self);
    // Written when present and set, whatever the form (a plain empty token is not).
    if (v == nullptr || !v->IsSet()) continue;
    if (text) text->WriteAttribute(a->name, *v);
    if (bin) bin->WriteAttribute(a->name, *v);
    ++n;
  }
  return n;
}

void TN_SchemaObject::xboWriteXML(TN_XMLTextOutput& out) const {
  Self().WriteXML(out, [&](TN_SchemaChildSlot& child) { child->xboWriteXML(out); });
}

void TN_SchemaObject::xboWriteXMLReleasing(TN_XMLTextOutput& out) {
  WriteXML(out, [&](TN_SchemaChildSlot& child) {
    child->xboWriteXMLReleasing(out);
    FreeWritten(child);
  });
}

// When `typed` empties a slot, an emptied list is cleared (also when a write fails), as
// xboReleaseChildren leaves it.
template <class F>
void TN_SchemaObject::EachTypedSlot(F&& typed) {
  ForEachLevel(SchemaClass(), [&](const TN_SchemaClass& level) {
    for (const TN_SchemaChild& c : level.children) {
      if (c.single) {
        if (TN_SchemaChildSlot& child = *c.single(*this)) typed(child);
        continue;
      }
      TN_SchemaChildList& list = *c.list(*this);
      auto tidy = [&] {
        list.erase(std::remove(list.begin(), list.end(), nullptr), list.end());
      };
      try {
        for (TN_SchemaChildSlot& child : list) typed(child);
      } catch (...) {
        tidy();
        throw;
      }
      tidy();
    }
  });
}

// `typed` writes one typed child, and may empty its slot.
template <class F>
void TN_SchemaObject::WriteXML(TN_XMLTextOutput& out, F&& typed) {
  out.WriteStartTag(*this);
  WriteAttributes(&out, nullptr);
  xboWriteXMLAttributes(out);
  // A class with child members always writes an end tag, even when empty.
  const uint32_t count = (SchemaClass().HasChildMembers() ? 1 : 0) + UnknownChildCount() +
                         (std::as_const(*this).Text().value.empty() ? 0 : 1);
  out.EndStartTag(*this, count);
  if (count == 0) return;
  xboWriteXMLText(out);
  EachTypedSlot(typed);
  xboWriteXMLChildren(out);
  out.WriteEndTag(*this, count);
}

void TN_SchemaObject::xboWriteBinary(TN_XMLBinOutput& out) const {
  Self().WriteBinary(out, [&](TN_SchemaChildSlot& child) { child->xboWriteBinary(out); });
}

void TN_SchemaObject::xboWriteBinaryReleasing(TN_XMLBinOutput& out) {
  WriteBinary(out, [&](TN_SchemaChildSlot& child) {
    child->xboWriteBinaryReleasing(out);
    FreeWritten(child);
  });
}

template <class F>
void TN_SchemaObject::WriteBinary(TN_XMLBinOutput& out, F&& typed) {
  out.WriteStartElement(*this);
  WriteAttributes(nullptr, &out);
  xboWriteBinaryAttributes(out);
  EachTypedSlot(typed);
  xboWriteBinaryChildren(out);
  xboWriteBinaryText(out);
  out.WriteEndElement(*this);
}

void TN_SchemaObject::xboCheckRequired() const {
  TN_SchemaObject& self = Self();
  ForEachLevel(SchemaClass(), [&](const TN_SchemaClass& level) {
    for (const TN_SchemaAttribute& a : level.attributes) {
      if (!a.required) continue;
      const XMLPD_Base* v = a.get(self);
      if (v == nullptr || !v->IsSet()) throw 0;
    }
    // A level's own children are checked before its base's attributes.
    for (const TN_SchemaChild& c : level.children) {
      if (c.single) {
        if (const TN_SchemaChildSlot& child = *c.single(self)) child->xboCheckRequired();
      } else {
        for (const TN_SchemaChildSlot& child : *c.list(self)) child->xboCheckRequired();
      }
    }
  });
}

const TN_XMLQName& TN_SchemaObject::xboGetClassName() const { return SchemaClass().name; }

bool TN_SchemaObject::xboIsA(const TN_XMLQName& className) const {
  for (const TN_SchemaClass* level = &SchemaClass(); level; level = level->base)
    if (level->name == className) return true;
  return TN_XMLBasedObject_DOM::xboIsA(className);
}

const TN_SchemaAttribute* TN_SchemaObject::FindAttribute(const TN_XMLQName& name) const {
  return SchemaClass().attributeIndex.Find(name);
}

void TN_SchemaObject::ReadBinaryValue(const TN_SchemaAttribute& a, TN_XMLBinInput& input) {
  // A heap value created here stays (at zero) when the read fails.
  (a.presence == TN_SchemaPresence::kHeap ? a.make(*this) : a.get(*this))->ReadBinary(input.Values());
}

bool TN_SchemaObject::xboSetAttribute(const TN_XMLQName& name, TN_XMLBinInput& input) {
  const TN_SchemaAttribute* a = FindAttribute(name);
  if (a == nullptr) return false;
  ReadBinaryValue(*a, input);
  return true;
}

void TN_SchemaObject::xboHandleAttributes(TN_XMLBinInput& input) {
  // The records mostly follow the order of the lookup list (the writers' order): each
  // name is first compared with the one after the last found. Every name is in the list
  // once, so what is found there is what FindAttribute finds.
  const std::vector<const TN_SchemaAttribute*>& lookup = SchemaClass().lookup;
  size_t next = 0;
  ReadAttributeRecords(input, [&](const TN_XMLQName& name) {
    size_t at = next;
    if (at >= lookup.size() || lookup[at]->name != name) {
      at = 0;
      while (at < lookup.size() && lookup[at]->name != name) ++at;
      if (at == lookup.size()) return false;
    }
    next = at + 1;
    ReadBinaryValue(*lookup[at], input);
    return true;
  });
}

bool TN_SchemaObject::xboSetAttribute(const TN_XMLQName& name, const char16_t* text) {
  const TN_SchemaAttribute* a = FindAttribute(name);
  if (a == nullptr) return false;
  if (a->presence != TN_SchemaPresence::kHeap || a->get(*this)) {
    a->get(*this)->ReadText(text);
    return true;
  }
  // A heap value created for a text that fails is removed again.
  XMLPD_Base* v = a->make(*this);
  try {
    v->ReadText(text);
  } catch (...) {
    a->drop(*this);
    throw;
  }
  return true;
}

bool TN_SchemaObject::xboSetAttribute(const TN_XMLQName& name, const XMLPD_Base* value) {
  const TN_SchemaAttribute* a = FindAttribute(name);
  if (a == nullptr) return false;
  if (value == nullptr) {
    // Only a heap-held attribute can become absent; an inline value stays as it is.
    if (a->presence == TN_SchemaPresence::kHeap) a->drop(*this);
    return true;
  }
  XMLPD_Base* v = a->get(*this);
  if (v) return v->Assign(*value);
  if (!a->make(*this)->Assign(*value)) {
    a->drop(*this);
    return false;
  }
  return true;
}

void TN_SchemaObject::xboClear(bool unknownAttributes, bool unknownChildren) {
  ForEachTypedChild(SchemaClass(), *this, [&](TN_XMLBasedObject& child) {
    child.xboClear(unknownAttributes, unknownChildren);
  });
  TN_XMLBasedObject_DOM::xboClear(unknownAttributes, unknownChildren);
}

void TN_SchemaObject::xboGetAttributeNames(std::vector<TN_XMLQName>& names) const {
  for (const TN_SchemaAttribute* a : SchemaClass().all)
    if (Present(*a, Self())) names.push_back(a->name);
  TN_XMLBasedObject_DOM::xboGetAttributeNames(names);
}

const XMLPD_Base* TN_SchemaObject::xboGetAttribute(const TN_XMLQName& name) const {
  return Self().xboGetAttribute(name);
}

XMLPD_Base* TN_SchemaObject::xboGetAttribute(const TN_XMLQName& name) {
  // An absent heap value answers null; the unknown attributes are not searched then.
  if (const TN_SchemaAttribute* a = FindAttribute(name)) return a->get(*this);
  return TN_XMLBasedObject_DOM::xboGetAttribute(name);
}

uint32_t TN_SchemaObject::xboGetChildCount() const {
  TN_SchemaObject& self = Self();
  uint32_t n = UnknownChildCount();
  ForEachLevel(SchemaClass(), [&](const TN_SchemaClass& level) {
    for (const TN_SchemaChild& c : level.children)
      n += c.single ? (*c.single(self) ? 1 : 0) : static_cast<uint32_t>(c.list(self)->size());
  });
  return n;
}

const TN_XMLBasedObject* TN_SchemaObject::xboGetChild(uint32_t index) const {
  return Self().xboGetChild(index);
}

TN_XMLBasedObject* TN_SchemaObject::xboGetChild(uint32_t index) {
  for (const TN_SchemaClass* level = &SchemaClass(); level; level = level->base) {
    for (const TN_SchemaChild& c : level->children) {
      if (c.single) {
        TN_SchemaChildSlot& child = *c.single(*this);
        if (!child) continue;
        if (index == 0) return child.get();
        --index;
      } else {
        TN_SchemaChildList& list = *c.list(*this);
        if (index < list.size()) return list[index].get();
        index -= static_cast<uint32_t>(list.size());
      }
    }
  }
  if (index >= UnknownChildCount()) return nullptr;
  return TN_XMLBasedObject_DOM::xboGetChild(index);
}

void TN_SchemaObject::xboReleaseChildren(std::vector<TN_XMLBasedObject*>& out) {
  ForEachLevel(SchemaClass(), [&](const TN_SchemaClass& level) {
    for (const TN_SchemaChild& c : level.children) {
      auto release = [&](TN_SchemaChildSlot& child) {
        if (!child) return;
        child->SetParent(nullptr);
        out.push_back(child.release());
      };
      if (c.single) {
        release(*c.single(*this));
      } else {
        TN_SchemaChildList& list = *c.list(*this);
        for (TN_SchemaChildSlot& child : list) release(child);
        list.clear();
      }
    }
  });
  TN_XMLBasedObject_DOM::xboReleaseChildren(out);
}
