/*
 * Checks parsing, element access and editing, paths, dates and saving on small documents written
 * out in each test. A body string is parsed into an Element, which is then queried or edited
 * through tag keys, "@" attribute keys or XPath values, and the result is compared as values, as
 * child order or as serialized text. An Element is a handle on a tree, so an edit made through it
 * shows in later reads from the same root, while clone gives a separate document. Absent, single
 * and multiple matches are told apart throughout, because later path steps and deletions depend on
 * which one a lookup gives.
 */
#include "support/xml/XMLUtil.h"
#include "support/tests/xml/xml_test_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace zyn {
namespace {

using xmltest::kDecl;

// The declaration goes in front because ParseBytes refuses input without one.
Element ParseBody(const std::string& body) { return ParseBytes("<?xml version=\"1.0\"?>" + body); }

TEST(XMLElement, LookupByTagGivesAbsentOneOrList) {
  // Prefixes are ignored on both sides of a lookup: "b" finds x:b and b, and so does "y:b". The c2
  // child shows that the local name has to match in full, since "c" finds nothing.
  Element a = ParseBody("<a><x:b n='1'/><b n='2'/><c2/></a>");
  XMLItem bs = a["b"];
  ASSERT_TRUE(bs.isList());
  ASSERT_EQ(bs.asList().size(), 2u);
  EXPECT_EQ(bs.asList()[0].type(), "x:b");
  EXPECT_EQ(bs.asList()[1].getAttribute("n"), "2");
  EXPECT_TRUE(a["c"].isAbsent());
  EXPECT_TRUE(a["c2"].isElement());
  EXPECT_EQ(a.elemsOfType("y:b").size(), 2u);
  // A key starting with "@" looks at the element's own attributes; only the b children carry n.
  EXPECT_EQ(a["@n"].isAbsent(), true);
  EXPECT_EQ(a.elemsOfType("b")[0]["@n"].asText(), "1");
  EXPECT_EQ(a.getElement("b")->type(), "x:b");
  EXPECT_FALSE(a.getElement("@n"));
  // Keys keep their prefixes, so x:b and b are listed separately although one lookup finds both.
  EXPECT_EQ(a.elemKeys(), (std::vector<std::string>{"x:b", "b", "c2"}));
}

TEST(XMLElement, IndentationMakesNoTextNodesButCDataStays) {
  // Line breaks and indentation between tags make no nodes, so c has index 1, directly after b.
  // The two blanks in CDATA are kept as a node.
  Element a = ParseBody("<a>\n  <b/>\n  <c><![CDATA[  ]]></c>\n</a>");
  EXPECT_EQ(a.text(), "");
  EXPECT_EQ(a.node().first_child().type(), pugi::node_element);
  EXPECT_EQ(a.getIndex(a.elemsOfType("c")[0]), 1u);
  pugi::xml_node cdata = a.elemsOfType("c")[0].node().first_child();
  EXPECT_EQ(cdata.type(), pugi::node_cdata);
  // CDATA counts as text along with its plain neighbours, and the blanks at the outer ends are
  // dropped.
  Element t = ParseBody("<t> one <![CDATA[two]]> three </t>");
  EXPECT_EQ(t.text(), "one two three");
}

TEST(XMLElement, TypedGetters) {
  Element e = ParseBody("<e n='' m='12' r=' 2.5 ' f='yes' t='true' bad='1.5'/>");
  // An empty attribute counts as missing here and gives the default 7, just like an attribute that
  // is not there.
  EXPECT_EQ(e.getInteger("@n", 7), 7);
  EXPECT_EQ(e.getInteger("@m", 7), 12);
  EXPECT_EQ(e.getInteger("@absent", 7), 7);
  // Text that is present but no integer throws; neither the default nor a truncated 1 is returned.
  EXPECT_THROW(e.getInteger("@bad", 7), ValueError);
  EXPECT_DOUBLE_EQ(e.getFloat("@r", 0), 2.5);
  EXPECT_FALSE(e.getBoolean("@g", false));
  EXPECT_TRUE(e.getBoolean("@t", false));
  try {
    // Boolean text such as "yes" is refused with a TypeError, not a ValueError, and the message
    // carries the key and the quoted text.
    e.getBoolean("@f", false);
    FAIL() << "no type error";
  } catch (const TypeError& err) {
    EXPECT_STREQ(err.what(), "GetBoolean @f 'yes'");
  }
}

TEST(XMLElement, AttributeText) {
  Element e = CreateNew("e", {});
  // Floats stay recognizable as floats (2.0, not 2), tuple items are joined by a blank, and
  // microseconds appear as six digits only when they are not zero: 500 gives .000500. The text is
  // stored unescaped, so "a<b" reads back as it was given; escaping belongs to the writer.
  struct Case {
    Value value;
    const char* text;
  } cases[] = {
      {Value(2.0), "2.0"},
      {Value(0.00001), "1e-05"},
      {Value(1e16), "1e+16"},
      {Value(123.25), "123.25"},
      {Value(true), "true"},
      {Value(false), "false"},
      {Value(-42), "-42"},
      {Value::tuple({Value(1), Value(2.5)}), "1 2.5"},
      {Value(DateTime{2020, 5, 1, 10, 0, 7, 0}), "2020-05-01T10:00:07"},
      {Value(DateTime{2020, 5, 1, 10, 0, 7, 500}), "2020-05-01T10:00:07.000500"},
      {Value("a<b"), "a<b"},
  };
  for (const Case& c : cases) {
    e.setAttribute("v", c.value);
    EXPECT_EQ(e.getAttribute("v"), c.text) << c.value.repr();
  }
  try {
    // A dictionary has no attribute form. The message holds its printed form followed by its type
    // name.
    e.setAttribute("v", Value(Dict{{Value("k"), Value(1)}}));
    FAIL();
  } catch (const TypeError& err) {
    EXPECT_STREQ(err.what(), "py2XMLAttribute UnknownType {'k': 1} dict");
  }
  // setAttribute takes plain names: prefixed namespace declarations are refused, and so is the "@"
  // form, which belongs to the key-based set and erase.
  EXPECT_THROW(e.setAttribute("xmlns:p", Value("u")), UsageError);
  EXPECT_THROW(e.setAttribute("@v", Value("u")), UsageError);
}

TEST(XMLElement, AttributeEditsKeepDocumentOrder) {
  Element e = ParseBody("<e b='1' a='2'/>");
  // Overwriting b leaves it in its place; the new name c goes to the end.
  e.setAttribute("b", Value("3"));
  e.setAttribute("c", Value("4"));
  EXPECT_EQ(e.attrKeys(), (std::vector<std::string>{"b", "a", "c"}));
  // Setting an empty Value removes the attribute. Doing it again throws, as removeAttribute does,
  // whereas erase tolerates an absent name.
  e.set("@a", Value());
  EXPECT_FALSE(e.hasAttribute("a"));
  EXPECT_THROW(e.set("@a", Value()), UsageError);
  EXPECT_THROW(e.removeAttribute("a"), UsageError);
  EXPECT_THROW(e.getAttribute("a"), UsageError);
  e.erase("@zz");  // absent: nothing happens
  e.erase("@b");
  EXPECT_EQ(e.attrKeys(), (std::vector<std::string>{"c"}));
}

TEST(XMLElement, DeletingTagKeys) {
  Element e = ParseBody("<e k='1'><x:k/><k/><j/></e>");
  // Deleting by tag removes every child with that local name, so "j:k" takes both x:k and k.
  e.erase("j:k");
  EXPECT_EQ(e.elemKeys(), (std::vector<std::string>{"j"}));
  EXPECT_THROW(e.erase("k"), TypeError);  // only an attribute k is left
  EXPECT_TRUE(e.hasAttribute("k"));
  e.erase("none");
}

TEST(XMLElement, InsertByNodeIndexCountsAllNodeKinds) {
  Element e = ParseBody("<e><!--c--><a/>t</e>");
  // The comment is node 0, so index 1 puts b between it and a. An index past the end, such as 99,
  // appends.
  e.insertElement(1, "b", {{"x", Value(1)}}, Value(5));
  e.insertElement(99, "z");
  e.prependElement("p");
  std::vector<std::string> kinds;
  for (pugi::xml_node n : e.node().children())
    kinds.push_back(n.type() == pugi::node_element ? n.name() : n.value());
  EXPECT_EQ(kinds, (std::vector<std::string>{"p", "c", "b", "a", "t", "z"}));
  Element b = e.elemsOfType("b")[0];
  EXPECT_EQ(b.text(), "5");
  EXPECT_EQ(b.getAttribute("x"), "1");
  Element other = ParseBody("<o><deep q='1'><leaf/></deep></o>");
  // The copy brings its attributes and children from the other document, and index 0 puts it
  // before p.
  Element copy = e.insertCopy(0, other.elems()[0]);
  EXPECT_EQ(copy.getAttribute("q"), "1");
  EXPECT_EQ(copy.elems().size(), 1u);
  EXPECT_EQ(e.elems()[0].type(), "deep");
}

TEST(XMLElement, SetTextPutsTextFirst) {
  Element e = ParseBody("<e>old<!--c--><k/><![CDATA[x]]></e>");
  // All text and CDATA pieces are replaced by one text node at the front; the comment and k keep
  // their order behind it. The missing fourth sibling shows that the CDATA is gone.
  e.setText("new");
  pugi::xml_node n = e.node().first_child();
  EXPECT_EQ(n.type(), pugi::node_pcdata);
  EXPECT_STREQ(n.value(), "new");
  EXPECT_EQ(n.next_sibling().type(), pugi::node_comment);
  EXPECT_EQ(n.next_sibling().next_sibling().type(), pugi::node_element);
  EXPECT_FALSE(n.next_sibling().next_sibling().next_sibling());
  EXPECT_EQ(e.text(), "new");
}

TEST(XMLElement, CommentsAndParent) {
  Element root = ParseBody("<!-- $Id: x $ --><!--  --><r><!-- one --><c/><!--two--></r>");
  // For the root, sibling comments are those at document level. Comment text is trimmed, and one
  // that is blank after trimming is left out.
  EXPECT_EQ(root.getSiblingComments(), (std::vector<std::string>{"$Id: x $"}));
  EXPECT_EQ(root.getComments(), (std::vector<std::string>{"one", "two"}));
  Element c = root.elems()[0];
  // Comments before and after c both count as its siblings.
  EXPECT_EQ(c.getSiblingComments(), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(c.parent()->type(), "r");
  // The document node above the root is not reported as a parent.
  EXPECT_FALSE(root.parent());
  root.removeComments();
  EXPECT_TRUE(root.getComments().empty());
}

TEST(XMLElement, CloneInheritsNamespace) {
  Element root = ParseBody(
      "<r xmlns='file:///Top.xsd' xmlns:fluid='file:///Fluid.xsd' xmlns:ver='file:///V.xsd'>"
      "<fluid:P><T a='1'/></fluid:P><D xmlns='file:///Fluid.xsd'><T/></D></r>");
  // Unprefixed child of a prefixed element: the prefix's namespace becomes the default.
  Element t = root.elemsOfType("P")[0].elems()[0].clone();
  // The fluid prefix is not declared again, since its namespace now stands as the default in place
  // of Top.xsd. The ver declaration is carried over.
  EXPECT_EQ(t.attrsAsDict(),
            (std::vector<std::pair<std::string, std::string>>{
                {"a", "1"}, {"xmlns", "file:///Fluid.xsd"}, {"xmlns:ver", "file:///V.xsd"}}));
  EXPECT_FALSE(t.parent());
  // Inherited default namespace: a declaration with that value is set as "xmlns".
  Element d = root.elemsOfType("D")[0].elems()[0].clone();
  EXPECT_EQ(d.attrsAsDict(), (std::vector<std::pair<std::string, std::string>>{
                                 {"xmlns", "file:///Fluid.xsd"}, {"xmlns:ver", "file:///V.xsd"}}));
  // The copy is a document of its own.
  d.setAttribute("z", Value(1));
  EXPECT_FALSE(root.elemsOfType("D")[0].elems()[0].hasAttribute("z"));
}

TEST(XMLElement, ParseErrors) {
  // A missing declaration is a UsageError, while malformed content, a missing root and a second
  // root are XMLParserErrors.
  EXPECT_THROW(ParseBytes("<a/>"), UsageError);
  EXPECT_THROW(ParseBytes("<?xml version='1.0'?><a><b></a>"), XMLParserError);
  EXPECT_THROW(ParseBytes("<?xml version='1.0'?>"), XMLParserError);
  EXPECT_THROW(ParseBytes("<?xml version='1.0'?><a/><b/>"), XMLParserError);
  EXPECT_THROW(ParseFile("/nonexistent/file.xml"), Error);
  // Builds depth opening tags followed by as many closing ones. A depth of exactly kMaxXMLDepth is
  // still accepted, and far deeper input has to end in the same exception instead of exhausting
  // the stack.
  auto nested = [](int depth) {
    std::string s = "<?xml version='1.0'?>";
    for (int i = 0; i < depth; ++i) s += "<a>";
    for (int i = 0; i < depth; ++i) s += "</a>";
    return s;
  };
  EXPECT_NO_THROW(ParseBytes(nested(kMaxXMLDepth)));
  EXPECT_THROW(ParseBytes(nested(kMaxXMLDepth + 1)), XMLParserError);
  EXPECT_THROW(ParseBytes(nested(200000)), XMLParserError);
}

TEST(XPath, StepTextForms) {
  // A step is a name with an optional index or a set of attribute conditions. In the last row the
  // text after the closing bracket is dropped, so toString gives the step without it.
  struct Case {
    const char* text;
    const char* name;
    int index;  // -1: none, -2: attribute criterion
    XPathNode::AttributeCriterion crit;
    const char* shown;
  } cases[] = {
      {"A", "A", -1, {}, "A"},
      {"@k", "@k", -1, {}, "@k"},
      {"fluid:B[12]", "fluid:B", 12, {}, "fluid:B[12]"},
      {"UIField[@Key=\"x\",@n=\"2\"]",
       "UIField",
       -2,
       {{"Key", "x"}, {"n", "2"}},
       "UIField[@Key=\"x\",@n=\"2\"]"},
      {"B[@k=\"v\"]tail", "B", -2, {{"k", "v"}}, "B[@k=\"v\"]"},
  };
  for (const Case& c : cases) {
    XPathNode n(c.text);
    EXPECT_EQ(n.data(), c.name) << c.text;
    if (c.index >= 0)
      EXPECT_EQ(std::get<size_t>(n.criteria()), static_cast<size_t>(c.index));
    else if (c.index == -2)
      EXPECT_EQ(std::get<XPathNode::AttributeCriterion>(n.criteria()), c.crit);
    else
      EXPECT_TRUE(std::holds_alternative<std::monostate>(n.criteria()));
    EXPECT_EQ(n.toString(), c.shown);
  }
  EXPECT_THROW(XPathNode("-x[1]"), UsageError);
  EXPECT_THROW(XPathNode("x[1"), UsageError);
  // A leading slash, an empty step and a trailing slash are all refused, but an empty string is a
  // valid path with no steps.
  EXPECT_THROW(XPath("/a"), UsageError);
  EXPECT_THROW(XPath("a//b"), UsageError);
  EXPECT_THROW(XPath("a/"), UsageError);
  EXPECT_EQ(XPath("").size(), 0u);
  XPath p("A/B[1]/@k");
  EXPECT_EQ(p.size(), 3u);
  EXPECT_EQ(p.toString(), "A/B[1]/@k");
  // slice takes a half-open range, here steps 1 and 2.
  EXPECT_EQ(p.slice(1, 3).toString(), "B[1]/@k");
}

TEST(XPath, OrderAndEquality) {
  // Indexes compare as numbers: as text, "B[10]" would come before "B[2]". Names are compared
  // first, so A[9] precedes B.
  EXPECT_TRUE(XPathNode("B[2]") < XPathNode("B[10]"));
  EXPECT_TRUE(XPathNode("A[9]") < XPathNode("B"));
  EXPECT_EQ(XPathNode("B[2]"), XPathNode("B", size_t{2}));
  EXPECT_FALSE(XPathNode("B[2]") == XPathNode("B"));
  // Equality between a bare step and an indexed one is simply false, but they have no order and
  // comparing them throws.
  EXPECT_THROW((void)(XPathNode("B") < XPathNode("B[1]")), TypeError);
  EXPECT_TRUE(XPath("A/B[1]") < XPath("A/B[2]"));
  EXPECT_TRUE(XPath("A") < XPath("A/B"));
}

TEST(XPath, GetSetDelete) {
  Element e = ParseBody(
      "<r><A><B k='0'/><B k='1'/><B k='2'/></A>"
      "<UIField Key='x'><UITranslation Translation='t1'/></UIField>"
      "<UIField Key='x'><UITranslation Translation='t2'/></UIField>"
      "<UIField Key='y'><UITranslation Translation='t3'/></UIField></r>");
  // Indexes count from zero, so B[1] is the one with k="1". A missing index or element on the way
  // gives an absent item, not an error.
  EXPECT_EQ(e[XPath("A/B[1]/@k")].asText(), "1");
  EXPECT_TRUE(e[XPath("A/B[3]/@k")].isAbsent());
  EXPECT_TRUE(e[XPath("Q/B/@k")].isAbsent());
  EXPECT_TRUE(e[XPath("A/B")].isList());
  EXPECT_EQ(e[XPath("UIField[@Key=\"y\"]/UITranslation/@Translation")].asText(), "t3");
  EXPECT_TRUE(e[XPath("UIField[@Key=\"z\"]/UITranslation")].isAbsent());
  // Two fields have Key "x", so the first step gives a list and the next step cannot go on from
  // it. Key "y" above has one match and works.
  EXPECT_THROW(e[XPath("UIField[@Key=\"x\"]/UITranslation/@Translation")], TypeError);
  EXPECT_THROW(e[XPath("A/B/@k")], TypeError);  // a step after a list of matches
  // An attribute step has to be the last one.
  EXPECT_THROW(e[XPath("A/B[0]/@k/x")], UsageError);

  Element fresh = CreateNew("r", {});
  // Missing elements on the way are created, and the attribute condition is written onto the new
  // B. The next set with the same path therefore finds that B and changes x to 2.
  fresh.set(XPath("A/B[@k=\"v\"]/@x"), Value(1));
  EXPECT_EQ(fresh.asXML(),
            std::string(kDecl) + "<r>\r\n\t<A>\r\n\t\t<B k=\"v\" x=\"1\"/>\r\n\t</A>\r\n</r>\r\n");
  fresh.set(XPath("A/B[@k=\"v\"]/@x"), Value(2));
  // Index 0 may create the first C. Index 1 below throws, because no D exists yet to come before
  // it.
  fresh.set(XPath("A/C[0]/@y"), Value("z"));
  EXPECT_EQ(fresh[XPath("A/B/@x")].asText(), "2");
  EXPECT_EQ(fresh[XPath("A/C/@y")].asText(), "z");
  EXPECT_THROW(fresh.set(XPath("A/D[1]/@y"), Value("z")), UsageError);

  e.erase(XPath("UIField[@Key=\"y\"]"));
  EXPECT_EQ(e.elemsOfType("UIField").size(), 2u);
  e.erase(XPath("UIField[@Key=\"none\"]"));
  // A condition that matches two elements is refused, while the bare name A/B further down removes
  // all its matches. An index in the last step is refused as well.
  EXPECT_THROW(e.erase(XPath("UIField[@Key=\"x\"]")), TypeError);
  EXPECT_THROW(e.erase(XPath("A/B[0]")), UsageError);
  EXPECT_THROW(e.erase(XPath("A/B/@k")), TypeError);  // a step below a list of matches
  e.erase(XPath("Q/B"));                              // absent on the way: silently nothing
  e.erase(XPath("A/B"));
  EXPECT_TRUE(e[XPath("A/B")].isAbsent());
}

TEST(XPath, CurrentPath) {
  Element r = ParseBody("<r><A><B/><B k='k2'><C/></B></A></r>");
  Element c = r[XPath("A/B[1]/C")].asElement();
  // An index is written only where siblings share the name: B is the second of two, while A and C
  // stand alone.
  EXPECT_EQ(c.curXPath().toString(), "A/B[1]/C");
  EXPECT_EQ(r.curXPath().size(), 0u);
  // With k given as key attribute for B, the step is written by its value instead of its position.
  XPathIndexer idx{{"B", {"k"}}};
  EXPECT_EQ(c.curXPath(idx).toString(), "A/B[@k=\"k2\"]/C");
  auto flat = r.elems()[0].flatten(3, idx);
  ASSERT_EQ(flat.size(), 0u);  // the only attribute is a key attribute
  // Without key attributes k is listed, and its path runs from the document root, not from the
  // element that was flattened.
  auto flat2 = r[XPath("A/B[1]")].asElement().flatten(1);
  ASSERT_EQ(flat2.size(), 1u);
  EXPECT_EQ(flat2[0].first.toString(), "A/B[1]/@k");
}

TEST(XMLDates, Forms) {
  // Tests run with TZ=UTC.
  EXPECT_EQ(XMLDate(86400 * 366), "1971-01-02");
  // 1970 has 365 days, so 366 full days after its start is 2 January 1971; 3661 seconds is one
  // hour, one minute and one second.
  EXPECT_EQ(XMLDateTime(3661), "1970-01-01T01:01:01");
  // The 7 microseconds are dropped here, unlike in attribute text.
  EXPECT_EQ(DateTime2XML(Value(DateTime{2001, 2, 3, 4, 5, 6, 7})), "2001-02-03T04:05:06");
  EXPECT_EQ(XMLDateTime2Py("2001-02-03T04:05:06"), Value(DateTime{2001, 2, 3, 4, 5, 6, 0}));
  // A blank instead of the T, a day the month does not have and a trailing zone letter are each
  // refused.
  EXPECT_THROW(XMLDateTime2Py("2001-02-03 04:05:06"), ValueError);
  EXPECT_THROW(XMLDateTime2Py("2001-02-30T04:05:06"), ValueError);
  EXPECT_THROW(XMLDateTime2Py("2001-02-03T04:05:06Z"), ValueError);
}

TEST(XMLElement, SaveAsWritesTheDocument) {
  std::string path = std::string(ZYN_TEST_OUTPUT_DIR) + "/saveas.xml";
  // A namespace entry without a prefix becomes the default declaration, written as xmlns after b.
  Element r = CreateNew("r", {{std::nullopt, "file:///A.xsd"}}, {{"b", Value(1)}});
  r.elems();
  r.saveAs(path);
  // Binary mode keeps the CR LF pairs unchanged, so the exact bytes can be compared on any
  // platform.
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  EXPECT_EQ(s.str(), std::string(kDecl) + "<r b=\"1\" xmlns=\"file:///A.xsd\"/>\r\n");
  EXPECT_THROW(r.saveAs("/nonexistent/dir/x.xml"), Error);
  Element back = ParseFile(path);
  EXPECT_EQ(back.getAttribute("xmlns"), "file:///A.xsd");
}

}  // namespace
}  // namespace zyn
