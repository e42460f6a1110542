/*
 * Builds small trees of the generic element and checks what its operations do with names, text,
 * unknown attributes and ordered children. The helpers hand ownership of new children to their
 * parent and flatten attributes or written output into plain strings, so one comparison covers a
 * whole result. Text output is captured by a recorder, while binary output is also read back and
 * compared with the tree it came from. Later tests feed in attributes from binary records and text
 * lists, run the operations on very deep chains, and listen for reports of unknown attributes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "xml_model_support.h"

using namespace xmlm_test;

namespace {

std::unique_ptr<TN_XMLBasedObject_DOM> Element(const char* name, const char16_t* text = u"") {
  auto e = std::make_unique<TN_XMLBasedObject_DOM>(Q(name));
  e->Text().value = text;
  return e;
}

// Ownership passes to the parent, so the returned pointer is valid only while the parent keeps the
// child. Callers use it to hang further levels below.
TN_XMLBasedObject_DOM* Add(TN_XMLBasedObject& parent, const char* name,
                           const char16_t* text = u"") {
  auto* child = Element(name, text).release();
  parent.xboAddChild(child);
  return child;
}

// The set makes the result independent of the order in which names are reported. The cast is
// unchecked and needs string values, so an element with typed attributes, such as an integer, must
// not be passed here.
std::set<std::string> AttributeTexts(const TN_XMLBasedObject& e) {
  std::vector<TN_XMLQName> names;
  e.xboGetAttributeNames(names);
  std::set<std::string> out;
  for (const auto& n : names)
    out.insert(n.GetText(nullptr) + "=" +
               Utf8(static_cast<const XMLPD_WString*>(e.xboGetAttribute(n))->value));
  return out;
}

std::string Xml(const TN_XMLBasedObject& e) {
  TextRecorder r;
  e.xboWriteXML(r);
  return r.out;
}

// A tree of three levels: generic children at every depth.
std::unique_ptr<TN_XMLBasedObject_DOM> SampleTree() {
  auto root = Element("root");
  root->StoreUnknownAttribute(Q("a"), XMLPD_WString(u"1"));
  root->StoreUnknownAttribute(Q("b"), XMLPD_WString(u"2"));
  // Tests reach these nodes by position: child 0 is "first", its own child 0 is "leaf", and child
  // 1 is "second", which has neither text nor children.
  auto* first = Add(*root, "first", u"one");
  Add(*first, "leaf", u"deep");
  Add(*root, "second");
  return root;
}

}  // namespace

TEST(ElementModel, ClassNamesAndIsA) {
  auto e = Element("anything");
  EXPECT_EQ(e->xboGetClassName(), TN_XMLBasedObject_DOM::ClassName());
  EXPECT_EQ(e->xboGetClassName().local.Text(), "XMLBasedObject_DOM");
  EXPECT_EQ(TN_XMLBasedObject::ClassName().ns, nullptr);
  EXPECT_TRUE(e->xboIsA(TN_XMLBasedObject::ClassName()));
  EXPECT_TRUE(e->xboIsA(TN_XMLBasedObject_DOM::ClassName()));
  // The question is about classes, not element names, so the element's own name is refused.
  EXPECT_FALSE(e->xboIsA(Q("anything")));
}

TEST(ElementModel, EqualityIgnoresNamesButNotContent) {
  auto a = SampleTree();
  auto b = SampleTree();
  EXPECT_TRUE(a->xboIsEqual(*b));

  auto renamed = std::make_unique<TN_XMLBasedObject_DOM>(Q("other"));
  // The attributes go in as b then a, the reverse of the sample tree, so equality must not depend
  // on insertion order either.
  renamed->StoreUnknownAttribute(Q("b"), XMLPD_WString(u"2"));
  renamed->StoreUnknownAttribute(Q("a"), XMLPD_WString(u"1"));
  auto* first = Add(*renamed, "x", u"one");
  Add(*first, "y", u"deep");
  Add(*renamed, "z");
  EXPECT_TRUE(a->xboIsEqual(*renamed));
  const double tolerance = 1;
  EXPECT_TRUE(a->xboIsEqual(*renamed, &tolerance));

  struct Change {
    const char* what;
    std::function<void(TN_XMLBasedObject_DOM&)> apply;
  };
  const Change changes[] = {
      {"attribute value", [](auto& e) { e.StoreUnknownAttribute(Q("a"), XMLPD_WString(u"9")); }},
      {"extra attribute", [](auto& e) { e.StoreUnknownAttribute(Q("c"), XMLPD_WString(u"3")); }},
      {"text", [](auto& e) { e.Text().value = u"x"; }},
      {"deep text", [](auto& e) { e.xboGetChild(0)->xboGetChild(0)->Text().value = u"other"; }},
      {"extra child", [](auto& e) { Add(e, "third"); }},
      {"no attributes", [](auto& e) { e.xboClear(true, false); }},
  };
  for (const Change& c : changes) {
    auto changed = SampleTree();
    c.apply(*changed);
    // Both directions are compared because a check that walks just its own attributes or children
    // would miss an extra one on the other side.
    EXPECT_FALSE(a->xboIsEqual(*changed)) << c.what;
    EXPECT_FALSE(changed->xboIsEqual(*a)) << c.what;
  }
}

TEST(ElementModel, ChildOrderIsKeptAndMatters) {
  auto e = Element("list");
  // The names are deliberately unsorted, so a container that sorted them would fail here.
  for (const char* n : {"c", "a", "b"}) Add(*e, n);
  ASSERT_EQ(e->xboGetChildCount(), 3u);
  EXPECT_EQ(e->xboGetChild(0)->Name().local.Text(), "c");
  EXPECT_EQ(e->xboGetChild(1)->Name().local.Text(), "a");
  EXPECT_EQ(e->xboGetChild(2)->Name().local.Text(), "b");
  EXPECT_EQ(e->xboGetChild(1)->Parent(), e.get());

  auto x = Element("p");
  Add(*x, "c", u"1");
  Add(*x, "c", u"2");
  auto y = Element("p");
  Add(*y, "c", u"2");
  Add(*y, "c", u"1");
  EXPECT_FALSE(x->xboIsEqual(*y));
}

TEST(ElementModel, CloneIsAnIndependentEqualTree) {
  // The original sits inside a holder; its copy has no parent.
  auto holder = Element("holder");
  TN_XMLBasedObject_DOM* root = SampleTree().release();
  holder->xboAddChild(root);
  std::unique_ptr<TN_XMLBasedObject> copy(root->xboClone());

  EXPECT_TRUE(copy->xboIsEqual(*root));
  EXPECT_EQ(copy->Parent(), nullptr);
  EXPECT_EQ(copy->Name(), root->Name());
  // Parent links inside the copy must lead to copied nodes; a link left pointing into the original
  // would dangle once that tree is gone.
  EXPECT_EQ(copy->xboGetChild(0)->Parent(), copy.get());
  EXPECT_EQ(copy->xboGetChild(0)->xboGetChild(0)->Parent(), copy->xboGetChild(0));
  EXPECT_NE(copy->xboGetChild(0), root->xboGetChild(0));
  EXPECT_EQ(AttributeTexts(*copy), (std::set<std::string>{"a=1", "b=2"}));

  root->SetCDATA(true);
  std::unique_ptr<TN_XMLBasedObject> plain(root->xboClone());
  // The CDATA flag is not carried over to a clone.
  EXPECT_FALSE(plain->IsCDATA());

  // Changing the copy leaves the original alone.
  copy->xboGetChild(0)->Text().value = u"changed";
  EXPECT_EQ(root->xboGetChild(0)->Text().value, u"one");
}

TEST(ElementModel, FilteredCloneDropsTheClassesAtEveryDepth) {
  auto root = SampleTree();
  // All nodes here share the generic class, so both children go, and the leaf with them. The root
  // is still copied with its attributes and text, although its own class is in the set.
  std::unique_ptr<TN_XMLBasedObject> none(
      root->xboClone(TN_XMLQNameSet{TN_XMLBasedObject_DOM::ClassName()}));
  EXPECT_EQ(none->xboGetChildCount(), 0u);
  EXPECT_EQ(AttributeTexts(*none), (std::set<std::string>{"a=1", "b=2"}));
  EXPECT_EQ(none->Text().value, root->Text().value);

  // A set naming another class copies everything, at every depth.
  std::unique_ptr<TN_XMLBasedObject> all(root->xboClone(TN_XMLQNameSet{Q("first")}));
  // The element named "first" survives because the set is matched against class names, not element
  // names.
  EXPECT_TRUE(all->xboIsEqual(*root));
}

TEST(ElementModel, ClearWithAndWithoutUnknowns) {
  auto e = SampleTree();
  e->Text().value = u"kept";
  // The first flag clears attributes and the second clears children. Text belongs to neither, so
  // "kept" outlasts all three calls.
  e->xboClear(false, false);
  EXPECT_EQ(e->xboGetChildCount(), 2u);
  EXPECT_EQ(e->UnknownAttributeCount(), 2u);

  e->xboClear(true, false);
  EXPECT_EQ(e->xboGetAttribute(Q("a")), nullptr);
  std::vector<TN_XMLQName> names;
  e->xboGetAttributeNames(names);
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(e->xboGetChildCount(), 2u);

  e->xboClear(false, true);
  EXPECT_EQ(e->xboGetChildCount(), 0u);
  EXPECT_EQ(e->Text().value, u"kept");

  // Attributes can be stored again after the map was freed.
  EXPECT_TRUE(e->StoreUnknownAttribute(Q("a"), XMLPD_WString(u"again")));
  EXPECT_EQ(AttributeTexts(*e), (std::set<std::string>{"a=again"}));
}

TEST(ElementModel, AttributesReplaceAndLookUp) {
  auto e = Element("e");
  EXPECT_EQ(e->xboGetAttribute(Q("missing")), nullptr);
  e->StoreUnknownAttribute(Q("k"), XMLPD_WString(u"1"));
  e->StoreUnknownAttribute(Q("k"), XMLPD_WString(u"2"));
  EXPECT_EQ(AttributeTexts(*e), (std::set<std::string>{"k=2"}));
  // The generic element has no typed attributes: every setter declines.
  EXPECT_FALSE(e->xboSetAttribute(Q("k"), u"3"));
  const XMLPD_WString three(u"3");
  EXPECT_FALSE(e->xboSetAttribute(Q("k"), &three));
  // The cast picks an overload: a bare nullptr would fit both the text and the value setter and
  // not compile.
  EXPECT_FALSE(e->xboSetAttribute(Q("k"), static_cast<const XMLPD_Base*>(nullptr)));
  EXPECT_EQ(AttributeTexts(*e), (std::set<std::string>{"k=2"}));
}

TEST(ElementModel, WritesXMLText) {
  // Empty element: one empty-element tag.
  EXPECT_EQ(Xml(*Element("e")), "<e/>");
  // Text only: the escaped text between start and end tag.
  EXPECT_EQ(Xml(*Element("e", u"a<b")), "<e>a&lt;b</e>");
  auto tree = Element("root", u"t");
  tree->StoreUnknownAttribute(Q("k"), XMLPD_WString(u"v\""));
  Add(*tree, "child");
  // Children first, then the generic text.
  EXPECT_EQ(Xml(*tree), "<root k=\"v&quot;\"><child/>t</root>");

  // The shared text routine of schema classes: CDATA only when flagged.
  TextRecorder r;
  tree->xboWriteXMLText(r);
  tree->SetCDATA(true);
  tree->xboWriteXMLText(r);
  // An element with empty text adds nothing, so three calls leave two marks in the recorder.
  Element("e")->xboWriteXMLText(r);
  EXPECT_EQ(r.out, "[text:t][cdata:t]");
}

TEST(ElementModel, BinaryFormRoundTrips) {
  // Empty element: a start record followed at once by an end record.
  {
    BinRecorder out;
    Element("empty")->xboWriteBinary(out);
    // 0x12 is the empty prefix atom, and 0x32 0x05 introduces the five-byte local name. The
    // literal is split after \x05 because a hex escape takes in all hex digits that follow, and
    // the "e" of "empty" is one. The length is 4 + 5 + 1 = 10.
    EXPECT_EQ(out.Bytes(), std::string("\x01\x12\x32\x05"
                                       "empty"
                                       "\x02",
                                       10));
  }
  auto tree = SampleTree();
  Add(*tree, "texty", u"x & y");
  BinRecorder out;
  tree->xboWriteBinary(out);
  BinSource in(out.Bytes());
  auto back = in.ReadTree();
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(back->xboIsEqual(*tree));
  // Equality ignores element names, so the name needs its own check.
  EXPECT_EQ(back->Name(), tree->Name());
  EXPECT_EQ(back->xboGetChild(2)->Text().value, u"x & y");
}

TEST(ElementModel, BinaryAttributesWithoutATextFormAreDropped) {
  // start "e"; attribute a = 5 (signed); attribute b = a real (no text form in this
  // source); attribute c = "z"; end.
  TNPS_StringOutputStream s(64, 64);
  TNPSBinDataWriter w(s);
  s.Put(kStart), w.WriteAtom(TNPSAtom()), w.WriteAtom(TNPSAtom("e"));
  s.Put(kAttribute), w.WriteAtom(TNPSAtom()), w.WriteAtom(TNPSAtom("a")), w.WriteSignedLong(5);
  s.Put(kAttribute), w.WriteAtom(TNPSAtom()), w.WriteAtom(TNPSAtom("b")), w.WriteDouble(0.1);
  s.Put(kAttribute), w.WriteAtom(TNPSAtom()), w.WriteAtom(TNPSAtom("c")),
      w.WriteUnicodeString(u"z");
  s.Put(kEnd);
  BinSource in{std::string(s.View())};
  auto e = in.ReadTree();
  ASSERT_NE(e, nullptr);
  // The real value is dropped but must still be consumed; otherwise the reader would look for the
  // next record in the middle of it, and neither "c" nor the end would be found.
  EXPECT_EQ(AttributeTexts(*e), (std::set<std::string>{"a=5", "c=z"}));
  EXPECT_TRUE(in.AtEnd());
}

TEST(ElementModel, TextAttributesSkipNameSpaceDeclarations) {
  TN_XMLDocNameSpaceMgr doc;
  Attributes list{
      {u"xmlns", u"Fluid.xsd"}, {u"xmlns:q", u"Other.xsd"}, {u"plain", u"1"}, {u"with", u"a&b"}};
  TN_XMLBasedObject_DOM e(Q("e"), TN_XMLSAXAttributes{list, doc});
  // Both declaration forms, with and without a prefix, are left out, and the value "a&b" is stored
  // as given.
  EXPECT_EQ(AttributeTexts(e), (std::set<std::string>{"plain=1", "with=a&b"}));
}

TEST(ElementModel, DeepTreesSurviveEveryOperation) {
  // Far deeper than the readers let documents be.
  constexpr uint32_t kDepth = 50000;
  auto root = Element("d");
  TN_XMLBasedObject* tip = root.get();
  // The root is the first level, so the loop starts at 1 and adds 49999 more.
  for (uint32_t i = 1; i < kDepth; ++i) tip = Add(*tip, "d");
  tip->Text().value = u"bottom";

  std::unique_ptr<TN_XMLBasedObject> copy(root->xboClone());
  EXPECT_TRUE(copy->xboIsEqual(*root));
  std::unique_ptr<TN_XMLBasedObject> filtered(root->xboClone(TN_XMLQNameSet{Q("unused")}));
  EXPECT_TRUE(filtered->xboIsEqual(*copy));
  TextRecorder text;
  root->xboWriteXML(text);
  // No element is empty, since the tip holds text and the others a child, so each writes both
  // tags: 50000 * 7 + 6 = 350006 characters.
  EXPECT_EQ(text.out.size(), kDepth * std::string("<d></d>").size() + std::string("bottom").size());
  BinRecorder bin;
  root->xboWriteBinary(bin);
  copy.reset();
  filtered.reset();
  root.reset();

  // Destruction alone must also survive far deeper trees.
  TN_XMLBasedObject* deep = new TN_XMLBasedObject_DOM(Q("d"));
  tip = deep;
  for (int i = 0; i < 1000000; ++i) tip = Add(*tip, "d");
  // A destructor that called itself once per level would exhaust the stack on a chain this long.
  delete deep;
}

TEST(ElementModel, UnknownAttributesAreReportedToAListener) {
  struct Recorder : TN_XMLClassListener {
    std::vector<std::string> seen;
    void UnknownElement(bool, const TN_XMLQName&) override {}
    void KnownElement(bool, const TN_XMLQName&) override {}
    void UnknownAttribute(bool binary, const TN_XMLQName& element,
                          const TN_XMLQName& attribute) override {
      seen.push_back((binary ? "bin " : "text ") + element.local.Text() + "@" +
                     attribute.local.Text());
    }
  } listener;
  auto& classes = TN_XMLClassRegistry::Instance();
  classes.SetListener(&listener);
  TN_XMLDocNameSpaceMgr doc;
  Attributes list{{u"k", u"v"}};
  TN_XMLBasedObject_DOM e(Q("host"), TN_XMLSAXAttributes{list, doc});
  // The registry is shared by the whole process while the listener lives on this stack frame, so
  // it has to be detached before the test returns.
  classes.SetListener(nullptr);
  EXPECT_EQ(listener.seen, std::vector<std::string>{"text host@k"});
}
