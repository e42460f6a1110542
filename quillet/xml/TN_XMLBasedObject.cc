/*
 * Holds XML elements in memory as trees and does the work on them: taking in attributes,
 * comparing, copying, writing and deleting. Attributes and children that no schema class claims
 * land in a hash map and an owned list of the generic class. Nested generic elements are handled
 * from explicit work lists, while elements of other classes are reached through their virtual
 * methods, so the exact type test in IsGeneric steers copying, comparison and writing. Deletion
 * rests on xboReleaseChildren: an element hands over its children before it is destroyed, so that
 * destructors need not recurse.
 */
#include "xml/TN_XMLBasedObject.h"

#include <algorithm>
#include <typeinfo>
#include <xercesc/sax/AttributeList.hpp>

#include "runtime/TNKTracer.h"
#include "xml/TN_XMLAttributeNames.h"
#include "xml/TN_XMLAttributeRecords.h"
#include "xml/TN_XMLClassRegistry.h"
#include "xml/TN_XMLNameSpaceMgr.h"

// ---- TN_XMLBasedObject -----------------------------------------------------------------

const TN_XMLQName& TN_XMLBasedObject::ClassName() {
  // Built at the first call, so code that runs during static initialisation can ask for the name
  // too.
  static const TN_XMLQName name = TN_XMLNameSpaceMgr::instance().qualifiedName("XMLBasedObject");
  return name;
}

TN_XMLBasedObject::~TN_XMLBasedObject() = default;

// One shared empty value that the const Text() returns for elements without text, so reading a
// text allocates nothing and the reference stays good.
const XMLPD_WString& TN_XMLBasedObject::NoText() {
  static const XMLPD_WString none;
  return none;
}

// The set is ignored here: a class that does not override this form is copied with its whole
// subtree.
TN_XMLBasedObject* TN_XMLBasedObject::xboClone(const TN_XMLQNameSet&) const { return xboClone(); }

void TN_XMLBasedObject::xboCheckRequired() const {}

const TN_XMLQName& TN_XMLBasedObject::xboGetClassName() const { return ClassName(); }

bool TN_XMLBasedObject::xboIsA(const TN_XMLQName& className) const {
  return className == ClassName();
}

void TN_XMLBasedObject::xboHandleAttributes(TN_XMLBinInput&) {
  TNK::TraceSite(TNK::TRACE_WARNING, __LINE__, __FILE__, [](std::ostream& out) {
    out << "Calling TN_XMLBasedObject::xboHandleAttributes(TN_XMLBinParser& _parser)";
  });
  // The exception is an int, so handlers for std::exception do not see it.
  throw 0;
}

// The result of xboSetAttribute is dropped, so an attribute that the class refuses is lost here;
// the generic class overrides this to keep it.
void TN_XMLBasedObject::xboHandleAttributes(const TN_XMLSAXAttributes& attributes) {
  TN_XMLForEachAttribute(attributes, Name().ns, [&](const TN_XMLQName& name, const char16_t* value) {
    xboSetAttribute(name, value);
  });
}

void TN_XMLBasedObject::xboReleaseChildren(std::vector<TN_XMLBasedObject*>&) {}

// The children are taken out before each delete, so the destructor of a generic element finds an
// empty list. The root is not removed from the child list of a parent: the caller must have
// detached it before.
void TN_XMLBasedObject::DeleteTree(TN_XMLBasedObject* root) {
  if (root == nullptr) return;
  // A leaf takes no work list.
  std::vector<TN_XMLBasedObject*> pending;
  root->xboReleaseChildren(pending);
  delete root;
  while (!pending.empty()) {
    TN_XMLBasedObject* e = pending.back();
    pending.pop_back();
    e->xboReleaseChildren(pending);
    delete e;
  }
}

// ---- TN_XMLBasedObject_DOM -------------------------------------------------------------

const TN_XMLQName& TN_XMLBasedObject_DOM::ClassName() {
  static const TN_XMLQName name =
      TN_XMLNameSpaceMgr::instance().qualifiedName("XMLBasedObject_DOM");
  return name;
}

TN_XMLBasedObject_DOM::TN_XMLBasedObject_DOM(const TN_XMLQName& name) : TN_XMLBasedObject(name) {}

TN_XMLBasedObject_DOM::TN_XMLBasedObject_DOM(const TN_XMLBasedObject_DOM& other)
    : TN_XMLBasedObject(other.Name()) {
  CopyTree(other, nullptr);
}

TN_XMLBasedObject_DOM::TN_XMLBasedObject_DOM(const TN_XMLBasedObject_DOM& other,
                                             const TN_XMLQNameSet& leaveOut)
    : TN_XMLBasedObject(other.Name()) {
  CopyTree(other, &leaveOut);
}

// Generic descendants are copied from a work list, so that deep documents do not recurse
// on the stack; other classes copy themselves with their xboClone.
void TN_XMLBasedObject_DOM::CopyTree(const TN_XMLBasedObject_DOM& from,
                                     const TN_XMLQNameSet* leaveOut) {
  // An element whose shell exists already and whose text, attributes and children are still to be
  // copied.
  struct Job {
    const TN_XMLBasedObject_DOM* from;
    TN_XMLBasedObject_DOM* to;
  };
  std::vector<Job> jobs{{&from, this}};
  try {
    while (!jobs.empty()) {
      const Job job = jobs.back();
      jobs.pop_back();
      // The test comes first because the non-const Text() allocates a string as soon as it is
      // called, and most elements have none.
      if (!job.from->Text().value.empty()) job.to->Text() = job.from->Text();
      job.to->CopyAttributes(*job.from);
      // With the room reserved, the push_back at the end of the loop cannot throw and lose the
      // copy just made.
      job.to->children_.reserve(job.from->children_.size());
      for (const TN_XMLBasedObject* child : job.from->children_) {
        // The test is on the class name, not the element name, and all generic elements share one
        // class name. A child left out takes its subtree with it; the element the copy starts from
        // is not tested itself.
        if (leaveOut && leaveOut->Contains(child->xboGetClassName())) continue;
        TN_XMLBasedObject* copy;
        if (IsGeneric(child)) {
          auto* plain = new TN_XMLBasedObject_DOM(child->Name());
          // Only the name is set now and the content follows when the job is popped. The shell is
          // linked to its parent at once, so siblings keep their order although the list is worked
          // off from its end.
          jobs.push_back({static_cast<const TN_XMLBasedObject_DOM*>(child), plain});
          copy = plain;
        } else {
          copy = leaveOut ? child->xboClone(*leaveOut) : child->xboClone();
        }
        copy->SetParent(job.to);
        job.to->children_.push_back(copy);
      }
    }
  } catch (...) {
    // The constructor fails: its destructor will not run, so free what was copied.
    xboClear(true, true);
    throw;
  }
}

// An exact match, unlike dynamic_cast, which would accept schema classes as well. The static casts
// after this test rely on it, and schema elements must go through their own virtual methods or
// their typed parts would be missed. The pointer must not be null.
bool TN_XMLBasedObject_DOM::IsGeneric(const TN_XMLBasedObject* element) {
  return typeid(*element) == typeid(TN_XMLBasedObject_DOM);
}

TN_XMLBasedObject_DOM::TN_XMLBasedObject_DOM(const TN_XMLQName& name, TN_XMLBinInput& input)
    : TN_XMLBasedObject(name) {
  // While this constructor runs, xboSetAttribute resolves to the version of this class, which
  // refuses every name, so all attributes go into the map. A schema class therefore has to read
  // its attributes from its own constructor.
  TN_XMLBasedObject_DOM::xboHandleAttributes(input);
}

TN_XMLBasedObject_DOM::TN_XMLBasedObject_DOM(const TN_XMLQName& name,
                                             const TN_XMLSAXAttributes& attributes)
    : TN_XMLBasedObject(name) {
  TN_XMLBasedObject_DOM::xboHandleAttributes(attributes);
}

// Meant for a freshly made target: an existing map is replaced, but when the source has no map the
// target is left as it was.
void TN_XMLBasedObject_DOM::CopyAttributes(const TN_XMLBasedObject_DOM& other) {
  if (!other.attributes_) return;
  attributes_ = std::make_unique<AttributeMap>();
  other.attributes_->ForEach([&](const TN_XMLQName& name, const XMLPD_WString& value) {
    attributes_->Insert(name, value);
  });
}

TN_XMLBasedObject_DOM::~TN_XMLBasedObject_DOM() {
  // From here only the generic children are reached, and most elements have none.
  if (!children_.empty()) DeleteOwnedChildren();
}

void TN_XMLBasedObject_DOM::DeleteOwnedChildren() {
  // Children go through a work list so that a deep tree does not recurse on the stack.
  std::vector<TN_XMLBasedObject*> pending;
  // The virtual call depends on who asks. From a schema class destructor it still reaches that
  // class's override and collects the typed children too, which is why such a destructor must call
  // this before anything else.
  xboReleaseChildren(pending);
  while (!pending.empty()) {
    TN_XMLBasedObject* e = pending.back();
    pending.pop_back();
    e->xboReleaseChildren(pending);
    delete e;
  }
}

void TN_XMLBasedObject_DOM::xboReleaseChildren(std::vector<TN_XMLBasedObject*>& out) {
  for (TN_XMLBasedObject* child : children_) {
    child->SetParent(nullptr);
    out.push_back(child);
  }
  // Ownership has passed to the caller, so the list must be emptied or the destructor would delete
  // the children a second time.
  children_.clear();
}

// A schema element is accepted as `other` as well, and then only its generic parts are looked at.
// The element names take no part: two elements of different names with the same content are equal.
bool TN_XMLBasedObject_DOM::xboIsEqual(const TN_XMLBasedObject& other) const {
  if (!other.xboIsA(ClassName())) return false;
  auto* dom = dynamic_cast<const TN_XMLBasedObject_DOM*>(&other);
  return dom != nullptr && xboIsEqualContent(*dom);
}

bool TN_XMLBasedObject_DOM::xboIsEqual(const TN_XMLBasedObject& other, const double*) const {
  return TN_XMLBasedObject_DOM::xboIsEqual(other);
}

// Equal counts, and every attribute of `other` found here with the same text, make the two sets
// equal whatever order the maps visit them in. A missing map and an empty one both count as 0.
bool TN_XMLBasedObject_DOM::SameOwnContent(const TN_XMLBasedObject_DOM& other) const {
  if (UnknownAttributeCount() != other.UnknownAttributeCount()) return false;
  if (other.attributes_) {
    bool same = true;
    other.attributes_->ForEach([&](const TN_XMLQName& name, const XMLPD_WString& value) {
      // The visitor has no result to stop the walk with, so after a mismatch the remaining visits
      // do nothing.
      if (!same) return;
      const XMLPD_WString* mine = attributes_ ? attributes_->Find(name) : nullptr;
      same = mine != nullptr && mine->value == value.value;
    });
    if (!same) return false;
  }
  // The equal number of children is what allows xboIsEqualContent to index both lists with one
  // counter.
  return children_.size() == other.children_.size() && Text().value == other.Text().value;
}

bool TN_XMLBasedObject_DOM::xboIsEqualContent(const TN_XMLBasedObject_DOM& other) const {
  return xboIsEqualContent(other, nullptr);
}

bool TN_XMLBasedObject_DOM::xboIsEqualContent(const TN_XMLBasedObject_DOM& other,
                                              const double* tolerance) const {
  // Pairs of generic elements wait in a work list instead of recursing.
  std::vector<std::pair<const TN_XMLBasedObject_DOM*, const TN_XMLBasedObject_DOM*>> pairs{
      {this, &other}};
  while (!pairs.empty()) {
    // The pair is copied, not referenced, because pop_back destroys the entry.
    const auto [a, b] = pairs.back();
    pairs.pop_back();
    if (!a->SameOwnContent(*b)) return false;
    for (size_t i = 0; i < a->children_.size(); ++i) {
      const TN_XMLBasedObject* mine = a->children_[i];
      const TN_XMLBasedObject* theirs = b->children_[i];
      if (!IsGeneric(mine)) {
        if (!(tolerance ? mine->xboIsEqual(*theirs, tolerance) : mine->xboIsEqual(*theirs)))
          return false;
        continue;
      }
      // What the generic xboIsEqual asks of the other element.
      auto* dom = theirs->xboIsA(ClassName()) ? dynamic_cast<const TN_XMLBasedObject_DOM*>(theirs)
                                              : nullptr;
      if (dom == nullptr) return false;
      pairs.push_back({static_cast<const TN_XMLBasedObject_DOM*>(mine), dom});
    }
  }
  return true;
}

TN_XMLBasedObject* TN_XMLBasedObject_DOM::xboClone() const {
  return new TN_XMLBasedObject_DOM(*this);
}

TN_XMLBasedObject* TN_XMLBasedObject_DOM::xboClone(const TN_XMLQNameSet& leaveOut) const {
  return new TN_XMLBasedObject_DOM(*this, leaveOut);
}

// The child must not be null and must no longer be owned elsewhere: nothing here takes it out of a
// former parent's list.
void TN_XMLBasedObject_DOM::xboAddChild(TN_XMLBasedObject* child) {
  children_.push_back(child);
  child->SetParent(this);
}

void TN_XMLBasedObject_DOM::xboEndElement() {}

void TN_XMLBasedObject_DOM::xboCheckRequired() const {}

const TN_XMLQName& TN_XMLBasedObject_DOM::xboGetClassName() const { return ClassName(); }

bool TN_XMLBasedObject_DOM::xboIsA(const TN_XMLQName& className) const {
  return className == ClassName() || TN_XMLBasedObject::xboIsA(className);
}

// The generic class has no typed attributes. Returning false without touching the input leaves the
// value in place for the caller, which then stores it as an unknown attribute.
bool TN_XMLBasedObject_DOM::xboSetAttribute(const TN_XMLQName&, TN_XMLBinInput&) { return false; }
bool TN_XMLBasedObject_DOM::xboSetAttribute(const TN_XMLQName&, const char16_t*) { return false; }
bool TN_XMLBasedObject_DOM::xboSetAttribute(const TN_XMLQName&, const XMLPD_Base*) { return false; }

void TN_XMLBasedObject_DOM::xboHandleAttributes(TN_XMLBinInput& input) {
  ReadAttributeRecords(input, [&](const TN_XMLQName& name) { return xboSetAttribute(name, input); });
}

TN_XMLClassListener* TN_XMLBasedObject_DOM::LazyListener::Get() {
  // A separate flag is needed because null is a valid answer: testing the pointer alone would ask
  // the registry again for each unknown attribute.
  if (!asked_) {
    listener_ = TN_XMLClassRegistry::Instance().Listener();
    asked_ = true;
  }
  return listener_;
}

void TN_XMLBasedObject_DOM::ReadUnknownAttribute(const TN_XMLQName& name, TN_XMLBinInput& input,
                                                 LazyListener& listener) {
  if (TN_XMLClassListener* l = listener.Get()) l->UnknownAttribute(true, Name(), name);
  XMLPD_WString text;
  // The listener has been told by now, but when no string can be read the attribute is not stored,
  // not even as an empty text.
  if (input.GetXMLString(text.value)) StoreUnknownAttribute(name, std::move(text));
}

void TN_XMLBasedObject_DOM::ShrinkUnknownAttributes() {
  if (attributes_) attributes_->ShrinkToFit();
}

void TN_XMLBasedObject_DOM::xboHandleAttributes(const TN_XMLSAXAttributes& attributes) {
  LazyListener listener;
  // The attributes still to come bound the unknown ones: the map's block is sized once.
  size_t left = attributes.list.getLength();
  TN_XMLForEachAttribute(attributes, Name().ns, [&](const TN_XMLQName& name, const char16_t* value) {
    // Counted down before the typed test, so typed attributes lower the bound too: with five
    // attributes of which the first two are typed, the third finds 3 and reserves for that many.
    // Namespace declarations are in the length but never visited, so the bound can be too high and
    // the map is shrunk at the end.
    const size_t upTo = left--;
    if (xboSetAttribute(name, value)) return;
    if (TN_XMLClassListener* l = listener.Get()) l->UnknownAttribute(false, Name(), name);
    if (!attributes_) {
      attributes_ = std::make_unique<AttributeMap>();
      attributes_->Reserve(upTo);
    }
    StoreUnknownAttribute(name, XMLPD_WString(value));
  });
  if (attributes_) attributes_->ShrinkToFit();
}

bool TN_XMLBasedObject_DOM::StoreUnknownAttribute(const TN_XMLQName& name,
                                                  const XMLPD_WString& value) {
  return StoreUnknownAttribute(name, XMLPD_WString(value));
}

bool TN_XMLBasedObject_DOM::StoreUnknownAttribute(const TN_XMLQName& name,
                                                  XMLPD_WString&& value) {
  if (!attributes_) attributes_ = std::make_unique<AttributeMap>();
  // Looking the name up first keeps names unique, which SameOwnContent relies on; for a repeated
  // name the last value wins.
  if (XMLPD_WString* present = attributes_->Find(name)) {
    *present = std::move(value);
    return true;
  }
  return attributes_->Insert(name, std::move(value));
}

uint32_t TN_XMLBasedObject_DOM::UnknownAttributeCount() const {
  return attributes_ ? static_cast<uint32_t>(attributes_->Count()) : 0;
}

void TN_XMLBasedObject_DOM::xboClear(bool unknownAttributes, bool unknownChildren) {
  if (unknownAttributes && attributes_ && attributes_->Count() != 0) attributes_.reset();
  if (unknownChildren) {
    std::vector<TN_XMLBasedObject*> released;
    // The qualified call bypasses a schema class's override, which would hand over the typed
    // children as well; only the unknown ones are to be deleted.
    TN_XMLBasedObject_DOM::xboReleaseChildren(released);
    for (TN_XMLBasedObject* child : released) DeleteTree(child);
  }
}

void TN_XMLBasedObject_DOM::xboGetAttributeNames(std::vector<TN_XMLQName>& names) const {
  if (attributes_)
    attributes_->ForEach(
        [&](const TN_XMLQName& name, const XMLPD_WString&) { names.push_back(name); });
}

const XMLPD_Base* TN_XMLBasedObject_DOM::xboGetAttribute(const TN_XMLQName& name) const {
  // The result points into the map, so clearing the unknown attributes with xboClear ends its
  // life.
  return attributes_ ? attributes_->Find(name) : nullptr;
}

XMLPD_Base* TN_XMLBasedObject_DOM::xboGetAttribute(const TN_XMLQName& name) {
  return attributes_ ? attributes_->Find(name) : nullptr;
}

uint32_t TN_XMLBasedObject_DOM::xboGetChildCount() const { return UnknownChildCount(); }

const TN_XMLBasedObject* TN_XMLBasedObject_DOM::xboGetChild(uint32_t index) const {
  return children_[index];
}

TN_XMLBasedObject* TN_XMLBasedObject_DOM::xboGetChild(uint32_t index) { return children_[index]; }

uint32_t TN_XMLBasedObject_DOM::xboWriteXMLAttributes(TN_XMLTextOutput& out) const {
  if (!attributes_) return 0;
  attributes_->ForEach([&](const TN_XMLQName& name, const XMLPD_WString& value) {
    out.WriteAttribute(name, value);
  });
  return static_cast<uint32_t>(attributes_->Count());
}

uint32_t TN_XMLBasedObject_DOM::xboWriteBinaryAttributes(TN_XMLBinOutput& out) const {
  if (!attributes_) return 0;
  attributes_->ForEach([&](const TN_XMLQName& name, const XMLPD_WString& value) {
    out.WriteAttribute(name, value);
  });
  return static_cast<uint32_t>(attributes_->Count());
}

uint32_t TN_XMLBasedObject_DOM::xboWriteXMLChildren(TN_XMLTextOutput& out) const {
  // Each child starts a writer of its own, so the stack grows with the nesting of schema elements
  // but not with that of generic ones.
  for (const TN_XMLBasedObject* child : children_) child->xboWriteXML(out);
  return UnknownChildCount();
}

uint32_t TN_XMLBasedObject_DOM::xboWriteBinaryChildren(TN_XMLBinOutput& out) const {
  for (const TN_XMLBasedObject* child : children_) child->xboWriteBinary(out);
  return UnknownChildCount();
}

void TN_XMLBasedObject_DOM::xboWriteXMLText(TN_XMLTextOutput& out) const {
  if (Text().value.empty()) return;
  if (IsCDATA())
    out.WriteCDATA(Text().value);
  else
    out.WriteText(Text().value);
}

void TN_XMLBasedObject_DOM::xboWriteBinaryText(TN_XMLBinOutput& out) const {
  // The CDATA flag is not consulted here; only the text writer makes a difference of it.
  if (!Text().value.empty()) out.WriteText(Text().value);
}

// Both writers walk generic descendants with an explicit stack: `start` and `end` write
// a generic element's own parts, `other` writes a child of another class.
template <class Start, class Other, class End>
void TN_XMLBasedObject_DOM::WalkGeneric(Start&& start, Other&& other, End&& end) const {
  // `next` is the index of the child to visit when the walk comes back to this element.
  struct Open {
    const TN_XMLBasedObject_DOM* element;
    size_t next;
  };
  std::vector<Open> stack{{this, 0}};
  start(*this);
  while (!stack.empty()) {
    Open& top = stack.back();
    // The end step runs once all children are done, so the calls nest like tags: for a generic a
    // holding b and c they are start a, start b, end b, start c, end c, end a.
    if (top.next == top.element->children_.size()) {
      end(*top.element);
      stack.pop_back();
      continue;
    }
    // The index must move on before the push_back below, which may reallocate the stack and leave
    // `top` dangling.
    const TN_XMLBasedObject* child = top.element->children_[top.next++];
    if (!IsGeneric(child)) {
      other(*child);
      continue;
    }
    const auto& generic = static_cast<const TN_XMLBasedObject_DOM&>(*child);
    start(generic);
    stack.push_back({&generic, 0});
  }
}

void TN_XMLBasedObject_DOM::xboWriteXML(TN_XMLTextOutput& out) const {
  // Number of content items: two children and a text give 3, a bare element 0. The start and end
  // tags are given the same count and have to agree on it.
  auto content = [](const TN_XMLBasedObject_DOM& e) {
    return e.UnknownChildCount() + (e.Text().value.empty() ? 0 : 1);
  };
  // The text is written in the end step, so it always follows the last child.
  WalkGeneric(
      [&](const TN_XMLBasedObject_DOM& e) {
        out.WriteStartTag(e);
        e.xboWriteXMLAttributes(out);
        out.EndStartTag(e, content(e));
      },
      [&](const TN_XMLBasedObject& child) { child.xboWriteXML(out); },
      [&](const TN_XMLBasedObject_DOM& e) {
        // Generic text goes out with attribute-value escaping, without indentation or a
        // line break.
        if (!e.Text().value.empty()) e.Text().WriteXML(out);
        out.WriteEndTag(e, content(e));
      });
}

void TN_XMLBasedObject_DOM::xboWriteBinary(TN_XMLBinOutput& out) const {
  WalkGeneric(
      [&](const TN_XMLBasedObject_DOM& e) {
        // The attribute records must come directly after the start record, because ReadRecords
        // stops at the first record of another kind.
        out.WriteStartElement(e);
        e.xboWriteBinaryAttributes(out);
      },
      [&](const TN_XMLBasedObject& child) { child.xboWriteBinary(out); },
      [&](const TN_XMLBasedObject_DOM& e) {
        e.xboWriteBinaryText(out);
        out.WriteEndElement(e);
      });
}
