// The one engine behind every generated schema class.
//
// A generated class declares its typed members (one per attribute, an owned pointer per
// single child, a vector per repeated child) and a static table (TN_SchemaClass) that says
// how to reach them; TN_SchemaObject implements the element operations once from that
// table. A class derived from a vocabulary base (its `base` table) handles its own members
// first and then the base's, in every operation.
#pragma once

#include <memory>
#include <vector>

#include "xml/TN_XMLBasedObject.h"

// How an attribute is held and when it counts as present.
enum class TN_SchemaPresence : uint8_t {
  kPlain,  // held by value, always listed
  kIfSet,  // held by value, listed while the value reports itself set
  kHeap,   // owned value that exists only while the attribute is present
};

using TN_SchemaChildSlot = std::unique_ptr<TN_XMLBasedObject>;
using TN_SchemaChildList = std::vector<std::unique_ptr<TN_XMLBasedObject>>;

struct TN_SchemaAttribute {
  TN_XMLQName name;
  TN_SchemaPresence presence;
  bool required;  // xboCheckRequired fails while the value is unset
  // The held value; for kHeap null while absent.
  XMLPD_Base* (*get)(TN_XMLBasedObject_DOM& element);
  // kHeap only: the value, created at zero (false) when absent; and its removal.
  XMLPD_Base* (*make)(TN_XMLBasedObject_DOM& element);
  void (*drop)(TN_XMLBasedObject_DOM& element);
};

struct TN_SchemaChild {
  // A child is taken when it xboIsA this name. Asked for on use, so that a table never
  // builds a name of another vocabulary before that vocabulary has registered itself.
  const TN_XMLQName& (*accepts)();
  // Exactly one of the two is set.
  TN_SchemaChildSlot* (*single)(TN_XMLBasedObject_DOM& element);
  TN_SchemaChildList* (*list)(TN_XMLBasedObject_DOM& element);
};

// Attributes by name, each name once (a class's lookup list).
class TN_SchemaAttributeIndex {
 public:
  TN_SchemaAttributeIndex() = default;
  explicit TN_SchemaAttributeIndex(const std::vector<const TN_SchemaAttribute*>& attributes);
  const TN_SchemaAttribute* Find(const TN_XMLQName& name) const {
    if (slots_.empty()) return nullptr;
    const size_t mask = slots_.size() - 1;
    for (size_t at = Slot(name) & mask;; at = (at + 1) & mask) {
      const TN_SchemaAttribute* a = slots_[at];
      if (a == nullptr || a->name == name) return a;
    }
  }

 private:
  static size_t Slot(const TN_XMLQName& name) {
    return (reinterpret_cast<uintptr_t>(name.ns) >> 4 ^ static_cast<uint32_t>(name.local.Id())) *
               0x9E3779B97F4A7C15ull >> 32;
  }
  std::vector<const TN_SchemaAttribute*> slots_;  // a power of two, at most half used
};

// One class's table; lives for the process (a function-local static of the class).
struct TN_SchemaClass {
  TN_SchemaClass(TN_XMLQName name, const TN_SchemaClass* base, std::vector<TN_SchemaAttribute> attributes,
                 std::vector<TN_SchemaChild> children, bool toleranceInContent = false);
  TN_SchemaClass(const TN_SchemaClass&) = delete;
  TN_SchemaClass& operator=(const TN_SchemaClass&) = delete;

  TN_XMLQName name;
  const TN_SchemaClass* base;  // the vocabulary base class, or null
  std::vector<TN_SchemaAttribute> attributes;
  std::vector<TN_SchemaChild> children;
  // The vocabulary's choice: xboIsEqual with a tolerance passes it on to the comparison of
  // the unknown content (schema elements among the unknown children), or compares that
  // content exactly.
  bool toleranceInContent = false;
  // The attributes of every level, most derived level first; and the same each name
  // once, the first where two levels declare it (the order a name is looked up in).
  std::vector<const TN_SchemaAttribute*> all, lookup;
  TN_SchemaAttributeIndex attributeIndex;  // of lookup

  bool HasChildMembers() const;
  bool DerivesFrom(const TN_SchemaClass& other) const;
};

// The common operations of every generated class.
class TN_SchemaObject : public TN_XMLBasedObject_DOM {
 public:
  // The table of the object's most derived class.
  virtual const TN_SchemaClass& SchemaClass() const = 0;

  // Not symmetric, on purpose: every child of a list here needs an equal child somewhere
  // in the other's list ([A, A] equals [A, B], not the reverse), and `other` needs only to
  // be each level of this class (a memberless base equals a derived object whose generic
  // part is the same, not the reverse).
  bool xboIsEqual(const TN_XMLBasedObject& other) const override;
  bool xboIsEqual(const TN_XMLBasedObject& other, const double* tolerance) const override;
  // A single member keeps the last child it accepts (the earlier one is destroyed).
  void xboAddChild(TN_XMLBasedObject* child) override;
  void xboEndElement() override;
  void xboWriteXML(TN_XMLTextOutput& out) const override;
  // Frees each typed child once its text is out: a large typed document need not be held
  // whole beside its text.
  void xboWriteXMLReleasing(TN_XMLTextOutput& out) override;
  void xboWriteBinary(TN_XMLBinOutput& out) const override;
  // Frees each typed child once its records are out, as xboWriteXMLReleasing.
  void xboWriteBinaryReleasing(TN_XMLBinOutput& out) override;
  // Throws the integer 0 at the first unset required attribute of the typed subtree.
  void xboCheckRequired() const override;
  const TN_XMLQName& xboGetClassName() const override;
  bool xboIsA(const TN_XMLQName& className) const override;
  // Final: xboHandleAttributes takes the binary values into the typed members itself.
  bool xboSetAttribute(const TN_XMLQName& name, TN_XMLBinInput& input) final;
  bool xboSetAttribute(const TN_XMLQName& name, const char16_t* text) override;
  bool xboSetAttribute(const TN_XMLQName& name, const XMLPD_Base* value) override;
  // Descends through the typed children; typed members themselves are never removed.
  using TN_XMLBasedObject_DOM::xboHandleAttributes;
  void xboHandleAttributes(TN_XMLBinInput& input) override;
  void xboClear(bool unknownAttributes, bool unknownChildren) override;
  void xboGetAttributeNames(std::vector<TN_XMLQName>& names) const override;
  const XMLPD_Base* xboGetAttribute(const TN_XMLQName& name) const override;
  XMLPD_Base* xboGetAttribute(const TN_XMLQName& name) override;
  uint32_t xboGetChildCount() const override;
  // Typed children in member order, then the unknown ones; null past the count.
  const TN_XMLBasedObject* xboGetChild(uint32_t index) const override;
  TN_XMLBasedObject* xboGetChild(uint32_t index) override;
  void xboReleaseChildren(std::vector<TN_XMLBasedObject*>& out) override;

 protected:
  explicit TN_SchemaObject(const TN_XMLQName& name) : TN_XMLBasedObject_DOM(name) {}
  // Base part only (the filtered copy when `leaveOut` is given); the most derived class
  // then copies the typed members with CopyMembers.
  TN_SchemaObject(const TN_XMLBasedObject_DOM& other, const TN_XMLQNameSet* leaveOut);
  // Copies every typed member of `other` (of the same class) into this new object.
  void CopyMembers(const TN_SchemaObject& other, const TN_XMLQNameSet* leaveOut);

 private:
  bool Equal(const TN_XMLBasedObject& other, const double* tolerance) const;
  TN_SchemaObject& Self() const { return const_cast<TN_SchemaObject&>(*this); }
  const TN_SchemaAttribute* FindAttribute(const TN_XMLQName& name) const;
  void ReadBinaryValue(const TN_SchemaAttribute& a, TN_XMLBinInput& input);
  uint32_t WriteAttributes(TN_XMLTextOutput* text, TN_XMLBinOutput* bin) const;
  // Calls `typed` on each present typed child slot in output order.
  template <class F>
  void EachTypedSlot(F&& typed);
  template <class F>
  void WriteXML(TN_XMLTextOutput& out, F&& typed);
  template <class F>
  void WriteBinary(TN_XMLBinOutput& out, F&& typed);
  void Adopt(TN_SchemaChildSlot& slot, TN_XMLBasedObject* child);
};

// Accessors for the tables, one instance per member.
template <class C, class T, T C::*M>
XMLPD_Base* TN_SchemaValueGet(TN_XMLBasedObject_DOM& e) {
  return &(static_cast<C&>(e).*M);
}
template <class C, class T, std::unique_ptr<T> C::*M>
XMLPD_Base* TN_SchemaHeapGet(TN_XMLBasedObject_DOM& e) {
  return (static_cast<C&>(e).*M).get();
}
template <class C, class T, std::unique_ptr<T> C::*M>
XMLPD_Base* TN_SchemaHeapMake(TN_XMLBasedObject_DOM& e) {
  auto& slot = static_cast<C&>(e).*M;
  if (!slot) slot = std::make_unique<T>();
  return slot.get();
}
template <class C, class T, std::unique_ptr<T> C::*M>
void TN_SchemaHeapDrop(TN_XMLBasedObject_DOM& e) {
  (static_cast<C&>(e).*M).reset();
}
template <class C, TN_SchemaChildSlot C::*M>
TN_SchemaChildSlot* TN_SchemaSingleGet(TN_XMLBasedObject_DOM& e) {
  return &(static_cast<C&>(e).*M);
}
template <class C, TN_SchemaChildList C::*M>
TN_SchemaChildList* TN_SchemaListGet(TN_XMLBasedObject_DOM& e) {
  return &(static_cast<C&>(e).*M);
}

// The two factories of a class, given its new empty element: the element reads its
// attributes; a failure while reading them destroys it before it leaves. Not templates, so
// that each generated class adds only its two one-line factories.
TN_XMLBasedObject* TN_SchemaCreate(TN_SchemaObject* element, const TN_XMLSAXAttributes& attributes);
TN_XMLBasedObject* TN_SchemaCreate(TN_SchemaObject* element, TN_XMLBinInput& input);
