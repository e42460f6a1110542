// A small schema class written by hand the way every schema class is built: a typed
// optional attribute, a typed single child and a typed list child on top of the generic
// element.
#include <gtest/gtest.h>

#include "runtime/TNKException.h"
#include "xml_model_support.h"

using namespace xmlm_test;

namespace {

// The static registers the family once, on first use; later calls return the same entry.
TN_XMLNameSpaceEntry* Family() {
  static TN_XMLNameSpaceEntry* entry =
      TN_XMLNameSpaceMgr::instance().registerNameSpace("tst", u"Test.xsd");
  return entry;
}

// Both factories build their own class whatever the name, then read the attributes
// through the generic part, which reaches the class's xboSetAttribute.
template <class C>
struct Factories {
  static TN_XMLBasedObject* FromXML(const TN_XMLQName&, const TN_XMLSAXAttributes& a) {
    auto e = std::make_unique<C>();  // freed when an attribute value is refused
    // This runs after construction on purpose: a virtual call made from a base constructor would
    // reach the base's xboSetAttribute, not the one of C, and typed attributes would end up as
    // unknown ones.
    e->xboHandleAttributes(a);
    return e.release();
  }
  static TN_XMLBasedObject* FromBin(const TN_XMLQName&, TN_XMLBinInput& in) {
    auto e = std::make_unique<C>();
    e->xboHandleAttributes(in);
    return e.release();
  }
};

// Classes without typed members of their own.
template <int N>
class Plain : public TN_XMLBasedObject_DOM, public Factories<Plain<N>> {
 public:
  static const TN_XMLQName& ClassName() {
    // The comma operator runs Family() before Q() builds the name, so the prefix already has its
    // URI.
    static const TN_XMLQName name = (Family(), Q(N == 0 ? "tst:Head" : "tst:Item"));
    return name;
  }
  Plain() : TN_XMLBasedObject_DOM(ClassName()) {}
  // One constructor serves both clones: a null set becomes an empty one, which leaves nothing out.
  Plain(const Plain& o, const TN_XMLQNameSet* leaveOut)
      : TN_XMLBasedObject_DOM(o, leaveOut ? *leaveOut : TN_XMLQNameSet()) {}
  const TN_XMLQName& xboGetClassName() const override { return ClassName(); }
  bool xboIsA(const TN_XMLQName& n) const override {
    return n == ClassName() || TN_XMLBasedObject_DOM::xboIsA(n);
  }
  // Head and Item are distinct C++ types, so the cast keeps them unequal even when their content
  // matches. A generic element that merely carries the name tst:Head is refused too.
  bool xboIsEqual(const TN_XMLBasedObject& other) const override {
    auto* o = dynamic_cast<const Plain*>(&other);
    return other.xboIsA(ClassName()) && o && xboIsEqualContent(*o);
  }
  bool xboIsEqual(const TN_XMLBasedObject& other, const double*) const override {
    return xboIsEqual(other);
  }
  TN_XMLBasedObject* xboClone() const override { return new Plain(*this, nullptr); }
  TN_XMLBasedObject* xboClone(const TN_XMLQNameSet& s) const override {
    return new Plain(*this, &s);
  }
};
using Head = Plain<0>;
using Item = Plain<1>;

// Keeps one optional integer attribute, one single child and a list of children as typed members,
// and leaves everything else to the generic base. Children are numbered head first, then items,
// then unknown ones, and the count, the access by index and the writers all follow that order. A
// new typed member has to be added to copying, setting, comparing, writing, look-up, clearing and
// releasing alike.
class Box : public TN_XMLBasedObject_DOM, public Factories<Box> {
 public:
  static const TN_XMLQName& ClassName() {
    static const TN_XMLQName name = (Family(), Q("tst:Box"));
    return name;
  }
  static const TN_XMLQName& CountName() {
    static const TN_XMLQName name = (Family(), Q("tst:count"));
    return name;
  }

  Box() : TN_XMLBasedObject_DOM(ClassName()) {}
  // This must happen while the object is still a Box: when the base destructor runs, head and
  // items are already destroyed and virtual calls no longer reach this class. Leaving the work to
  // the unique_ptrs would nest destructor calls once per level.
  ~Box() override { DeleteOwnedChildren(); }
  Box(const Box& o, const TN_XMLQNameSet* leaveOut)
      : TN_XMLBasedObject_DOM(o, leaveOut ? *leaveOut : TN_XMLQNameSet()) {
    if (o.count) count = std::make_unique<XMLPD_Integer>(*o.count);
    // The set is handed down, so the filter also applies below typed children. Adopt points the
    // clone's parent at this new Box instead of the one copied from.
    if (o.head) Adopt(head, o.head->xboClone(leaveOut ? *leaveOut : TN_XMLQNameSet()));
    for (const auto& item : o.items) {
      items.emplace_back();
      Adopt(items.back(), item->xboClone(leaveOut ? *leaveOut : TN_XMLQNameSet()));
    }
  }

  const TN_XMLQName& xboGetClassName() const override { return ClassName(); }
  bool xboIsA(const TN_XMLQName& n) const override {
    return n == ClassName() || TN_XMLBasedObject_DOM::xboIsA(n);
  }

  bool xboSetAttribute(const TN_XMLQName& name, TN_XMLBinInput& in) override {
    // Declining must happen before anything is read from the input, because the generic part then
    // reads the same value from the stream.
    if (name != CountName()) return false;
    count = std::make_unique<XMLPD_Integer>();
    *count = in.Values();
    return true;
  }
  bool xboSetAttribute(const TN_XMLQName& name, const char16_t* text) override {
    if (name != CountName()) return false;
    count = std::make_unique<XMLPD_Integer>(text);
    return true;
  }
  bool xboSetAttribute(const TN_XMLQName& name, const XMLPD_Base* value) override {
    if (name != CountName()) return false;
    // A null value removes the attribute, which also counts as success when it was not set.
    if (value == nullptr) {
      count.reset();
      return true;
    }
    // Converting into a temporary keeps the old value when the type does not fit: with count at 3,
    // assigning the string "3" returns false and count stays 3.
    auto v = std::make_unique<XMLPD_Integer>();
    if (!v->Assign(*value)) return false;
    count = std::move(v);
    return true;
  }

  // Takes ownership of the child and sorts it by class, not by element name. A generic element
  // named tst:Head therefore goes to the base as an unknown child.
  void xboAddChild(TN_XMLBasedObject* child) override {
    if (child->xboIsA(Head::ClassName())) {
      Adopt(head, child);  // the last single child is kept
    } else if (child->xboIsA(Item::ClassName())) {
      items.emplace_back();
      Adopt(items.back(), child);
    } else {
      TN_XMLBasedObject_DOM::xboAddChild(child);
    }
  }

  bool xboIsEqual(const TN_XMLBasedObject& other) const override {
    return xboIsEqual(other, nullptr);
  }
  bool xboIsEqual(const TN_XMLBasedObject& other, const double*) const override {
    auto* o = dynamic_cast<const Box*>(&other);
    if (!other.xboIsA(ClassName()) || o == nullptr) return false;
    // Presence is compared first, so the values are dereferenced only when both sides have one.
    // The next line does the same for head.
    if (bool(count) != bool(o->count) || (count && !count->IsEqual(*o->count))) return false;
    if (bool(head) != bool(o->head) || (head && !head->xboIsEqual(*o->head))) return false;
    // Equal sizes are established first, so the loop can index both lists. Items are compared by
    // position, which makes their order significant.
    if (items.size() != o->items.size()) return false;
    for (size_t i = 0; i < items.size(); ++i)
      if (!items[i]->xboIsEqual(*o->items[i])) return false;
    return xboIsEqualContent(*o);
  }
  TN_XMLBasedObject* xboClone() const override { return new Box(*this, nullptr); }
  TN_XMLBasedObject* xboClone(const TN_XMLQNameSet& s) const override { return new Box(*this, &s); }

  void xboWriteXML(TN_XMLTextOutput& out) const override {
    out.WriteStartTag(*this);
    if (count) out.WriteAttribute(CountName(), *count);
    xboWriteXMLAttributes(out);
    // Counts everything that will stand between the tags, with text as one more entry. The sample
    // document gives 1 head + 2 items + 1 unknown child + 1 text = 5. Zero means an empty element,
    // which gets no end tag, so any new kind of content must be counted here.
    const uint32_t n = (head ? 1 : 0) + static_cast<uint32_t>(items.size()) + UnknownChildCount() +
                       (Text().value.empty() ? 0 : 1);
    out.EndStartTag(*this, n);
    if (n == 0) return;
    // Text goes before the children here, whereas the generic element writes its children first.
    xboWriteXMLText(out);
    if (head) head->xboWriteXML(out);
    for (const auto& item : items) item->xboWriteXML(out);
    xboWriteXMLChildren(out);
    out.WriteEndTag(*this, n);
  }
  void xboWriteBinary(TN_XMLBinOutput& out) const override {
    out.WriteStartElement(*this);
    if (count) out.WriteAttribute(CountName(), *count);
    // Attributes have to be complete before the first child is written, because the factory reads
    // them while creating the element. Unlike in the XML form, text comes after the children.
    xboWriteBinaryAttributes(out);
    if (head) head->xboWriteBinary(out);
    for (const auto& item : items) item->xboWriteBinary(out);
    xboWriteBinaryChildren(out);
    xboWriteBinaryText(out);
    out.WriteEndElement(*this);
  }

  void xboGetAttributeNames(std::vector<TN_XMLQName>& names) const override {
    if (count) names.push_back(CountName());
    TN_XMLBasedObject_DOM::xboGetAttributeNames(names);
  }
  const XMLPD_Base* xboGetAttribute(const TN_XMLQName& name) const override {
    // An absent count yields null, the same answer as for an unknown name.
    if (name == CountName()) return count.get();
    return TN_XMLBasedObject_DOM::xboGetAttribute(name);
  }
  XMLPD_Base* xboGetAttribute(const TN_XMLQName& name) override {
    if (name == CountName()) return count.get();
    return TN_XMLBasedObject_DOM::xboGetAttribute(name);
  }
  uint32_t xboGetChildCount() const override {
    return (head ? 1 : 0) + static_cast<uint32_t>(items.size()) + UnknownChildCount();
  }
  const TN_XMLBasedObject* xboGetChild(uint32_t i) const override {
    if (head) {
      if (i == 0) return head.get();
      // Removing the head's position lets the rest index from zero. With a head and two items,
      // index 3 becomes 2 here and then 0 among the unknown children; without a head nothing is
      // shifted.
      --i;
    }
    if (i < items.size()) return items[i].get();
    return UnknownChild(i - static_cast<uint32_t>(items.size()));
  }
  TN_XMLBasedObject* xboGetChild(uint32_t i) override {
    // Reuses the const version; casting const away is allowed because this object is not const
    // here.
    return const_cast<TN_XMLBasedObject*>(static_cast<const Box*>(this)->xboGetChild(i));
  }
  void xboClear(bool attributes, bool children) override {
    if (attributes) count.reset();
    if (children) {
      head.reset();
      items.clear();
    }
    TN_XMLBasedObject_DOM::xboClear(attributes, children);
  }
  // Hands all children to the caller, which becomes their owner, with their parent links cleared.
  void xboReleaseChildren(std::vector<TN_XMLBasedObject*>& out) override {
    if (head) out.push_back(Release(head));
    for (auto& item : items) out.push_back(Release(item));
    // Release leaves null pointers in the list, and the other methods dereference items without a
    // check, so the emptied slots must go.
    items.clear();
    TN_XMLBasedObject_DOM::xboReleaseChildren(out);
  }

  std::unique_ptr<XMLPD_Integer> count;  // optional: absent when not given
  std::unique_ptr<TN_XMLBasedObject> head;
  std::vector<std::unique_ptr<TN_XMLBasedObject>> items;

 private:
  // Any child already in the slot is deleted, so pointers to it become invalid.
  void Adopt(std::unique_ptr<TN_XMLBasedObject>& slot, TN_XMLBasedObject* child) {
    slot.reset(child);
    child->SetParent(this);
  }
  // The slot must hold a child; the parent link is cleared first because release() empties the
  // slot.
  static TN_XMLBasedObject* Release(std::unique_ptr<TN_XMLBasedObject>& slot) {
    slot->SetParent(nullptr);
    return slot.release();
  }
};

void RegisterTestFamily() {
  // The registry is process-wide and several tests call this, so the static initialiser keeps the
  // classes from being registered again.
  static bool done = [] {
    auto& classes = TN_XMLClassRegistry::Instance();
    classes.Register(Box::ClassName(), &Box::FromXML, &Box::FromBin);
    classes.Register(Head::ClassName(), &Head::FromXML, &Head::FromBin);
    classes.Register(Item::ClassName(), &Item::FromXML, &Item::FromBin);
    return true;
  }();
  (void)done;
}

// Records of a document in the test family: a Box with a typed and an unknown attribute,
// a Head, two Items, an unregistered element of the family, and text.
std::string Document() {
  TNPS_StringOutputStream s(256, 256);
  TNPSBinDataWriter w(s);
  const TNPSAtom tst("tst");
  auto start = [&](const char* local) {
    s.Put(kStart), w.WriteAtom(tst), w.WriteAtom(TNPSAtom(local));
  };
  auto end = [&] { s.Put(kEnd); };
  start("Box");
  s.Put(kAttribute), w.WriteAtom(TNPSAtom()), w.WriteAtom(TNPSAtom("other")), w.WriteSignedLong(9);
  // The typed attribute sits between two unknown ones, so a wrong read of any value would show up
  // in its neighbours. The empty prefix stands for the element's own namespace: "count" is read as
  // tst:count.
  s.Put(kAttribute), w.WriteAtom(TNPSAtom()), w.WriteAtom(TNPSAtom("count")), w.WriteSignedLong(7);
  s.Put(kAttribute), w.WriteAtom(TNPSAtom()), w.WriteAtom(TNPSAtom("label")),
      w.WriteUnicodeString(u"L");
  // The children are interleaved on purpose. After reading, a Box reports them regrouped as Head,
  // Item, Item, Other.
  start("Item"), end();
  start("Head"), end();
  start("Other"), end();
  start("Item"), s.Put(kText), w.WriteUnicodeString(u"second"), end();
  s.Put(kText), w.WriteUnicodeString(u"box text");
  end();
  return std::string(s.View());
}

std::unique_ptr<TN_XMLBasedObject> ReadDocument(const std::string& bytes) {
  BinSource in(bytes);
  // The records carry the prefix "tst" but no URI, so the source is told about the family before
  // reading.
  in.Declare(Family());
  auto root = in.ReadTree();
  // The ASSERT macros of gtest return without a value and so cannot be used in a function that
  // returns one.
  EXPECT_TRUE(in.AtEnd());
  return root;
}

}  // namespace

TEST(SchemaClass, RegisteredClassesTakePrecedenceOverTheGenericElement) {
  RegisterTestFamily();
  auto root = ReadDocument(Document());
  auto* box = dynamic_cast<Box*>(root.get());
  ASSERT_NE(box, nullptr);
  ASSERT_NE(box->head, nullptr);
  EXPECT_NE(dynamic_cast<Head*>(box->head.get()), nullptr);
  EXPECT_EQ(box->head->Parent(), box);
  ASSERT_EQ(box->items.size(), 2u);
  EXPECT_EQ(box->items[1]->Text().value, u"second");
  // The unregistered name of the same family stays generic, kept in the base.
  ASSERT_EQ(box->UnknownChildCount(), 1u);
  EXPECT_EQ(box->UnknownChild(0)->xboGetClassName(), TN_XMLBasedObject_DOM::ClassName());
  EXPECT_EQ(box->UnknownChild(0)->Name(), Q("tst:Other"));
  EXPECT_EQ(box->xboGetChildCount(), 4u);
  EXPECT_EQ(box->Text().value, u"box text");
  EXPECT_TRUE(box->xboIsA(TN_XMLBasedObject_DOM::ClassName()));
  EXPECT_FALSE(box->head->xboIsA(Box::ClassName()));
}

TEST(SchemaClass, SetAttributeConsumesABinaryValueOnlyWhenItTakesIt) {
  RegisterTestFamily();
  auto root = ReadDocument(Document());
  auto* box = dynamic_cast<Box*>(root.get());
  ASSERT_NE(box, nullptr);
  // The typed attribute took its value; the attributes around it, which the class
  // declined, were still in the stream for the generic part.
  ASSERT_NE(box->count, nullptr);
  EXPECT_EQ(box->count->value, 7);
  EXPECT_EQ(box->UnknownAttributeCount(), 2u);
  EXPECT_EQ(ValueText(*box->xboGetAttribute(Q("tst:other"))), "9");
  EXPECT_EQ(ValueText(*box->xboGetAttribute(Q("tst:label"))), "L");
  std::vector<TN_XMLQName> names;
  box->xboGetAttributeNames(names);
  // Three names: the typed count plus the two unknown attributes.
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0], Box::CountName());  // typed attributes first
}

TEST(SchemaClass, SetAttributeFromAValueChecksItsType) {
  Box box;
  const XMLPD_Integer three(3);
  const XMLPD_WString text(u"3");
  const XMLPD_Real four(4.0);
  EXPECT_TRUE(box.xboSetAttribute(Box::CountName(), &three));
  EXPECT_FALSE(box.xboSetAttribute(Box::CountName(), &text));
  // The real 4.0 is refused although it is a whole number: the type decides, not the value.
  EXPECT_FALSE(box.xboSetAttribute(Box::CountName(), &four));
  ASSERT_NE(box.count, nullptr);
  EXPECT_EQ(box.count->value, 3);
  EXPECT_FALSE(box.xboSetAttribute(Q("tst:label"), &three));
}

TEST(SchemaClass, ARefusedValueFailsTheElement) {
  TN_XMLDocNameSpaceMgr doc;
  Attributes list{{u"count", std::u16string(64, u'1')}};  // beyond the Integer's limit
  EXPECT_THROW(Box::FromXML(Box::ClassName(), TN_XMLSAXAttributes{list, doc}), TNK::Exception);
}

TEST(SchemaClass, TextAttributesReachTheTypedMember) {
  TN_XMLDocNameSpaceMgr doc;
  doc.addPrefix(TNPSAtom("t"), Family()->uri);
  // The unprefixed "count" falls into the element's own namespace and reaches the typed member.
  // "t:extra" resolves to tst:extra through the URI, and the declaration itself is skipped, which
  // leaves one unknown attribute.
  Attributes list{{u"xmlns:t", u"Test.xsd"}, {u"count", u"12"}, {u"t:extra", u"x"}};
  std::unique_ptr<TN_XMLBasedObject> e(
      Box::FromXML(Box::ClassName(), TN_XMLSAXAttributes{list, doc}));
  auto* box = static_cast<Box*>(e.get());
  ASSERT_NE(box->count, nullptr);
  EXPECT_EQ(box->count->value, 12);
  EXPECT_EQ(box->UnknownAttributeCount(), 1u);
  EXPECT_NE(box->xboGetAttribute(Q("tst:extra")), nullptr);
}

TEST(SchemaClass, RoundTripCloneAndFilteredClone) {
  RegisterTestFamily();
  auto root = ReadDocument(Document());
  BinRecorder out;
  root->xboWriteBinary(out);
  auto back = ReadDocument(out.Bytes());
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(back->xboIsEqual(*root));

  std::unique_ptr<TN_XMLBasedObject> copy(root->xboClone());
  EXPECT_TRUE(copy->xboIsEqual(*root));
  auto* copied = static_cast<Box*>(copy.get());
  EXPECT_EQ(copied->head->Parent(), copied);
  // Changing the copy from 7 to 8 must break equality, which shows that the two trees do not share
  // the count.
  copied->count->value = 8;
  EXPECT_FALSE(copy->xboIsEqual(*root));

  // Leaving out the generic class drops the unregistered child only.
  std::unique_ptr<TN_XMLBasedObject> typedOnly(
      root->xboClone(TN_XMLQNameSet{TN_XMLBasedObject_DOM::ClassName()}));
  auto* filtered = static_cast<Box*>(typedOnly.get());
  // Head and the Items stay because Box clones its typed children itself, while the child kept by
  // the base goes through the filter.
  EXPECT_EQ(filtered->UnknownChildCount(), 0u);
  EXPECT_EQ(filtered->items.size(), 2u);
  EXPECT_NE(filtered->head, nullptr);

  TextRecorder text;
  root->xboWriteXML(text);
  // Unknown attributes come in no promised order.
  const std::string head = "<Box tst:count=\"7\"";
  const std::string tail = ">[text:box text]<Head/><Item/><Item>second</Item><Other/></Box>";
  // Without this check a short output would make the unsigned subtractions below wrap around.
  ASSERT_GE(text.out.size(), head.size() + tail.size());
  EXPECT_EQ(text.out.substr(0, head.size()), head);
  EXPECT_EQ(text.out.substr(text.out.size() - tail.size()), tail);
  const std::string middle =
      text.out.substr(head.size(), text.out.size() - head.size() - tail.size());
  EXPECT_TRUE(middle == " tst:other=\"9\" tst:label=\"L\"" ||
              middle == " tst:label=\"L\" tst:other=\"9\"")
      << middle;
}

TEST(SchemaClass, DeepTypedNesting) {
  // Box > Item > Box > Item ... as deep as the readers let documents be.
  auto nest = [](uint32_t levels) {
    auto* root = new Box();
    TN_XMLBasedObject* tip = root;
    for (uint32_t i = 1; i < levels; ++i) {
      // Odd steps add an Item and even ones a Box, so three levels give Box, Item, Box. The cast
      // is needed because Item* and Box* have no common type for the conditional operator. A Box
      // keeps the Item in its typed list, while an Item keeps the Box as an unknown child.
      TN_XMLBasedObject* next = i % 2 ? static_cast<TN_XMLBasedObject*>(new Item()) : new Box();
      tip->xboAddChild(next);
      tip = next;
    }
    return std::unique_ptr<TN_XMLBasedObject>(root);
  };
  // Box clones, compares and writes its typed children by direct calls, so these operations use
  // stack for each level and are tried at the readers' limit.
  auto root = nest(kXMLMaxDepth);
  std::unique_ptr<TN_XMLBasedObject> copy(root->xboClone());
  EXPECT_TRUE(copy->xboIsEqual(*root));
  TextRecorder text;
  root->xboWriteXML(text);
  BinRecorder bin;
  root->xboWriteBinary(bin);
  EXPECT_EQ(text.out.substr(0, 16), "<Box><Item><Box>");

  // Destruction does not recurse at any depth.
  nest(200000).reset();
}
