#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <thread>

#include "codec_support.h"
#include "quillet/quillet.h"

using namespace codec_test;

namespace {

const char16_t* const kTexts[] = {u"plain", u"a & b", u"<tag>", u"say \"hi\"", u"x\ty\nz",
                                  u"caf\u00e9 \u20ac", u"\U0001F600", u"1 2  3"};

// A generic tree of up to `budget` elements over a few names and namespaces (one of them
// without prefix). Attributes without namespace only on elements without namespace: an
// unprefixed attribute always reads back in its element's namespace.
Tree RandomTree(std::mt19937& rng, int budget) {
  const TN_XMLNameSpaceEntry* spaces[] = {nullptr, Ver(), Tst(), NoPrefix()};
  const char* names[] = {"a", "b", "Version", "item"};
  auto pick = [&](int n) { return static_cast<int>(rng() % n); };
  auto element = [&]() {
    auto* e = new TN_XMLBasedObject_DOM(Q(spaces[pick(4)], names[pick(4)]));
    for (int i = pick(3); i > 0; --i) {
      const TN_XMLNameSpaceEntry* ns = spaces[pick(4)];
      if (ns == nullptr) ns = e->Name().ns;
      const char* attr[] = {"k", "kind", "v"};
      e->StoreUnknownAttribute(Q(ns, attr[pick(3)]), XMLPD_WString(kTexts[pick(8)]));
    }
    if (pick(3) == 0) e->Text().value = kTexts[pick(8)];
    return e;
  };
  Tree root(element());
  std::vector<TN_XMLBasedObject*> open{root.get()};
  for (int n = 1; n < budget; ++n) {
    TN_XMLBasedObject* parent = open[pick(static_cast<int>(open.size()))];
    auto* child = element();
    parent->xboAddChild(child);
    open.push_back(child);
  }
  return root;
}

// Every document parses with an independent parser (one interpreter run for all).
bool WellFormed(const std::vector<std::string>& documents, const std::string& name) {
  std::string files;
  for (size_t i = 0; i < documents.size(); ++i) {
    std::string path = std::string(ZYN_TEST_OUTPUT_DIR) + "/" + name + std::to_string(i) + ".xml";
    std::ofstream(path, std::ios::binary) << documents[i];
    files += " '" + path + "'";
  }
  std::string cmd =
      "python3 -c \"import sys, xml.dom.minidom\nfor f in sys.argv[1:]: xml.dom.minidom.parse(f)\"" +
      files + " 2>/dev/null";
  return std::system(cmd.c_str()) == 0;
}

std::string Call(const char* function, std::string_view in, int& status) {
  const QuilletModule* module = initQuillet();
  for (size_t i = 0; i < module->methodCount; ++i) {
    if (std::string_view(module->methods[i].name) != function) continue;
    QuilletArg arg{QUILLET_BYTES, reinterpret_cast<const unsigned char*>(in.data()), in.size()};
    QuilletResult r{};
    status = module->methods[i].function(&arg, 1, &r);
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
  ASSERT_GT(binary.size(), 17u);
  EXPECT_EQ(binary.substr(0, 15), std::string("TARNXMLBINZIP\x02\x00", 15));
  EXPECT_EQ(binary.substr(15, 2), "\x78\x5E");
  ASSERT_TRUE(XMLConvertFromBinary(binary.data(), binary.size(), fromBinary));
  ASSERT_TRUE(XMLConvertFromBinary(text.data(), text.size(), direct));
  EXPECT_EQ(fromBinary, direct);
}

TEST(RoundTrip, RandomTreesSurviveBothForms) {
  std::mt19937 rng(20261215);
  std::vector<std::string> texts;
  for (int round = 0; round < 60; ++round) {
    Tree tree = RandomTree(rng, 1 + round % 25);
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
    EXPECT_EQ(again, text);
    texts.push_back(text);
  }
  EXPECT_TRUE(WellFormed(texts, "codec_random"));
}

TEST(RoundTrip, OutputsAreWellFormed) {
  TN_XMLBasedObject_DOM odd(Q(Tst(), "odd"));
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
  EXPECT_EQ(Call("FromBinary", std::string("TARNXMLBIN\x03\x00\x01", 13), status), kTN_ParsingError);
  EXPECT_EQ(status, QUILLET_RUNTIME_ERROR);
  Call("TrMsgSubstitute", "x", status);
  EXPECT_EQ(status, QUILLET_RUNTIME_ERROR);

  const QuilletModule* m = initQuillet();
  QuilletResult r{};
  const unsigned char euro[] = {'<', 0xE2, 0x82, 0xAC, '/', '>'};
  QuilletArg text{QUILLET_TEXT, euro, sizeof euro};
  EXPECT_EQ(m->methods[0].function(&text, 1, &r), QUILLET_ENCODING_ERROR);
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
  for (int i = 0; i < 6; ++i) inputs.push_back(Text(*RandomTree(rng, 40), SAVE_BINARY | SAVE_COMPRESSED));
  // Each function's output for each input, computed alone first.
  const char* functions[] = {"FromBinary", "ToBinary"};
  std::vector<std::string> expected[2];
  int status = 0;
  for (int f = 0; f < 2; ++f)
    for (const std::string& in : inputs) expected[f].push_back(Call(functions[f], in, status));

  std::vector<int> mismatches(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 10; ++round)
        for (size_t i = 0; i < inputs.size(); ++i) {
          int f = (round + t) % 2, s = 0;
          if (Call(functions[f], inputs[i], s) != expected[f][i]) ++mismatches[t];
        }
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}
