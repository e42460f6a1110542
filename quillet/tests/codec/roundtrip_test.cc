/*
 * Takes element trees through text, plain binary and compressed binary and checks that names,
 * attributes and values come back equal. Trees come from a seeded generator or from hand-built
 * cases, are written with Text, converted with XMLConvertToBinary and XMLConvertFromBinary, and
 * compared after Parse. Texts are also gathered and handed to WellFormed in one batch. The
 * remaining tests reach the same conversions through the module's function table, checking its
 * entries, its statuses and its results under concurrent calls.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <regex>
#include <thread>

#include "codec_support.h"
#include "quillet/quillet.h"
#include "schemas/ver/ver_Classes.h"
#include "xml/TN_XMLNameSpaceUse.h"

using namespace codec_test;

namespace {

// The generator indexes this with pick(8), so the count and that number must change together. No
// entry starts or ends with white space, since the reader trims element text and such a value
// would not come back equal.
const char16_t* const kTexts[] = {u"plain", u"a & b", u"<tag>", u"say \"hi\"", u"x\ty\nz",
                                  u"caf\u00e9 \u20ac", u"\U0001F600", u"1 2  3"};

// A generic tree of up to `budget` elements over a few names and namespaces (one of them
// without prefix). Without `clashes`, attributes without namespace only on elements without
// namespace: alone, an unprefixed attribute reads back in its element's namespace. With
// `clashes`, namespaced elements also draw same-named attributes in their own namespace
// and in none.
Tree RandomTree(std::mt19937& rng, int budget, bool clashes = false) {
  const TN_XMLNameSpaceEntry* spaces[] = {nullptr, Ver(), Tst(), NoPrefix()};
  const char* names[] = {"a", "b", "Version", "item"};
  const char* attr[] = {"k", "kind", "v"};
  // Gives 0 to n - 1, so n must be positive. Some calls below draw twice within one argument list,
  // whose evaluation order C++ leaves open, so the same seed can build different trees under
  // different compilers.
  auto pick = [&](int n) { return static_cast<int>(rng() % n); };
  auto element = [&]() {
    auto* e = new TN_XMLBasedObject_DOM(Q(spaces[pick(4)], names[pick(4)]));
    for (int i = pick(3); i > 0; --i) {
      const TN_XMLNameSpaceEntry* ns = spaces[pick(4)];
      // On an element without namespace this leaves ns null, which is the one place where a plain
      // attribute is drawn when clashes is false.
      if (ns == nullptr) ns = e->Name().ns;
      e->StoreUnknownAttribute(Q(ns, attr[pick(3)]), XMLPD_WString(kTexts[pick(8)]));
    }
    // The flag is tested before pick(2), so a run without clashes spends no random number here.
    if (clashes && e->Name().ns != nullptr && pick(2) == 0) {
      const char* local = attr[pick(3)];
      e->StoreUnknownAttribute(Q(e->Name().ns, local), XMLPD_WString(kTexts[pick(8)]));
      e->StoreUnknownAttribute(Q(nullptr, local), XMLPD_WString(kTexts[pick(8)]));
    }
    if (pick(3) == 0) e->Text().value = kTexts[pick(8)];
    return e;
  };
  Tree root(element());
  // Holds each element made so far, so a new child can land at any depth. The loop starts at 1
  // because the root counts: a budget of 5 gives the root and four more.
  std::vector<TN_XMLBasedObject*> open{root.get()};
  for (int n = 1; n < budget; ++n) {
    TN_XMLBasedObject* parent = open[pick(static_cast<int>(open.size()))];
    auto* child = element();
    parent->xboAddChild(child);
    open.push_back(child);
  }
  return root;
}

// The text with the declarations and attributes of each start tag in one fixed order:
// attributes stand in the order of the element's attribute table, which a round trip
// through the other form may change where names share a hash.
std::string InTagOrder(const std::string& text) {
  std::string out;
  size_t at = 0;
  // The first character class leaves out end tags, comments and the declaration. Quoted values are
  // matched up to the next quote, which relies on the writer escaping quotes inside them. Being
  // static, the pattern is compiled once.
  static const std::regex tagPattern(R"(<[^\s/>!?]+(?:\s+[^\s=]+="[^"]*")*\s*/?>)");
  for (std::sregex_iterator t(text.begin(), text.end(), tagPattern), end; t != end; ++t) {
    out += text.substr(at, t->position() - at);
    // Only the matched tag is parsed, so the result has one entry. Its items are a sorted set,
    // which is what gives the fixed order.
    const StartTag tag = StartTags(t->str())[0];
    out += "<" + tag.name;
    for (const std::string& item : tag.items) out += " " + item;
    out += t->str().substr(t->str().size() - 2) == "/>" ? "/>" : ">";
    at = t->position() + t->length();
  }
  // Copies what follows the last start tag; with no match, at is still 0 and the text comes back
  // unchanged.
  return out + text.substr(at);
}

// Walks the tree with its own stack and stops at the first element that has an attribute name both
// in its own namespace and in none.
bool HasClash(const TN_XMLBasedObject& root) {
  std::vector<const TN_XMLBasedObject*> pending{&root};
  std::vector<TN_XMLQName> names;
  std::vector<TNPSAtom> clashes;
  while (!pending.empty()) {
    const TN_XMLBasedObject* e = pending.back();
    pending.pop_back();
    names.clear();
    e->xboGetAttributeNames(names);
    // A non-empty result returns at once, so clashes is empty again at the start of each call.
    TN_XMLOwnNameSpaceClashes(e->Name().ns, names, clashes);
    if (!clashes.empty()) return true;
    for (uint32_t i = 0; i < e->xboGetChildCount(); ++i) pending.push_back(e->xboGetChild(i));
  }
  return false;
}

// Calls a module function by name with one byte argument and returns its output, or its message if
// it fails. An unknown name gives status -1 and an empty string.
std::string Call(const char* function, std::string_view in, int& status) {
  const QuilletModule* module = initQuillet();
  for (size_t i = 0; i < module->methodCount; ++i) {
    if (std::string_view(module->methods[i].name) != function) continue;
    QuilletArg arg{QUILLET_BYTES, reinterpret_cast<const unsigned char*>(in.data()), in.size()};
    QuilletResult r{};
    status = module->methods[i].function(&arg, 1, &r);
    // The bytes must be copied out before freeResult gives up the buffer they lie in.
    std::string out(reinterpret_cast<const char*>(r.data), r.length);
    module->freeResult(&r);
    return out;
  }
  status = -1;
  return {};
}

}  // namespace

TEST(RoundTrip, ToBinaryIsCompressedAndReadsBackEqual) {
  Ver();
  const std::string text = "<Version xmlns='file:///Revision.xsd' a='1'><x>t</x></Version>";
  std::string binary, fromBinary, direct;
  ASSERT_TRUE(XMLConvertToBinary(text.data(), text.size(), binary));
  // Makes sure the two substr calls below have bytes to look at: 15 of header, then 2 that open
  // the compressed data.
  ASSERT_GT(binary.size(), 17u);
  // The length is passed because the header ends in a zero byte, where a plain C string would
  // stop: 13 letters and 2 bytes make 15.
  EXPECT_EQ(binary.substr(0, 15), std::string("TARNXMLBINZIP\x02\x00", 15));
  EXPECT_EQ(binary.substr(15, 2), "\x78\x5E");
  ASSERT_TRUE(XMLConvertFromBinary(binary.data(), binary.size(), fromBinary));
  ASSERT_TRUE(XMLConvertFromBinary(text.data(), text.size(), direct));
  EXPECT_EQ(fromBinary, direct);
}

TEST(RoundTrip, RandomTreesSurviveBothForms) {
  // Two generators, so that a change to the clash drawing does not shift the trees drawn without
  // clashes.
  std::mt19937 rng(20261215), clashRng(20261216);
  std::vector<std::string> texts;
  int clashes = 0;
  for (int round = 0; round < 60; ++round) {
    for (bool withClashes : {false, true}) {
      // Budgets run from 1 to 25 and start over: round 24 builds 25 elements, round 25 only the
      // root.
      Tree tree = withClashes ? RandomTree(clashRng, 1 + round % 25, true)
                              : RandomTree(rng, 1 + round % 25);
      clashes += HasClash(*tree);
      std::string text = Text(*tree);
      Tree fromText = Parse(text);
      ASSERT_TRUE(fromText) << text;
      EXPECT_TRUE(SameTree(*tree, *fromText)) << text;

      for (uint32_t mode : {SAVE_BINARY, SAVE_BINARY | SAVE_COMPRESSED}) {
        Tree fromBinary = Parse(Text(*tree, mode));
        ASSERT_TRUE(fromBinary) << text;
        EXPECT_TRUE(SameTree(*tree, *fromBinary)) << "mode " << mode << "\n" << text;
      }

      std::string binary, again;
      ASSERT_TRUE(XMLConvertToBinary(text.data(), text.size(), binary));
      ASSERT_TRUE(XMLConvertFromBinary(binary.data(), binary.size(), again));
      if (withClashes)
        EXPECT_EQ(InTagOrder(again), InTagOrder(text));
      else
        EXPECT_EQ(again, text);
      texts.push_back(text);

      // FromBinary of the tree's own binary form, read back.
      std::string direct = Text(*tree, SAVE_BINARY | SAVE_COMPRESSED), fromBinary;
      ASSERT_TRUE(XMLConvertFromBinary(direct.data(), direct.size(), fromBinary));
      Tree fromBoth = Parse(fromBinary);
      ASSERT_TRUE(fromBoth) << fromBinary;
      EXPECT_TRUE(SameTree(*tree, *fromBoth)) << fromBinary;
      texts.push_back(fromBinary);
    }
  }
  // Counts trees, not attributes: at most 60 of the 120 are built with clashes on.
  EXPECT_GE(clashes, 20);  // the generator does draw them
  EXPECT_TRUE(WellFormed(texts, "codec_random"));
}

// Same-named attributes in an element's own namespace and in none: the text has no
// repeated attribute, and both round trips keep the two apart with their values.
TEST(RoundTrip, AttributesThatClashWithoutTheirNamespace) {
  initQuillet();  // registers the typed classes
  // The element must have a namespace; without one both calls would name the same attribute.
  auto pair = [](TN_XMLBasedObject_DOM* e, const char* local) {
    e->StoreUnknownAttribute(Q(e->Name().ns, local), XMLPD_WString(u"own"));
    e->StoreUnknownAttribute(Q(nullptr, local), XMLPD_WString(u"none"));
  };
  struct Case {
    const char* what;
    std::function<Tree()> build;
  };
  const Case cases[] = {
      {"own namespace and none",
       [&] {
         Tree e(new TN_XMLBasedObject_DOM(Q(Ver(), "e")));
         pair(static_cast<TN_XMLBasedObject_DOM*>(e.get()), "v.2");
         return e;
       }},
      {"and a foreign namespace",
       [&] {
         auto* e = new TN_XMLBasedObject_DOM(Q(Ver(), "e"));
         pair(e, "v.2");
         e->StoreUnknownAttribute(Q(Tst(), "v.2"), XMLPD_WString(u"foreign"));
         return Tree(e);
       }},
      {"nested below another namespace",
       [&] {
         Tree root(new TN_XMLBasedObject_DOM(Q(Tst(), "box")));
         auto* item = Add(root.get(), Q(Ver(), "item"));
         pair(item, "k");
         pair(Add(item, Q(Tst(), "leaf")), "k");
         pair(Add(item, Q(NoPrefix(), "np")), "k");
         return root;
       }},
      {"typed class beside its unknown attributes",
       [&] {
         // Major is a typed field here and also an unknown attribute without namespace, while
         // Extra exists only as unknown attributes, so both kinds of storage meet in one tag.
         auto* v = new ver_Version();
         v->Major = XMLPD_Integer(3);
         v->StoreUnknownAttribute(Q(nullptr, "Major"), XMLPD_WString(u"x"));
         pair(v, "Extra");
         return Tree(v);
       }},
  };
  std::vector<std::string> texts;
  for (const Case& c : cases) {
    Tree tree = c.build();
    // A failed ASSERT leaves only this lambda, so the later steps of the case still run; the
    // ASSERTs outside it end the whole test.
    auto same = [&](const std::string& bytes, const char* step) {
      Tree back = Parse(bytes);
      ASSERT_TRUE(back) << c.what << ", " << step;
      EXPECT_TRUE(SameTree(*tree, *back)) << c.what << ", " << step << "\n" << bytes;
    };
    const std::string text = Text(*tree);
    std::string binary, again, fromPlain, back;
    ASSERT_TRUE(XMLConvertToBinary(text.data(), text.size(), binary)) << c.what << "\n" << text;
    same(binary, "text to binary");
    ASSERT_TRUE(XMLConvertFromBinary(binary.data(), binary.size(), again)) << c.what;
    same(again, "text to binary to text");
    // The second chain starts from the tree's own uncompressed binary form, so its text does not
    // depend on the first chain's conversion.
    const std::string plain = Text(*tree, SAVE_BINARY);
    ASSERT_TRUE(XMLConvertFromBinary(plain.data(), plain.size(), fromPlain)) << c.what;
    same(fromPlain, "binary to text");
    ASSERT_TRUE(XMLConvertToBinary(fromPlain.data(), fromPlain.size(), back)) << c.what;
    same(back, "binary to text to binary");
    texts.insert(texts.end(), {text, again, fromPlain});
  }
  EXPECT_TRUE(WellFormed(texts, "codec_clash_table")) << testing::PrintToString(texts);
}

TEST(RoundTrip, OutputsAreWellFormed) {
  TN_XMLBasedObject_DOM odd(Q(Tst(), "odd"));
  // Holds units that XML text cannot carry as they are: a control character, a lone high surrogate
  // and U+FFFE. The final 0 ends the string.
  const char16_t units[] = {u'a', 0x0001, 0xD800, u'&', 0xFFFE, u'"', 0};
  odd.Text().value = units;
  odd.StoreUnknownAttribute(Q(Ver(), "k"), XMLPD_WString(units));
  std::string mixed = Convert("<r><c xmlns='http://example.org/np'><d xmlns=''/></c></r>");
  EXPECT_TRUE(WellFormed({Text(odd), mixed}, "codec_odd")) << Text(odd) << mixed;
  EXPECT_FALSE(WellFormed({"<a>"}, "codec_bad"));  // the check itself can fail
}

TEST(ModuleTable, NamesAndDocumentation) {
  const QuilletModule* m = initQuillet();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->apiVersion, 1013);
  EXPECT_STREQ(m->name, "Quillet");
  EXPECT_STREQ(m->doc, "");
  // Has to stop the test on a mismatch, because the loop below reads four entries. The order
  // counts too: the next test calls methods[0] and methods[1] by index.
  ASSERT_EQ(m->methodCount, 4u);
  const char* expected[4][2] = {
      {"FromBinary", "Converts a binary xml data into a plain xml data"},
      {"ToBinary", "Converts a plain xml data into a binary xml data"},
      {"TrMsgSubstitute", "Substitutes a translated message"},
      {"TrStrSubstitute", "Substitutes a translated string"},
  };
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_STREQ(m->methods[i].name, expected[i][0]);
    EXPECT_STREQ(m->methods[i].doc, expected[i][1]);
  }
}

TEST(ModuleTable, StatusesAndArguments) {
  int status = 0;
  EXPECT_EQ(Call("FromBinary", "<a/>", status), kDecl + "<a/>\r\n");
  EXPECT_EQ(status, QUILLET_OK);
  EXPECT_EQ(Call("FromBinary", "", status), kTN_ParsedEmptyObjectError);
  EXPECT_EQ(status, QUILLET_RUNTIME_ERROR);
  // Ten letters and three bytes make 13; the explicit length keeps the zero byte and what follows
  // it.
  EXPECT_EQ(Call("FromBinary", std::string("TARNXMLBIN\x03\x00\x01", 13), status), kTN_ParsingError);
  EXPECT_EQ(status, QUILLET_RUNTIME_ERROR);
  Call("TrMsgSubstitute", "x", status);
  EXPECT_EQ(status, QUILLET_RUNTIME_ERROR);

  const QuilletModule* m = initQuillet();
  QuilletResult r{};
  // A tag whose name is the euro sign, three bytes in UTF-8. As a text argument it is refused with
  // an encoding error, while the ASCII text further down is accepted.
  const unsigned char euro[] = {'<', 0xE2, 0x82, 0xAC, '/', '>'};
  QuilletArg text{QUILLET_TEXT, euro, sizeof euro};
  EXPECT_EQ(m->methods[0].function(&text, 1, &r), QUILLET_ENCODING_ERROR);
  // r is used again by the next call, so each result is released first, including those of failed
  // calls.
  m->freeResult(&r);
  QuilletArg two[2] = {text, text};
  EXPECT_EQ(m->methods[0].function(two, 2, &r), QUILLET_TYPE_ERROR);
  m->freeResult(&r);
  QuilletArg odd{7, euro, sizeof euro};
  EXPECT_EQ(m->methods[1].function(&odd, 1, &r), QUILLET_TYPE_ERROR);
  m->freeResult(&r);
  QuilletArg ascii{QUILLET_TEXT, reinterpret_cast<const unsigned char*>("<a/>"), 4};
  EXPECT_EQ(m->methods[0].function(&ascii, 1, &r), QUILLET_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(r.data), r.length), kDecl + "<a/>\r\n");
  m->freeResult(&r);
}

TEST(ModuleTable, ConcurrentCallersGetIdenticalOutputs) {
  std::mt19937 rng(7);
  std::vector<std::string> inputs;
  for (int i = 0; i < 6; ++i) inputs.push_back(Text(*RandomTree(rng, 40)));
  // Six text and six binary inputs go to both functions, so some calls get a form already
  // converted; whatever they return, message or data, is the expected value.
  for (int i = 0; i < 6; ++i) inputs.push_back(Text(*RandomTree(rng, 40), SAVE_BINARY | SAVE_COMPRESSED));
  // Each function's output for each input, computed alone first.
  const char* functions[] = {"FromBinary", "ToBinary"};
  std::vector<std::string> expected[2];
  int status = 0;
  for (int f = 0; f < 2; ++f)
    for (const std::string& in : inputs) expected[f].push_back(Call(functions[f], in, status));

  // Each thread counts in its own element, so no lock is needed; the counts are read after the
  // joins.
  std::vector<int> mismatches(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 10; ++round)
        for (size_t i = 0; i < inputs.size(); ++i) {
          // Neighbouring threads run opposite functions in the same round: in round 0 thread 0
          // calls FromBinary and thread 1 ToBinary, and in round 1 they swap.
          int f = (round + t) % 2, s = 0;
          if (Call(functions[f], inputs[i], s) != expected[f][i]) ++mismatches[t];
        }
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}
