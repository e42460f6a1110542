#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "runtime/TNKException.h"
#include "xml/TN_XMLStartUp.h"
#include "xml_model_support.h"

using namespace xmlm_test;

namespace {

XMLPD_URI Uri(const char16_t* text) {
  XMLPD_URI u;
  u = text;
  return u;
}

TNPSAtom Atom(const char* text) { return TNPSAtom(text); }

template <int N>
TN_XMLBasedObject* XmlFactory(const TN_XMLQName&, const TN_XMLSAXAttributes&) {
  return nullptr;
}
template <int N>
TN_XMLBasedObject* BinFactory(const TN_XMLQName&, TN_XMLBinInput&) {
  return nullptr;
}

}  // namespace

TEST(NameSpaces, NamesBuiltBeforeTheirFamilyGetTheURILater) {
  auto& registry = TN_XMLNameSpaceMgr::instance();
  EXPECT_EQ(registry.qualifiedName("XMLBasedObject").ns, nullptr);

  TN_XMLQName early = registry.qualifiedName("nsa:ParamTuple");
  ASSERT_NE(early.ns, nullptr);
  EXPECT_EQ(early.local.Text(), "ParamTuple");
  EXPECT_FALSE(early.ns->uri.IsSet());
  TN_XMLNameSpaceEntry* entry = registry.registerNameSpace("nsa", u"Nsa.xsd");
  EXPECT_EQ(entry, early.ns);
  EXPECT_EQ(ValueText(entry->uri), "file:///Nsa.xsd");
  EXPECT_EQ(registry.qualifiedName("nsa:ParamTuple"), early);
}

TEST(NameSpaces, FirstPrefixAndFirstURIWin) {
  auto& registry = TN_XMLNameSpaceMgr::instance();
  TN_XMLNameSpaceEntry* nsb = registry.registerNameSpace("nsb", u"Nsb.xsd");
  // The prefix keeps its URI.
  EXPECT_EQ(registry.registerNameSpace("nsb", u"Elsewhere.xsd"), nsb);
  EXPECT_EQ(ValueText(nsb->uri), "file:///Nsb.xsd");
  // The URI keeps its prefix.
  EXPECT_EQ(registry.registerNameSpace("nsbalias", u"Nsb.xsd"), nsb);
  EXPECT_EQ(nsb->prefix.Text(), "nsb");
  EXPECT_EQ(registry.findByURI(Uri(u"file:///NSB.xsd")), nsb);
  EXPECT_EQ(registry.findByPrefix(Atom("nsbalias")), nullptr);
}

TEST(NameSpaces, DocumentPrefixesResolveToTheRegisteredEntry) {
  auto& registry = TN_XMLNameSpaceMgr::instance();
  TN_XMLNameSpaceEntry* nsc = registry.registerNameSpace("nsc", u"Nsc.xsd");
  TN_XMLDocNameSpaceMgr doc;
  EXPECT_EQ(doc.addPrefix(Atom("q"), Uri(u"Nsc.xsd")), nsc);
  TN_XMLQName name = doc.getNameFromString(u"q:ParamTuple", nullptr);
  EXPECT_EQ(name, registry.qualifiedName("nsc:ParamTuple"));
  // Written out again the name carries the registered prefix.
  EXPECT_EQ(name.GetText(nullptr), "nsc:ParamTuple");
  EXPECT_EQ(name.GetText(nsc), "ParamTuple");

  // Empty prefix: the default given; a prefix this document never declared: no namespace,
  // even though it is registered process-wide.
  EXPECT_EQ(doc.getNameFromString(u"Local", nsc).ns, nsc);
  EXPECT_EQ(doc.getNameFromString(u"nsc:ParamTuple", nullptr).ns, nullptr);

  // A later declaration of the same prefix replaces the mapping.
  TN_XMLNameSpaceEntry* nsd = registry.registerNameSpace("nsd", u"Nsd.xsd");
  doc.addPrefix(Atom("q"), Uri(u"Nsd.xsd"));
  EXPECT_EQ(doc.getName(Atom("q"), Atom("X"), nullptr).ns, nsd);
}

TEST(NameSpaces, DefaultNameSpaces) {
  auto& registry = TN_XMLNameSpaceMgr::instance();
  TN_XMLDocNameSpaceMgr doc;
  const size_t before = registry.EntryCount();
  TN_XMLNameSpaceEntry* fresh = doc.setDefault(Uri(u"never-seen-before.xsd"));
  EXPECT_EQ(registry.EntryCount(), before + 1);
  EXPECT_TRUE(fresh->prefix.IsEmpty());
  EXPECT_EQ(doc.setDefault(Uri(u"never-seen-before.xsd")), fresh);
  EXPECT_EQ(registry.EntryCount(), before + 1);
  // A known URI as default is that entry.
  TN_XMLNameSpaceEntry* nse = registry.registerNameSpace("nse", u"Nse.xsd");
  EXPECT_EQ(doc.setDefault(Uri(u"Nse.xsd")), nse);
  // A prefix given later to the default-only URI sticks to it.
  EXPECT_EQ(registry.registerNameSpace("nsf", u"never-seen-before.xsd"), fresh);
  EXPECT_EQ(fresh->prefix.Text(), "nsf");
}

TEST(NameSpaces, ADocumentCannotGrowTheRegistryWithoutBound) {
  TN_XMLDocNameSpaceMgr doc;
  auto uri = [](size_t i) {
    std::u16string text = u"flood-";
    for (char c : std::to_string(i)) text += static_cast<char16_t>(c);
    return Uri(text.c_str());
  };
  size_t i = 0;
  for (; i < TN_XMLDocNameSpaceMgr::kMaxNewEntriesPerDocument; ++i) doc.setDefault(uri(i));
  EXPECT_THROW(doc.setDefault(uri(i)), TNK::Exception);
  EXPECT_THROW(doc.addPrefix(Atom("flood"), uri(i + 1)), TNK::Exception);
  // Namespaces already known cost nothing.
  EXPECT_NO_THROW(doc.setDefault(uri(0)));
  // Another document has its own budget.
  TN_XMLDocNameSpaceMgr next;
  EXPECT_NO_THROW(next.setDefault(uri(i + 2)));
}

// A declaration met again answers as the first time while the registry stays as it was,
// and as a fresh look-up once the registry changed in between.
TEST(NameSpaces, RepeatedDeclarationsFollowTheRegistry) {
  auto& registry = TN_XMLNameSpaceMgr::instance();
  TN_XMLDocNameSpaceMgr doc;
  // A name built before its family: an entry of prefix "nsr" without URI.
  const TN_XMLNameSpaceEntry* early = registry.qualifiedName("nsr:Early").ns;
  TN_XMLNameSpaceEntry* byDefault = doc.declareDefault(u"Nsr.xsd");
  ASSERT_NE(byDefault, early);
  EXPECT_EQ(doc.declareDefault(u"Nsr.xsd"), byDefault);
  // The early entry takes the URI: being first, it now wins every look-up of it.
  EXPECT_EQ(doc.declarePrefix(u"nsr", u"Nsr.xsd"), early);
  EXPECT_EQ(doc.declareDefault(u"Nsr.xsd"), early);
  EXPECT_EQ(doc.setDefault(Uri(u"Nsr.xsd")), early);

  // The document's prefix map follows every declaration, repeated ones included.
  TN_XMLNameSpaceEntry* one = registry.registerNameSpace("nsr1", u"NsrOne.xsd");
  TN_XMLNameSpaceEntry* two = registry.registerNameSpace("nsr2", u"NsrTwo.xsd");
  EXPECT_EQ(doc.declarePrefix(u"p", u"NsrOne.xsd"), one);
  EXPECT_EQ(doc.declarePrefix(u"p", u"NsrTwo.xsd"), two);
  EXPECT_EQ(doc.getName(Atom("p"), Atom("X"), nullptr).ns, two);
  EXPECT_EQ(doc.declarePrefix(u"p", u"NsrOne.xsd"), one);
  EXPECT_EQ(doc.getName(Atom("p"), Atom("X"), nullptr).ns, one);
  // The same text split otherwise is another declaration.
  EXPECT_EQ(doc.declarePrefix(u"pN", u"srOne.xsd"), doc.addPrefix(Atom("pN"), Uri(u"srOne.xsd")));
  EXPECT_NE(doc.declarePrefix(u"pN", u"srOne.xsd"), one);
}

// Declarations whose texts are as long and end alike are still told apart, in any order,
// prefixed or default.
TEST(NameSpaces, DeclarationsEndingAlikeStayApart) {
  auto& registry = TN_XMLNameSpaceMgr::instance();
  TN_XMLNameSpaceEntry* a = registry.registerNameSpace("nsea", u"NseA/ends.xsd");
  TN_XMLNameSpaceEntry* b = registry.registerNameSpace("nseb", u"NseB/ends.xsd");
  TN_XMLDocNameSpaceMgr doc;
  const struct {
    const char16_t* prefix;
    const char* atom;
    const char16_t* uri;
    TN_XMLNameSpaceEntry* expected;
  } cases[] = {
      {u"xp1234", "xp1234", u"NseA/ends.xsd", a}, {u"yp1234", "yp1234", u"NseB/ends.xsd", b},
      {u"xp1234", "xp1234", u"NseB/ends.xsd", b}, {u"yp1234", "yp1234", u"NseA/ends.xsd", a},
      {u"xp1234", "xp1234", u"NseA/ends.xsd", a}, {u"yp1234", "yp1234", u"NseB/ends.xsd", b},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(doc.declarePrefix(c.prefix, c.uri), c.expected);
    EXPECT_EQ(doc.getName(Atom(c.atom), Atom("X"), nullptr).ns, c.expected);
  }
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(doc.declareDefault(u"NseA/ends.xsd"), a);
    EXPECT_EQ(doc.declareDefault(u"NseB/ends.xsd"), b);
  }
}

TEST(ClassRegistry, FirstRegistrationWinsUnlessTheNewOneAsksToBeFirst) {
  auto& classes = TN_XMLClassRegistry::Instance();
  TN_XMLQName name = Q("nsg:Twice");
  const int32_t a = classes.Register(name, &XmlFactory<1>, &BinFactory<1>);
  const int32_t b = classes.Register(name, &XmlFactory<2>, &BinFactory<2>);
  EXPECT_GT(b, a);
  EXPECT_EQ(classes.FindXMLFactory(name), &XmlFactory<1>);
  EXPECT_EQ(classes.FindBinaryFactory(name), &BinFactory<1>);
  classes.Register(name, &XmlFactory<3>, &BinFactory<3>, true);
  EXPECT_EQ(classes.FindXMLFactory(name), &XmlFactory<3>);
  EXPECT_EQ(classes.FindBinaryFactory(name), &BinFactory<3>);

  EXPECT_EQ(classes.FindXMLFactory(Q("nsg:Never")), nullptr);
  EXPECT_EQ(classes.FindBinaryFactory(Q("Twice")), nullptr);  // same local name, no namespace
}

TEST(ClassRegistry, LookUpsWhileAnotherThreadRegisters) {
  auto& classes = TN_XMLClassRegistry::Instance();
  TN_XMLQName stable = Q("nsh:Stable");
  classes.Register(stable, &XmlFactory<10>, &BinFactory<10>);
  constexpr int kNew = 3000;
  std::vector<TN_XMLQName> names;
  for (int i = 0; i < kNew; ++i) names.push_back(Q(("nsh:C" + std::to_string(i)).c_str()));

  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 8; ++t) {
    readers.emplace_back([&, t] {
      int round = 0;
      while (!done.load() || round < 2) {
        if (done.load()) ++round;
        if (classes.FindXMLFactory(stable) != &XmlFactory<10>) ++wrong;
        for (int i = t; i < kNew; i += 97) {
          TN_XMLBinFactory f = classes.FindBinaryFactory(names[i]);
          if (f != nullptr && f != &BinFactory<11>) ++wrong;
        }
      }
    });
  }
  for (const auto& n : names) classes.Register(n, &XmlFactory<11>, &BinFactory<11>);
  done = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(wrong.load(), 0);
  for (const auto& n : names) EXPECT_EQ(classes.FindBinaryFactory(n), &BinFactory<11>);
}

namespace {
std::vector<std::string> g_ran;
template <int N>
void Family() {
  static const char* kNames[] = {"ver", "fluid", "catpack", "RMD", "extra", "lyt", "tnjd"};
  g_ran.push_back(kNames[N]);
}
void Framework() { g_ran.push_back("framework"); }
}  // namespace

TEST(StartUp, FamiliesRegisterInTheFixedOrder) {
  const TN_XMLFamily given[] = {{"ver", &Family<0>}, {"fluid", &Family<1>}, {"catpack", &Family<2>},
                                {"RMD", &Family<3>}, {"extra", &Family<4>}, {"lyt", &Family<5>},
                                {"tnjd", &Family<6>}};
  g_ran.clear();
  TN_XMLRunRegistrations(given, &Framework);
  EXPECT_EQ(g_ran, (std::vector<std::string>{"catpack", "tnjd", "ver", "framework", "lyt", "fluid",
                                             "RMD", "extra"}));

  // Once per process.
  g_ran.clear();
  TN_XMLStartUp(given, &Framework);
  TN_XMLStartUp(given, &Framework);
  EXPECT_EQ(g_ran.size(), 8u);
}

TEST(NameSpaces, NameWriters) {
  auto& registry = TN_XMLNameSpaceMgr::instance();
  TN_XMLNameSpaceEntry* nsi = registry.registerNameSpace("nsi", u"Nsi.xsd");
  const std::string longLocal(1000, 'n');
  TN_XMLQName name = registry.qualifiedName(("nsi:" + longLocal).c_str());
  TextRecorder text;
  name.WriteXML(text, nullptr);
  name.WriteXML(text, nsi);
  TN_XMLQName(nullptr, Atom("bare")).WriteXML(text, nsi);
  EXPECT_EQ(text.out, "nsi:" + longLocal + longLocal + "bare");

  // Binary: the prefix atom (empty in its own namespace), then the local atom.
  TNPS_StringOutputStream out(64, 64);
  TNPSBinDataWriter w(out);
  name.WriteBinary(w, nsi);
  name.WriteBinary(w, nullptr);
  const std::string bytes(out.View());
  // 0x12 (empty atom); definition of the 1000-byte local (0x52, two length bytes); then
  // the definition of "nsi" and a reference to the local (index 0).
  ASSERT_EQ(bytes.size(), 1u + 3u + 1000u + 5u + 1u);
  EXPECT_EQ(bytes.substr(0, 4), std::string("\x12\x52\xe8\x03", 4));
  EXPECT_EQ(bytes.substr(1004), std::string("\x32\x03nsi\x07", 6));

  auto [prefix, local] = SplitQName(std::u16string_view(u"a:b:c"));
  EXPECT_EQ(prefix.Text(), "a");
  EXPECT_EQ(local.Text(), "b:c");
  auto [none, whole] = SplitQName(std::string_view("plain"));
  EXPECT_TRUE(none.IsEmpty());
  EXPECT_EQ(whole.Text(), "plain");
}
