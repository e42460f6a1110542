// The documents of the configuration operations: views, parameter lists, the system
// configuration document and differences, without a server.
#include "server_interface/ZynIDL/ConfigDocs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server_interface/tests/config/ConfigDocs.h"
#include "support/data/ZynMIME.h"
#include "support/xml/ZynXML.h"

namespace {

using namespace zyn_test::config;
using ZynIDL::WrapCoreServer::ConfigDict;

// Checks the functions that read configuration documents into a ConfigDict, write the system
// document and compare two configurations. The inputs come from ViewDoc, DataDoc, Str and Int or
// are spelled out in place, and the results or exceptions are compared with expectations written
// by hand. Where a test has a table of cases, one loop runs them and SCOPED_TRACE names the case
// that fails. Plain reduces a looked-up entry to a zyn::Value so that EXPECT_EQ can compare it.
zyn::Value Plain(const ConfigDict& d, const std::string& key) { return d[key].plain(); }

// Reserving first spares the large inputs below repeated regrowth: "X: y\r\n" taken 1000000 times
// is 6000000 bytes. With n at 0 the result is empty.
std::string Repeat(const std::string& s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(ConfigViews, MimeMultipartPlainAndBroken) {
  const std::string view = ViewDoc(Str("Impo_MarksPath", "C:\\marks"));
  // The view goes in as base64 and the second part is not XML, so this case passes only if the
  // first part is picked and its transfer encoding undone.
  const std::string multipart =
      "MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=\"b0\"\r\n\r\n"
      "--b0\r\nContent-Type: text/xml\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
      zyn::Base64Encode(view) +
      "\r\n--b0\r\nContent-Type: text/plain\r\n\r\nnot the view\r\n--b0--\r\n";
  struct Case {
    const char* what;
    std::string blob;
    bool parses;
  };
  const std::vector<Case> cases = {
      {"multipart: its first part, decoded", multipart, true},
      {"plain XML", view, true},
      {"MIME, not multipart", "MIME-Version: 1.0\r\nContent-Type: text/xml\r\n\r\n" + view, false},
      {"multipart without a part", "MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=\"b0\"\r\n\r\n--b0--\r\n",
       false},
      {"multipart whose part claims more bytes than there are",
       "MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=\"b0\"\r\n\r\n--b0\r\nContent-Length: 99999\r\n\r\n" +
           view + "\r\n--b0--\r\n",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Broken blobs must fail as MIME, not as XML, which is why the exception type is checked. The
    // continue keeps them away from the checks on a parsed root.
    if (!c.parses) {
      EXPECT_THROW(ZynIDL::WrapCoreServer::ParseMimeXML(c.blob), zyn::MimeFormatError);
      continue;
    }
    const zyn::Element root = ZynIDL::WrapCoreServer::ParseMimeXML(c.blob);
    EXPECT_EQ(root.type(), "ComponentView");
    // ParseViewPTL gets the raw blob again, not the parsed root, so both entry points meet the
    // same MIME or XML text.
    auto defaults = ZynIDL::WrapCoreServer::ParseViewPTL(c.blob);
    ASSERT_TRUE(defaults);
    EXPECT_EQ(Plain(*defaults, "Impo_MarksPath"), zyn::Value("C:\\marks"));
  }
  // A view without a data description has no defaults.
  EXPECT_FALSE(ZynIDL::WrapCoreServer::ParseViewPTL("<?xml version=\"1.0\"?><ComponentView><fluid:FLUIDDescription/></ComponentView>"));
}

TEST(ConfigViews, NestingTooDeepIsRefusedNotOverflowed) {
  // 100000 open elements must end in an exception instead of exhausting the stack, whereas the
  // "deep" case of ConfigLists nests 900 and must still be read.
  const std::string deep = "<?xml version=\"1.0\"?>" + Repeat("<a>", 100000) + Repeat("</a>", 100000);
  EXPECT_THROW(ZynIDL::WrapCoreServer::ParseMimeXML(deep), zyn::XMLParserError);
  // The same text as the part of a well-formed multipart message, so the expected error is still
  // the XML parser's and not MimeFormatError.
  const std::string wrapped = "MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=\"b\"\r\n\r\n--b\r\n\r\n" +
                              deep + "\r\n--b--\r\n";
  EXPECT_THROW(ZynIDL::WrapCoreServer::ParseMimeXML(wrapped), zyn::XMLParserError);
  // A million header lines: refused by the header bounds.
  const std::string headers = "MIME-Version: 1.0\r\n" + Repeat("X: y\r\n", 1000000);
  EXPECT_THROW(ZynIDL::WrapCoreServer::ParseMimeXML(headers), zyn::MimeFormatError);
}

TEST(ConfigLists, FirstDataDescriptionWithAList) {
  struct Case {
    const char* what;
    std::string body;
    std::optional<std::string> first;  // ParamName of the list's first tuple
  };
  // In "document order" the tuple c lies one level deeper than d but starts earlier, so a search
  // level by level would give d and fail.
  const std::vector<Case> cases = {
      {"at the root", "<FLUIDDataDescription><ParamTupleList>" + Str("a", "1") + "</ParamTupleList></FLUIDDataDescription>", "a"},
      {"below, the empty one skipped",
       "<X><fluid:FLUIDDataDescription/><Y><fluid:FLUIDDataDescription><fluid:ParamTupleList>" + Str("b", "1") +
           "</fluid:ParamTupleList></fluid:FLUIDDataDescription></Y></X>",
       "b"},
      {"document order", "<X><Y><FLUIDDataDescription><ParamTupleList>" + Str("c", "1") +
                             "</ParamTupleList></FLUIDDataDescription></Y><FLUIDDataDescription><ParamTupleList>" +
                             Str("d", "1") + "</ParamTupleList></FLUIDDataDescription></X>",
       "c"},
      {"a list outside a data description", "<X><ParamTupleList>" + Str("e", "1") + "</ParamTupleList></X>", std::nullopt},
      {"deep", Repeat("<n>", 900) + "<FLUIDDataDescription><ParamTupleList>" + Str("f", "1") +
                   "</ParamTupleList></FLUIDDataDescription>" + Repeat("</n>", 900),
       "f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto config = ZynIDL::WrapCoreServer::ConfigOf(zyn::ParseXMLData("<?xml version=\"1.0\"?>" + c.body));
    // Presence is compared before config is dereferenced, since one case expects an empty
    // optional.
    ASSERT_EQ(config.has_value(), c.first.has_value());
    if (c.first) {
      // Comparing the whole key list also shows that two lists are not merged: "document order"
      // must give c alone.
      EXPECT_EQ(config->keys(), std::vector<std::string>{*c.first});
    }
  }
}

TEST(SystemDocument, CopiesTheHolderWithTheNamespacesItUses) {
  struct Case {
    const char* what;
    std::string source;
    std::string want;  // written by hand; compared after both pass the same writer
  };
  // Left open on purpose: each expected text below adds the copied element and the closing
  // ComponentData tag.
  const std::string head =
      "<?xml version=\"1.0\"?><ComponentData xmlns=\"file:///ComponentData.xsd\" xmlns:ver=\"file:///Version.xsd\""
      " ComponentID=\"System\"><ver:Version Major=\"65535\" Minor=\"65535\" Patch=\"65535\" Build=\"65535\"/>";
  const std::vector<Case> cases = {
      {"a configuration document: the fluid prefix comes along, the same default does not",
       DataDoc(Str("Name", "Press") + Str("Odd']};", "x'&quot;]"), "Old"),
       head + "<fluid:FLUIDDataDescription xmlns:fluid=\"file:///Fluid.xsd\"><fluid:ParamTupleList>" + Str("Name", "Press") +
           "<ParamTuple ParamName=\"Odd']};\"><ParamValue_String value=\"x'&quot;]\"/></ParamTuple>"
           "</fluid:ParamTupleList></fluid:FLUIDDataDescription></ComponentData>"},
      {"a view: its unprefixed elements keep the view's namespace", ViewDoc(Str("Name", "Default")),
       head + "<fluid:FLUIDDataDescription xmlns:fluid=\"file:///Fluid.xsd\" xmlns=\"file:///ComponentView.xsd\">"
              "<fluid:ParamTupleList>" + Str("Name", "Default") +
           "</fluid:ParamTupleList></fluid:FLUIDDataDescription></ComponentData>"},
      {"a list at the root of a document without namespaces: the list itself, in none",
       "<?xml version=\"1.0\"?><ParamTupleList>" + Str("Name", "Bare") + "</ParamTupleList>",
       head + "<ParamTupleList xmlns=\"\">" + Str("Name", "Bare") + "</ParamTupleList></ComponentData>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const zyn::Element source = zyn::ParseXMLData(c.source);
    // ConfigOf finds a list inside a data description, so a document whose root is the list itself
    // goes to ConfigDict directly.
    const std::optional<ConfigDict> config = source.type() == "ParamTupleList"
                                                 ? std::optional<ConfigDict>(ConfigDict(source))
                                                 : ZynIDL::WrapCoreServer::ConfigOf(source);
    ASSERT_TRUE(config);
    const zyn::Element doc = ZynIDL::WrapCoreServer::SystemConfigurationDocument(*config);
    EXPECT_EQ(zyn::AsXML(doc), zyn::AsXML(zyn::ParseXMLData(c.want)));
    EXPECT_EQ(doc.elems().front().type(), "ver:Version");
  }
}

TEST(ConfigDiff, ReportsDefaultKeysWhoseValueDiffers) {
  const auto dict = [](const std::string& tuples) {
    return *ZynIDL::WrapCoreServer::ConfigOf(zyn::ParseXMLData(DataDoc(tuples)));
  };
  // A (1 against 2) and B (x against y) differ and are reported with the current value. Same is
  // equal, OnlyHere has no default and OnlyDefault has no current value, so these three stay out.
  const ConfigDict current = dict(Int("A", 1) + Str("B", "x") + Int("OnlyHere", 5) + Str("Same", "s"));
  const ConfigDict defaults = dict(Int("A", 2) + Str("B", "y") + Int("OnlyDefault", 3) + Str("Same", "s"));
  EXPECT_EQ(ZynIDL::WrapCoreServer::ConfigurationDiff(current, defaults),
            (zyn::Dict{{zyn::Value("A"), zyn::Value(1)}, {zyn::Value("B"), zyn::Value("x")}}));
  EXPECT_TRUE(ZynIDL::WrapCoreServer::ConfigurationDiff(current, current).empty());
  // A text that reads like the default's number is still another value.
  EXPECT_EQ(ZynIDL::WrapCoreServer::ConfigurationDiff(dict(Str("A", "2")), defaults),
            (zyn::Dict{{zyn::Value("A"), zyn::Value("2")}}));
}

}  // namespace
