// The element object model.
//
// TN_XMLBasedObject is the abstract element: the readers build trees through it, the
// writers write them, callers compare, copy and inspect them. TN_XMLBasedObject_DOM is the
// generic element (every name without a registered class) and the base of every schema
// class, which adds typed attributes and typed children on top of its generic parts.
//
// Ownership: an element owns its children and its attribute map; a child's parent link
// is not owning. Deleting the root deletes the whole tree, without recursion on the stack
// for generic elements and for schema classes that implement xboReleaseChildren.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>
#include <xercesc/sax/AttributeList.hpp>

#include "psio/TNPSHashTable.h"
#include "xml/TN_XMLOutput.h"
#include "xml/TN_XMLPrimitiveDatatypes.h"
#include "xml/TN_XMLQName.h"

class TN_XMLClassListener;
class TN_XMLDocNameSpaceMgr;

// Readers refuse documents nested deeper than this. Generic elements are compared,
// cloned, written and deleted without recursion at any depth; schema classes recurse
// through their typed children, which this bound keeps well inside a thread's stack
// (sanitizer builds included).
inline constexpr uint32_t kXMLMaxDepth = 1000;

// What the text reader hands to factories and constructors: the parser's attribute list
// of the start tag and the document's prefix map. Both outlive the call. `names`, when
// given, holds the list's names as the reader took them already: the list hands each one
// out through two calls.
struct TN_XMLSAXAttributes {
  const xercesc::AttributeList& list;
  const TN_XMLDocNameSpaceMgr& nameSpaces;
  const XMLCh* const* names = nullptr;
  const XMLCh* NameAt(XMLSize_t i) const { return names ? names[i] : list.getName(i); }
};

class TN_XMLBasedObject {
 public:
  // "XMLBasedObject", a name without namespace.
  static const TN_XMLQName& ClassName();

  TN_XMLBasedObject(const TN_XMLBasedObject&) = delete;
  TN_XMLBasedObject& operator=(const TN_XMLBasedObject&) = delete;

  // The 24 operations, in slot order.
  virtual ~TN_XMLBasedObject();
  virtual bool xboIsEqual(const TN_XMLBasedObject& other) const = 0;
  // `tolerance` (may be null) is passed to the real-number comparisons of typed attributes.
  virtual bool xboIsEqual(const TN_XMLBasedObject& other, const double* tolerance) const = 0;
  // A new independent tree, owned by the caller; its root has no parent.
  virtual TN_XMLBasedObject* xboClone() const = 0;
  // As xboClone, leaving out every child (at any depth) whose class name is in the set.
  virtual TN_XMLBasedObject* xboClone(const TN_XMLQNameSet& leaveOut) const;
  // Takes ownership of `child` and sets its parent to this element.
  virtual void xboAddChild(TN_XMLBasedObject* child) = 0;
  // Called by the readers when the element's end is met.
  virtual void xboEndElement() = 0;
  virtual void xboWriteXML(TN_XMLTextOutput& out) const = 0;
  // The same text for an output that needs the element no more: a class may free its
  // children as they are written. The element is left to be deleted.
  virtual void xboWriteXMLReleasing(TN_XMLTextOutput& out) { xboWriteXML(out); }
  virtual void xboWriteBinary(TN_XMLBinOutput& out) const = 0;
  // The same records for an output that needs the element no more, as xboWriteXMLReleasing.
  virtual void xboWriteBinaryReleasing(TN_XMLBinOutput& out) { xboWriteBinary(out); }
  // Throws the integer 0 when a required typed attribute is not set.
  virtual void xboCheckRequired() const;
  virtual const TN_XMLQName& xboGetClassName() const;
  // True for the class's own name and the names of all its bases.
  virtual bool xboIsA(const TN_XMLQName& className) const;
  // Typed attributes: true when `name` is one and the value was taken into it. On false
  // nothing was read: in the binary case the value is still the next one in the stream.
  virtual bool xboSetAttribute(const TN_XMLQName& name, TN_XMLBinInput& input) = 0;
  virtual bool xboSetAttribute(const TN_XMLQName& name, const char16_t* text) = 0;
  // From another value of the same type; a value of another type is refused (false). A
  // null value removes an optional heap-held attribute and leaves an inline one unchanged
  // (true for a typed name either way).
  virtual bool xboSetAttribute(const TN_XMLQName& name, const XMLPD_Base* value) = 0;
  // Reads the attribute records that follow the element's start record. The base's form
  // is never meant to run: it throws the integer 0.
  virtual void xboHandleAttributes(TN_XMLBinInput& input);
  // Offers every attribute but the namespace declarations to xboSetAttribute.
  virtual void xboHandleAttributes(const TN_XMLSAXAttributes& attributes);
  virtual void xboClear(bool unknownAttributes, bool unknownChildren) = 0;
  // Appends the names of all attributes: typed ones first, in declaration order.
  virtual void xboGetAttributeNames(std::vector<TN_XMLQName>& names) const = 0;
  // The attribute's value, or null.
  virtual const XMLPD_Base* xboGetAttribute(const TN_XMLQName& name) const = 0;
  virtual XMLPD_Base* xboGetAttribute(const TN_XMLQName& name) = 0;
  virtual uint32_t xboGetChildCount() const = 0;
  // `index` must be below xboGetChildCount (not checked).
  virtual const TN_XMLBasedObject* xboGetChild(uint32_t index) const = 0;
  virtual TN_XMLBasedObject* xboGetChild(uint32_t index) = 0;

  // Moves every owned child (typed and unknown) to `out`, clearing their parent links;
  // the caller owns them afterwards. Destruction uses it to stay off the stack.
  virtual void xboReleaseChildren(std::vector<TN_XMLBasedObject*>& out);

  const TN_XMLQName& Name() const { return name_; }
  TN_XMLBasedObject* Parent() const { return parent_; }
  // Stores the (not owning) parent link; schema classes call it when they adopt a child.
  void SetParent(TN_XMLBasedObject* parent) { parent_ = parent; }
  // Most elements have no text: it is held only once asked for to be changed.
  const XMLPD_WString& Text() const { return text_ ? *text_ : NoText(); }
  XMLPD_WString& Text() {
    if (!text_) text_ = std::make_unique<XMLPD_WString>();
    return *text_;
  }
  bool IsCDATA() const { return cdata_ != 0; }
  void SetCDATA(bool on) { cdata_ = on ? 1 : 0; }

  // Deletes `root` and its whole tree without recursion through xboReleaseChildren.
  static void DeleteTree(TN_XMLBasedObject* root);

 protected:
  explicit TN_XMLBasedObject(const TN_XMLQName& name) : name_(name) {}

 private:
  static const XMLPD_WString& NoText();

  TN_XMLQName name_;
  TN_XMLBasedObject* parent_ = nullptr;
  std::unique_ptr<XMLPD_WString> text_;
  uint8_t cdata_ = 0;
};

// The generic element, and the base of every schema class. A schema class:
// - derives this class; holds typed attributes as XMLPD values (optional ones as owned
//   pointers or with an IsSet test) and typed children as owned pointers or lists of them;
// - has a static class name (prefix:local, built at load) and registers two factories
//   for it; each builds the class with the (name) constructor given its own class name,
//   sets the typed defaults, then calls xboHandleAttributes, which reaches the class's
//   xboSetAttribute through the virtual call and keeps everything else here;
// - compares (xboIsA its name, typed attributes, typed children pairwise, then
//   xboIsEqualContent), clones (copy constructor of this class, plain or filtered, then
//   copies of its typed members, each adopted with SetParent), and adopts in xboAddChild
//   the children of its typed kinds, handing others to this class's xboAddChild;
// - writes start, typed attributes in declaration order, xboWrite*Attributes, then (text
//   writer: only with a non-zero content count) xboWriteXMLText / typed children /
//   xboWriteXMLChildren; binary: typed children, xboWriteBinaryChildren, xboWriteBinaryText;
// - names typed attributes first in xboGetAttributeNames and xboGetAttribute;
// - moves its typed children out in xboReleaseChildren (then calls this class's), and
//   calls DeleteOwnedChildren first in its destructor.
class TN_XMLBasedObject_DOM : public TN_XMLBasedObject {
 public:
  // "XMLBasedObject_DOM", a name without namespace.
  static const TN_XMLQName& ClassName();

  // Empty element; every schema class constructor starts here with its own class name.
  explicit TN_XMLBasedObject_DOM(const TN_XMLQName& name);
  // Copy: same name, no parent, text and unknown attributes copied, CDATA flag not
  // copied, each unknown child cloned in order.
  TN_XMLBasedObject_DOM(const TN_XMLBasedObject_DOM& other);
  // Filtered copy: unknown children whose class name is in `leaveOut` are left out; the
  // others are cloned with the same set.
  TN_XMLBasedObject_DOM(const TN_XMLBasedObject_DOM& other, const TN_XMLQNameSet& leaveOut);
  // Empty element that then reads its attributes (elements of unknown name).
  TN_XMLBasedObject_DOM(const TN_XMLQName& name, TN_XMLBinInput& input);
  TN_XMLBasedObject_DOM(const TN_XMLQName& name, const TN_XMLSAXAttributes& attributes);

  ~TN_XMLBasedObject_DOM() override;
  bool xboIsEqual(const TN_XMLBasedObject& other) const override;
  bool xboIsEqual(const TN_XMLBasedObject& other, const double* tolerance) const override;
  TN_XMLBasedObject* xboClone() const override;
  TN_XMLBasedObject* xboClone(const TN_XMLQNameSet& leaveOut) const override;
  void xboAddChild(TN_XMLBasedObject* child) override;
  void xboEndElement() override;
  void xboWriteXML(TN_XMLTextOutput& out) const override;
  void xboWriteBinary(TN_XMLBinOutput& out) const override;
  void xboCheckRequired() const override;
  const TN_XMLQName& xboGetClassName() const override;
  bool xboIsA(const TN_XMLQName& className) const override;
  bool xboSetAttribute(const TN_XMLQName& name, TN_XMLBinInput& input) override;
  bool xboSetAttribute(const TN_XMLQName& name, const char16_t* text) override;
  bool xboSetAttribute(const TN_XMLQName& name, const XMLPD_Base* value) override;
  void xboHandleAttributes(TN_XMLBinInput& input) override;
  void xboHandleAttributes(const TN_XMLSAXAttributes& attributes) override;
  // Unknown attributes: the map is freed when it holds entries (an empty map is kept).
  // Unknown children: deleted. The text is never touched.
  void xboClear(bool unknownAttributes, bool unknownChildren) override;
  void xboGetAttributeNames(std::vector<TN_XMLQName>& names) const override;
  const XMLPD_Base* xboGetAttribute(const TN_XMLQName& name) const override;
  XMLPD_Base* xboGetAttribute(const TN_XMLQName& name) override;
  uint32_t xboGetChildCount() const override;
  const TN_XMLBasedObject* xboGetChild(uint32_t index) const override;
  TN_XMLBasedObject* xboGetChild(uint32_t index) override;
  void xboReleaseChildren(std::vector<TN_XMLBasedObject*>& out) override;

  // Shared routines of the generic part, for the schema classes' own operations.

  // Unknown attributes (exact texts, as sets), unknown children pairwise in order, and
  // the text. Names are not compared. With a tolerance (may be null) the schema elements
  // among the unknown children, at any depth below generic ones, compare with it.
  bool xboIsEqualContent(const TN_XMLBasedObject_DOM& other) const;
  bool xboIsEqualContent(const TN_XMLBasedObject_DOM& other, const double* tolerance) const;
  // Each writes the generic part and returns how many items it wrote.
  uint32_t xboWriteXMLAttributes(TN_XMLTextOutput& out) const;
  uint32_t xboWriteBinaryAttributes(TN_XMLBinOutput& out) const;
  uint32_t xboWriteXMLChildren(TN_XMLTextOutput& out) const;
  uint32_t xboWriteBinaryChildren(TN_XMLBinOutput& out) const;
  // The text of a schema class: nothing when empty, else WriteCDATA or WriteText.
  void xboWriteXMLText(TN_XMLTextOutput& out) const;
  void xboWriteBinaryText(TN_XMLBinOutput& out) const;

  // Stores text under an unknown attribute name, replacing an earlier value. Returns
  // false when the map cannot grow (the attribute is then not stored).
  bool StoreUnknownAttribute(const TN_XMLQName& name, const XMLPD_WString& value);
  bool StoreUnknownAttribute(const TN_XMLQName& name, XMLPD_WString&& value);
  uint32_t UnknownAttributeCount() const;
  uint32_t UnknownChildCount() const { return static_cast<uint32_t>(children_.size()); }
  const TN_XMLBasedObject* UnknownChild(uint32_t index) const { return children_[index]; }

 protected:
  // Deletes every owned child, typed ones included (through xboReleaseChildren), without
  // recursion. A schema class destructor calls it first, so that deep typed nesting does
  // not recurse through the members' destructors.
  void DeleteOwnedChildren();
  // The attribute records that follow the start record, as xboHandleAttributes reads them:
  // `typed(name)` takes the value of a typed name from the input (true), every other one is
  // kept as an unknown attribute. Defined in TN_XMLAttributeRecords.h.
  template <class Typed>
  void ReadAttributeRecords(TN_XMLBinInput& input, Typed&& typed);

 private:
  // The registry's listener, asked for once and only at the first unknown attribute: most
  // elements have none, and the registry takes its lock on every question.
  class LazyListener {
   public:
    TN_XMLClassListener* Get();

   private:
    TN_XMLClassListener* listener_ = nullptr;
    bool asked_ = false;
  };
  template <class Input, class Typed>
  void ReadRecords(Input& input, Typed& typed);
  // An unknown attribute's value into the map.
  void ReadUnknownAttribute(const TN_XMLQName& name, TN_XMLBinInput& input, LazyListener& listener);
  void ShrinkUnknownAttributes();

  // Unknown attributes are visited (and so written) in the order of a hash map made for 10.
  using AttributeMap = TNPSSmallFlatMap<TN_XMLQName, XMLPD_WString, TN_XMLQNameHasher, 10>;
  // Exactly the generic class (not a schema class): handled without recursion.
  static bool IsGeneric(const TN_XMLBasedObject* element);
  void CopyTree(const TN_XMLBasedObject_DOM& from, const TN_XMLQNameSet* leaveOut);
  template <class Start, class Other, class End>
  void WalkGeneric(Start&& start, Other&& other, End&& end) const;
  void CopyAttributes(const TN_XMLBasedObject_DOM& other);
  // Attributes, text and number of children; not the children themselves.
  bool SameOwnContent(const TN_XMLBasedObject_DOM& other) const;

  std::unique_ptr<AttributeMap> attributes_;  // absent until the first unknown attribute
  std::vector<TN_XMLBasedObject*> children_;  // owned, in the order added
};
