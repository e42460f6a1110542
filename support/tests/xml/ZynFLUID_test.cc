/*
 * Checks how typed parameter values are read from, written to and ordered in XML. The dict and
 * list views work directly on the element they are given, so a change through a view shows up in
 * the element, and the tests look at both sides. Reads turn a value element into a FluidValue,
 * which can hold a scalar, a view or a helper object; createFLUIDValue goes the other way.
 * Building a dict view is not a pure read: it can reorder or drop tuples, and its report on
 * repeated names goes to the shared standard output.
 */
#include "support/xml/ZynFLUID.h"

#include <gtest/gtest.h>

#include "support/core/Logger.h"
#include "support/xml/ZynXML.h"
#include "support/tests/xml/xml_test_text.h"

namespace zyn {
namespace {

using xmltest::kDecl;
using xmltest::Parse;

std::string Tuple(const std::string& name, const std::string& value) {
  return "<ParamTuple ParamName='" + name + "'><ParamValue_String value='" + value +
         "'/></ParamTuple>";
}

// Reads the element itself and not a view, so it shows the real document order and any repeated
// names. A tuple without a name appears as a question mark.
std::vector<std::string> XMLNames(const Element& list) {
  std::vector<std::string> out;
  for (const Element& t : list.elems())
    out.push_back(t.getAttribute_None("ParamName").value_or("?"));
  return out;
}

Value Plain(const FluidValue& v) { return v.plain(); }

TEST(FluidDict, SortsOnConstructionUnlessMarked) {
  Element l = Parse("<ParamTupleList>" + Tuple("b", "1") + Tuple("a", "2") + Tuple("B", "3") +
                    "</ParamTupleList>");
  // Merely building the view moves the tuples of an unmarked list. The order is by character code,
  // with capitals first, so b, a, B becomes B, a, b.
  xmlParamTupleListDict d(l);
  EXPECT_EQ(XMLNames(l), (std::vector<std::string>{"B", "a", "b"}));
  EXPECT_EQ(d.keys(), (std::vector<std::string>{"b", "a", "B"}));  // order first found
  EXPECT_EQ(Plain(d["a"]), Value("2"));

  // The XMLPART comment keeps the constructor from sorting this list. The fluid prefix on the
  // list's tag is accepted as well.
  Element m = Parse("<fluid:ParamTupleList><!-- XMLPART keep -->" + Tuple("b", "1") +
                    Tuple("a", "2") + Tuple("B", "3") + "</fluid:ParamTupleList>");
  xmlParamTupleListDict part(m);
  EXPECT_EQ(XMLNames(m), (std::vector<std::string>{"b", "a", "B"}));
  // Adding a new name sorts the marked list after all, and not just the new tuple: b, a, B becomes
  // Ab, B, a, b.
  part.set("Ab", FluidValue("new"));
  EXPECT_EQ(XMLNames(m), (std::vector<std::string>{"Ab", "B", "a", "b"}));
  EXPECT_EQ(m.node().first_child().type(), pugi::node_comment);  // comments stay in place
  EXPECT_EQ(part.keys(), (std::vector<std::string>{"b", "a", "B", "Ab"}));
}

TEST(FluidDict, DuplicatesKeepTheLast) {
  Element l = Parse("<ParamTupleList>" + Tuple("a", "first") + Tuple("b", "x") +
                    Tuple("a", "last") + "</ParamTupleList>");
  // The report is written while the view is being built, so the redirection has to surround the
  // constructor.
  auto out = std::make_shared<MemoryTextStream>();
  SetStdOut(out);
  xmlParamTupleListDict d(l);
  SetStdOut(nullptr);
  // The first line lists the names as found, the second the repeated name with its number of
  // occurrences.
  EXPECT_EQ(out->text(),
            "['a', 'b', 'a']\n"
            "ZynFLUID.sort DuplicateKeys!!! Removing first occurance(s) 'a': 2\n");
  EXPECT_EQ(XMLNames(l), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Plain(d["a"]), Value("last"));
  EXPECT_EQ(d.size(), 2u);
  // Already in order: nothing moves, the repeated name stays.
  Element k = Parse("<ParamTupleList>" + Tuple("a", "1") + Tuple("a", "2") + Tuple("b", "3") +
                    "</ParamTupleList>");
  xmlParamTupleListDict e(k);
  EXPECT_EQ(XMLNames(k), (std::vector<std::string>{"a", "a", "b"}));
  // Both tuples named a are still there, and the lookup takes the later one, as it does after
  // duplicates were removed.
  EXPECT_EQ(Plain(e["a"]), Value("2"));
}

TEST(FluidDict, ReadsEmptyTuplesAndMisses) {
  Element l = Parse(
      "<ParamTupleList><ParamTuple ParamName='e'/>"
      "<ParamTuple ParamName='two'><ParamValue_String value='1'/><ParamValue_String/></ParamTuple>"
      "<ParamTuple ParamName='x'><ParamValue_Integer value='4'/></ParamTuple></ParamTupleList>");
  xmlParamTupleListDict d(l);
  // An empty tuple reads differently by route: indexing gives the text N/A, while asPy below gives
  // an empty Value.
  EXPECT_EQ(Plain(d["e"]), Value("N/A"));
  EXPECT_EQ(d.typeOf("e"), "N/A");
  EXPECT_EQ(d.typeOf("x"), "ParamValue_Integer");
  EXPECT_THROW(d["missing"], KeyError);
  // Two values under one name are an error for indexing and for erase, but asPy takes the first,
  // here 1.
  EXPECT_THROW(d["two"], FluidStructureError);
  EXPECT_EQ(Plain(d.get("missing", FluidValue(7))), Value(7));
  EXPECT_TRUE(d.contains("x"));
  Dict expected;
  expected.set(Value("e"), Value());
  expected.set(Value("two"), Value("1"));
  expected.set(Value("x"), Value(4));
  EXPECT_EQ(d.asPy(), Value(expected));
  EXPECT_THROW(d.erase("two"), FluidStructureError);
  d.erase("x");
  EXPECT_FALSE(d.contains("x"));
  EXPECT_EQ(XMLNames(l), (std::vector<std::string>{"e", "two"}));
  EXPECT_THROW(d.erase("x"), KeyError);
}

TEST(FluidDict, WritingChangesKindOnlyWhereItMust) {
  Element l = Parse(
      "<ParamTupleList>"
      "<ParamTuple ParamName='s'><ParamValue_String value='a'/></ParamTuple>"
      "<ParamTuple ParamName='i'><ParamValue_Integer value='1'/></ParamTuple>"
      "<ParamTuple ParamName='f'><ParamValue_Boolean value='false'/></ParamTuple>"
      "<ParamTuple ParamName='d'><ParamValue_DateTime value=''/></ParamTuple>"
      "<ParamTuple ParamName='l'><ParamValueList><ParamValue_Integer "
      "value='1'/></ParamValueList></ParamTuple>"
      "<ParamTuple ParamName='t'><ParamValue_String value='x'/></ParamTuple>"
      "</ParamTupleList>");
  xmlParamTupleListDict d(l);
  // A number set over a string changes the element's kind to Integer. The next two keep theirs:
  // the text 5 fits an Integer, and 1 is written to the Boolean as true.
  d.set("s", FluidValue(5));
  d.set("i", FluidValue("5"));
  d.set("f", FluidValue(1));
  d.set("d", FluidValue(FluidDateTime{DateTime{2020, 5, 1, 10, 0, 0, 0}, TZ{-90}}));
  d.set("l", FluidValue(Value(List{Value(2), Value("z")})));
  d.set("t", FluidValue(PV_Token{"tok"}));
  EXPECT_EQ(AsXML(l), kDecl +
                          "<ParamTupleList>\r\n"
                          "\t<ParamTuple ParamName=\"d\">\r\n"
                          "\t\t<ParamValue_DateTime value=\"2020-05-01T10:00:00-01:30\"/>\r\n"
                          "\t</ParamTuple>\r\n"
                          "\t<ParamTuple ParamName=\"f\">\r\n"
                          "\t\t<ParamValue_Boolean value=\"true\"/>\r\n"
                          "\t</ParamTuple>\r\n"
                          "\t<ParamTuple ParamName=\"i\">\r\n"
                          "\t\t<ParamValue_Integer value=\"5\"/>\r\n"
                          "\t</ParamTuple>\r\n"
                          "\t<ParamTuple ParamName=\"l\">\r\n"
                          "\t\t<ParamValueList>\r\n"
                          "\t\t\t<ParamValue_Integer value=\"2\"/>\r\n"
                          "\t\t\t<ParamValue_String value=\"z\"/>\r\n"
                          "\t\t</ParamValueList>\r\n"
                          "\t</ParamTuple>\r\n"
                          "\t<ParamTuple ParamName=\"s\">\r\n"
                          "\t\t<ParamValue_Integer value=\"5\"/>\r\n"
                          "\t</ParamTuple>\r\n"
                          "\t<ParamTuple ParamName=\"t\">\r\n"
                          "\t\t<ParamValue_Token value=\"tok\"/>\r\n"
                          "\t</ParamTuple>\r\n"
                          "</ParamTupleList>\r\n");
  EXPECT_THROW(d.set("s", FluidValue()), UsageError);
  EXPECT_THROW(d.set("s", FluidValue(Value(Dict{{Value("k"), Value(1)}}))), TypeError);
}

TEST(FluidDict, NewNamesGoToTheirSortedPlace) {
  Element l = Parse("<ParamTupleList>" + Tuple("b", "1") + Tuple("d", "2") +
                    "<!--tail--></ParamTupleList>");
  xmlParamTupleListDict d(l);
  // The names come in as e, a, c but are added as a, c, e, as the order of keys below shows. The
  // tuple e belongs after d yet goes in before the trailing comment, which stays the last child.
  d.update({{"e", FluidValue(1.5)}, {"a", FluidValue(true)}, {"c", FluidValue("x")}});
  EXPECT_EQ(XMLNames(l), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  EXPECT_EQ(l.node().last_child().type(), pugi::node_comment);
  EXPECT_EQ(d.keys(), (std::vector<std::string>{"b", "d", "a", "c", "e"}));
  EXPECT_EQ(Plain(d["e"]), Value(1.5));
  EXPECT_EQ(Plain(d["a"]), Value(true));
  d.clear();
  EXPECT_EQ(d.size(), 0u);
  EXPECT_TRUE(XMLNames(l).empty());
  Element empty = Parse("<ParamTupleList/>");
  xmlParamTupleListDict e(empty);
  e.update(Dict{{Value("z"), Value(1)}, {Value("y"), Value(2)}});
  EXPECT_EQ(XMLNames(empty), (std::vector<std::string>{"y", "z"}));
}

TEST(FluidValues, ScalarReads) {
  // Fractions are cut toward zero in an Integer, so 3.7 gives 3 and -3.7 gives -3. Text with %% is
  // a placeholder and comes back as text instead of failing. Empty dates give an empty Value. A
  // Binary holds its byte count before the base64 text, 3 for abc. A time is returned as text,
  // ending in 100 when no zone is given.
  struct Case {
    const char* xml;
    Value expected;
  } cases[] = {
      {"<ParamValue_Integer value='3.7'/>", Value(3)},
      {"<ParamValue_Integer value='-3.7'/>", Value(-3)},
      {"<ParamValue_Integer value=' 42 '/>", Value(42)},
      {"<ParamValue_Integer value='%%Copies%%'/>", Value("%%Copies%%")},
      {"<ParamValue_Real value='2.5'/>", Value(2.5)},
      {"<ParamValue_Real value='%%R'/>", Value("%%R")},
      {"<ParamValue_Boolean value='true'/>", Value(true)},
      {"<ParamValue_Boolean value='false'/>", Value(false)},
      {"<ParamValue_String/>", Value("")},
      {"<ParamValue_AnsiString value='a'/>", Value("a")},
      {"<ParamValue_Token value='t'/>", Value("t")},
      {"<ParamValue_DateTime value=''/>", Value()},
      {"<ParamValue_DateTime/>", Value()},
      {"<ParamValue_Date value=''/>", Value()},
      {"<ParamValue_Binary value='3 YWJj'/>", Value(Bytes("abc"))},
      {"<ParamValue_Binary/>", Value(Bytes(""))},
      {"<ParamValue_XYPair value='1 2.5'/>", Value(List{Value(1.0), Value(2.5)})},
      {"<ParamValue_Time value='10:20:30'/>", Value("time 10:20:30 100")},
  };
  for (const Case& c : cases) EXPECT_EQ(ParamValuePy(Parse(c.xml)), c.expected) << c.xml;
}

TEST(FluidValues, ReadErrors) {
  // A format error means a known kind whose text does not fit; a kind error means the element's
  // kind cannot be read. The fluid prefix, accepted on lists, makes a String unknown. An empty
  // Date reads as an empty Value, but this one with text is a kind error.
  struct Case {
    const char* xml;
    bool kind;  // kind error, else format error
  } cases[] = {
      {"<ParamValue_Boolean value='yes'/>", false},
      {"<ParamValue_Integer/>", false},
      {"<ParamValue_Integer value='x'/>", false},
      {"<ParamValue_Real value='1,5'/>", false},
      {"<ParamValue_Time value='10:20'/>", false},
      {"<ParamValue_DateTime value='2020'/>", false},
      {"<ParamValue_URI value='u'/>", true},
      {"<fluid:ParamValue_String value='u'/>", true},
      {"<ParamValue_Date value='2020-01-01'/>", true},
  };
  for (const Case& c : cases) {
    if (c.kind)
      EXPECT_THROW(ParamValue(Parse(c.xml)), FluidKindError) << c.xml;
    else
      EXPECT_THROW(ParamValue(Parse(c.xml)), FluidFormatError) << c.xml;
  }
}

TEST(FluidValues, DateAndTimeTexts) {
  // Zones are offsets in minutes, with the sign applied to hours and minutes together: -0530 is
  // -(5 * 60 + 30) = -330.
  struct Case {
    const char* text;
    DateTime value;
    std::optional<int> zone;
  } cases[] = {
      {"2020-05-01T10:00:00+02:00", {2020, 5, 1, 10, 0, 0, 0}, 120},
      {"2020-05-01T10:00:00-0530", {2020, 5, 1, 10, 0, 0, 0}, -330},
      {"2020-05-01T10:00:00", {2020, 5, 1, 10, 0, 0, 0}, std::nullopt},
      // What follows the seconds and does not fit is ignored, a zone after it too.
      {"2020-05-01T10:00:00.5+02:00", {2020, 5, 1, 10, 0, 0, 0}, std::nullopt},
      {"2020-05-01T10:00:00Z", {2020, 5, 1, 10, 0, 0, 0}, std::nullopt},
      {"2020-5-1T9:8:7", {2020, 5, 1, 9, 8, 7, 0}, std::nullopt},
  };
  for (const Case& c : cases) {
    FluidDateTime t = ParseFluidDateTime(c.text);
    EXPECT_EQ(t.value, c.value) << c.text;
    EXPECT_EQ(t.zone ? std::optional<int>(t.zone->offsetMinutes) : std::nullopt, c.zone) << c.text;
  }
  // A date-time zone needs its minutes, so +02 alone fails here, whereas the time parser below
  // accepts it.
  EXPECT_THROW(ParseFluidDateTime("2020-05-01T10:00:00+02"), FluidFormatError);
  EXPECT_THROW(ParseFluidDateTime("2020-13-01T10:00:00"), FluidFormatError);
  EXPECT_THROW(ParseFluidDateTime("2020-05-01 10:00:00"), FluidFormatError);
  EXPECT_EQ((FluidDateTime{{2020, 5, 1, 10, 0, 0, 0}, TZ{120}}.isoformat()),
            "2020-05-01T10:00:00+02:00");
  EXPECT_EQ((FluidDateTime{{2020, 5, 1, 10, 0, 0, 250}, std::nullopt}.isoformat()),
            "2020-05-01T10:00:00.000250");
  EXPECT_EQ(TZ{120}.repr(), "ZynFLUID.TZ(120.0)");
  // A negative offset is shown as what remains of a day in minutes: 1440 - 330 = 1110.
  EXPECT_EQ(TZ{-330}.repr(), "ZynFLUID.TZ(1110.0)");

  // The result is text, not a time value. Leading zeros are dropped, so 09:05:00 becomes 9:5:0,
  // and +02 gives the same as +02:00.
  struct TimeCase {
    const char* text;
    const char* out;
  } times[] = {{"10:20:30", "time 10:20:30 100"},
               {"10:20:30+02:00", "time 10:20:30 120"},
               {"09:05:00-05:30", "time 9:5:0 -1530"},
               {"10:20:30+02", "time 10:20:30 120"}};
  for (const TimeCase& c : times) EXPECT_EQ(ParseFluidTime(c.text), c.out) << c.text;
  EXPECT_THROW(ParseFluidTime("10-20-30"), FluidFormatError);
}

TEST(FluidValues, CreateEveryKind) {
  Element r = CreateNew("r", {});
  Dict dict;
  dict.set(Value("b"), Value(1));
  dict.set(Value("a"), Value("x"));
  dict.set(Value("c"), Value());  // absent: skipped
  // Dict entries are written in name order, a before b, and the empty one is left out. On its own
  // such a value throws, as the last check shows.
  createFLUIDValue(r, FluidValue(Value(dict)));
  createFLUIDValue(r, FluidValue(2.0));
  createFLUIDValue(r, FluidValue(false));
  // Bytes are written as a plain String; PV_Binary has to be used to get a Binary element with
  // count and base64.
  createFLUIDValue(r, FluidValue(Value(Bytes("raw"))));
  createFLUIDValue(r, FluidValue(PV_Binary("abc")));
  // This type marks the list as Sorted but writes the items in the order given. The tuple after it
  // gets no mark.
  createFLUIDValue(r, FluidValue(PV_SortedPVList{{FluidValue(PV_Token{"x"}), FluidValue(3)}}));
  createFLUIDValue(r, FluidValue(Value::tuple({Value(1e-05)})));
  // Position 0 puts the new element ahead of those already present, so it is first in the expected
  // text though created last.
  createFLUIDValue(r, FluidValue(Value(DateTime{2001, 2, 3, 4, 5, 6, 0})), 0);
  EXPECT_EQ(r.asXML(), kDecl +
                           "<r>\r\n"
                           "\t<ParamValue_DateTime value=\"2001-02-03T04:05:06\"/>\r\n"
                           "\t<ParamTupleList>\r\n"
                           "\t\t<ParamTuple ParamName=\"a\">\r\n"
                           "\t\t\t<ParamValue_String value=\"x\"/>\r\n"
                           "\t\t</ParamTuple>\r\n"
                           "\t\t<ParamTuple ParamName=\"b\">\r\n"
                           "\t\t\t<ParamValue_Integer value=\"1\"/>\r\n"
                           "\t\t</ParamTuple>\r\n"
                           "\t</ParamTupleList>\r\n"
                           "\t<ParamValue_Real value=\"2.0\"/>\r\n"
                           "\t<ParamValue_Boolean value=\"false\"/>\r\n"
                           "\t<ParamValue_String value=\"raw\"/>\r\n"
                           "\t<ParamValue_Binary value=\"3 YWJj\"/>\r\n"
                           "\t<ParamValueList Sorted=\"true\">\r\n"
                           "\t\t<ParamValue_Token value=\"x\"/>\r\n"
                           "\t\t<ParamValue_Integer value=\"3\"/>\r\n"
                           "\t</ParamValueList>\r\n"
                           "\t<ParamValueList>\r\n"
                           "\t\t<ParamValue_Real value=\"1e-05\"/>\r\n"
                           "\t</ParamValueList>\r\n"
                           "</r>\r\n");
  EXPECT_THROW(createFLUIDValue(r, FluidValue()), TypeError);
}

TEST(FluidValues, ViewsAreCopiedOrRebuilt) {
  Element src = Parse(
      "<r><ParamTupleList>" + Tuple("k", "v") +
      "</ParamTupleList><ParamValueList><ParamValue_Integer value='1'/></ParamValueList></r>");
  Element dst = CreateNew("d", {});
  createFLUIDValue(dst, FluidValue(xmlParamTupleListDict(src.elems()[0])));
  createFLUIDValue(dst, FluidValue(xmlParamValueListArray(src.elems()[1])));
  EXPECT_EQ(dst.asXML(), kDecl +
                             "<d>\r\n"
                             "\t<ParamTupleList>\r\n"
                             "\t\t<ParamTuple ParamName=\"k\">\r\n"
                             "\t\t\t<ParamValue_String value=\"v\"/>\r\n"
                             "\t\t</ParamTuple>\r\n"
                             "\t</ParamTupleList>\r\n"
                             "\t<ParamValueList>\r\n"
                             "\t\t<ParamValue_Integer value=\"1\"/>\r\n"
                             "\t</ParamValueList>\r\n"
                             "</d>\r\n");
}

TEST(FluidList, EditsAndEquality) {
  Element l = Parse("<ParamValueList><ParamValue_Integer value='1'/></ParamValueList>");
  xmlParamValueListArray a(l);
  a.append(FluidValue("two"));
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(Plain(a[1]), Value("two"));
  a.insert(0, FluidValue(0));
  EXPECT_EQ(a.asPy(), Value(List{Value(0), Value(1), Value("two")}));
  EXPECT_EQ(a.typeOf(2), "ParamValue_String");
  // Equality compares contents and accepts a plain list. A scalar or an empty value compares
  // unequal instead of throwing.
  EXPECT_TRUE(a == FluidValue(Value(List{Value(0), Value(1), Value("two")})));
  EXPECT_FALSE(a == FluidValue(Value(List{Value(0)})));
  EXPECT_FALSE(a == FluidValue());
  EXPECT_FALSE(a == FluidValue(3));
  // remove takes an element, not an index. After the insert at 0, elems()[1] is the Integer 1; l
  // sees the view's edits because both work on the same node.
  a.remove(l.elems()[1]);
  EXPECT_EQ(a.asPy(), Value(List{Value(0), Value("two")}));
  EXPECT_THROW(a[5], IndexError);
  EXPECT_EQ(a.repr(), "<xmlParamValueListArray [0, 'two']>");
}

TEST(FluidViews, ArgumentsAreChecked) {
  Element other = Parse("<ParamTuple/>");
  EXPECT_THROW(xmlParamTupleListDict{other}, ValueError);
  EXPECT_THROW(xmlParamValueListArray{other}, ValueError);
  Element l = Parse("<ParamTupleList/>");
  // A parent must come with a wrap function; the wrap test below passes the two together.
  EXPECT_THROW(xmlParamTupleListDict(l, std::any(1)), ValueError);
}

struct Tag : FluidWrapped {
  explicit Tag(std::string w) : what(std::move(w)) {}
  std::string what;
};

TEST(FluidViews, WrapFunctionSeesScalarsAndViews) {
  Element l = Parse(
      "<ParamTupleList>"
      "<ParamTuple ParamName='b'><ParamValue_Boolean value='%%B'/></ParamTuple>"
      "<ParamTuple ParamName='i'><ParamValue_Integer value='%%I'/></ParamTuple>"
      "<ParamTuple ParamName='n'><ParamTupleList>" +
      Tuple("s", "v") +
      "</ParamTupleList></ParamTuple>"
      "<ParamTuple ParamName='s'><ParamValue_String value='x'/></ParamTuple>"
      "</ParamTupleList>");
  std::vector<std::string> seen;
  // Records a call as the value's repr and the parent. any_cast throws if the parent is not an
  // int, and seen is captured by reference, so it must outlive the views that call this function.
  WrapFunction wrap = [&](const FluidValue& v, const std::any& parent) {
    seen.push_back(v.repr() + "@" + std::to_string(std::any_cast<int>(parent)));
    return std::make_shared<Tag>(v.repr());
  };
  xmlParamTupleListDict d(l, std::any(7), wrap);
  EXPECT_TRUE(d["s"].get<std::shared_ptr<FluidWrapped>>());
  EXPECT_TRUE(d["b"].get<std::shared_ptr<FluidWrapped>>());
  EXPECT_EQ(Plain(d["i"]), Value("%%I"));  // integer placeholders stay unwrapped
  FluidValue nested = d["n"];
  ASSERT_TRUE(nested.get<std::shared_ptr<FluidWrapped>>());
  // Three entries for four reads: the integer placeholder made no call. The nested list was handed
  // over once as a view, and printing it did not wrap its inner s.
  EXPECT_EQ(seen,
            (std::vector<std::string>{"'x'@7", "'%%B'@7", "<xmlParamTupleListDict {'s': 'v'}>@7"}));
  // Plain reads skip the wrap for views but not for scalars.
  seen.clear();
  // Building the view left the tuples in the order b, i, n, s, so index 2 is n and its first child
  // is the nested list. The final true asks for a plain read.
  FluidValue p = ParamValue(l.elems()[2].elems()[0], std::any(1), wrap, true);
  EXPECT_EQ(Plain(p), Value(Dict{{Value("s"), Value("v")}}));
  EXPECT_TRUE(seen.empty());
}

TEST(FluidHelpers, BinaryAndConstraint) {
  Element l = Parse(
      "<ParamTupleList><ParamTuple ParamName='bin'><ParamValue_Binary value='2 AP8='/></ParamTuple>"
      "<ParamTuple ParamName='vc'><ValidationConstraint ParamName='p'>"
      "<ParamValueList><ParamValue_Integer value='1'/></ParamValueList>"
      "</ValidationConstraint></ParamTuple></ParamTupleList>");
  xmlParamTupleListDict d(l);
  // Both kinds come back as helper objects. get returns a pointer that is null when the value
  // holds another type, hence the ASSERT checks before use.
  FluidValue bin = d["bin"], vc = d["vc"];
  const xmlBinary* b = bin.get<xmlBinary>();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->key(), "bin");
  // The length is passed because the data starts with a zero byte, at which a plain C string would
  // end.
  EXPECT_EQ(b->data(), std::string("\0\xff", 2));
  const xmlValidationConstraint* c = vc.get<xmlValidationConstraint>();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->plain(), "ValidationConstraint (p [1])");
  EXPECT_EQ(d.asPy().asDict().at(Value("vc")), Value("ValidationConstraint (p [1])"));
  EXPECT_THROW(xmlValidationConstraint(Parse("<ValidationConstraint/>")), ValueError);
}

TEST(FluidOrder, SortsEveryListDeepestFirst) {
  Element r = Parse(
      "<r><ParamTupleList>"
      "<ParamTuple ParamName='z'><fluid:ParamTupleList>" +
      Tuple("y", "1") + Tuple("x", "2") + "</fluid:ParamTupleList></ParamTuple>" + Tuple("a", "3") +
      "</ParamTupleList><ParamTupleList><!--XMLPART-->" + Tuple("q", "1") + Tuple("p", "2") +
      "</ParamTupleList></r>");
  OrderParamTupleList(r);
  EXPECT_EQ(XMLNames(r.elems()[0]), (std::vector<std::string>{"a", "z"}));
  // Sorting has moved z from index 0 to 1, and its prefixed inner list is sorted as well.
  EXPECT_EQ(XMLNames(r.elems()[0].elems()[1].elems()[0]), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(XMLNames(r.elems()[1]), (std::vector<std::string>{"q", "p"}));
}

}  // namespace
}  // namespace zyn
