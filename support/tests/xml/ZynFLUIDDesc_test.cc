/*
 * Checks the views that read and edit FLUID descriptions: dependency rules, user interface levels,
 * validation constraints, option translations, lookup lists and the description that joins several
 * of them. A view is built on an Element and changes that same tree, so the tests edit through the
 * view and then inspect the root they kept. Trees are compared through short strings, either the
 * direct children or the whole nested shape. Log text is collected in memory streams, through a
 * logger or by redirecting standard output for one block.
 */
#include "support/xml/ZynFLUIDDesc.h"
#include "support/tests/xml/xml_test_text.h"

#include <gtest/gtest.h>

using namespace zyn;

namespace {

using xmltest::Doc;

// xmlFluidDependency accepts only this root element, so every rule set is wrapped in it.
Element Description(const std::string& body) {
  return Doc("<FLUIDDependencyDescription>" + body + "</FLUIDDependencyDescription>");
}

// Gives one "tag:ParamName" string per direct child, such as "Dependency:A". A child without the
// attribute gets an empty part after the colon instead of causing an exception.
std::vector<std::string> Tags(const Element& e) {
  std::vector<std::string> t;
  for (const auto& c : e.elems()) t.push_back(c.type() + ":" + c.getAttribute_None("ParamName").value_or(""));
  return t;
}

// Compact form of a subtree: tag{attr=value,...}[child child ...], attributes in document
// order, so expected trees can be written out by hand.
std::string Shape(const Element& e) {
  // Works down recursively, so a tuple holding a boolean reads
  // ParamTuple{ParamName=Enabled}[ParamValue_Boolean{value=true}]. Braces and brackets are left
  // out when there is nothing to put in them, and text content is not shown.
  std::string s = e.type();
  auto attrs = e.attrsAsDict();
  if (!attrs.empty()) {
    s += "{";
    for (size_t i = 0; i < attrs.size(); ++i)
      s += (i ? "," : "") + attrs[i].first + "=" + attrs[i].second;
    s += "}";
  }
  auto kids = e.elems();
  if (!kids.empty()) {
    s += "[";
    for (size_t i = 0; i < kids.size(); ++i) s += (i ? " " : "") + Shape(kids[i]);
    s += "]";
  }
  return s;
}

// Redirects standard output for as long as the object lives. The stream is created before the
// constructor body hands it over, and the destructor ends the redirection even when a failed
// assertion leaves the block early. Keep its scope small so that other output is not caught.
struct Captured {
  std::shared_ptr<MemoryTextStream> out = std::make_shared<MemoryTextStream>();
  Captured() { SetStdOut(out); }
  ~Captured() { SetStdOut(nullptr); }
};

TEST(FluidDependency, MergesSameParameterRulesWithoutTokens) {
  Element root = Description(
      "<Dependency ParamName=\"A\"><DependencyEntry PropertyName=\"Value\"/></Dependency>"
      "<Dependency ParamName=\"A\"><DependencyEntry PropertyName=\"Editable\"/></Dependency>"
      "<Dependency ParamName=\"A\"><ParamValue_Token Value=\"t\"/><DependencyEntry PropertyName=\"X\"/></Dependency>"
      "<Dependency ParamName=\"B\"/>");
  // Constructing the view already changes the document: the second plain rule for A is merged into
  // the first, while the rule with a token stays separate. Four rules become three.
  xmlFluidDependency dep(root);
  EXPECT_EQ(Tags(root), (std::vector<std::string>{"Dependency:A", "Dependency:A", "Dependency:B"}));
  // With false as second argument an unknown name throws; without it, get adds an empty rule of
  // that name.
  Element a = dep.get("A", false);
  ASSERT_EQ(a.elems().size(), 2u);
  EXPECT_EQ(a.elems()[1].getAttribute("PropertyName"), "Editable");
  EXPECT_THROW(dep.get("C", false), KeyError);
  EXPECT_EQ(dep.get("C").getAttribute("ParamName"), "C");
  EXPECT_THROW(xmlFluidDependency(Doc("<Other/>")), ValueError);
}

TEST(FluidDependency, RemoveKeepsNamedTriggersAndDropsEmptyRules) {
  Element root = Description(
      "<Dependency ParamName=\"A\">"
      "<DependencyEntry PropertyName=\"Editable\">"
      "<DependencyTrigger ParamName=\"X\"/><DependencyTrigger ParamName=\"Y\"/></DependencyEntry>"
      "<DependencyEntry PropertyName=\"Editable\"><DependencyTrigger ParamName=\"Z\"/></DependencyEntry>"
      "<DependencyEntry PropertyName=\"Value\"><DependencyTrigger ParamName=\"Z\"/></DependencyEntry>"
      "</Dependency>"
      "<Dependency ParamName=\"T\"><ParamValue_Token Value=\"k\"/>"
      "<DependencyEntry PropertyName=\"Value\"/></Dependency>");
  xmlFluidDependency dep(root);
  // The arguments narrow the removal to parameter A, property Editable and triggers other than X.
  // The first entry loses Y and keeps X, the second is left without triggers and goes entirely,
  // and the Value entry is untouched because its property differs.
  dep.remove(std::string("A"), std::string("Editable"), std::vector<std::string>{"X"});
  Element a = dep.get("A", false);
  ASSERT_EQ(a.elems().size(), 2u);
  ASSERT_EQ(a.elems()[0].elems().size(), 1u);
  EXPECT_EQ(a.elems()[0].elems()[0].getAttribute("ParamName"), "X");
  EXPECT_EQ(a.elems()[1].getAttribute("PropertyName"), "Value");
  // The token rule loses its only entry; a token alone is no rule.
  dep.remove(std::string("T"));
  EXPECT_EQ(Tags(root), (std::vector<std::string>{"Dependency:A"}));
}

TEST(FluidDependency, ValidateRemovesWhatIsNotAllowed) {
  Element root = Description(
      "<Dependency ParamName=\"A\" Stray=\"1\">"
      "<DependencyEntry PropertyName=\"Value\" ValueParamName=\"V\">"
      "<ParamValue_String Value=\"s\"/>"
      "<DependencyTrigger ParamName=\"X\" Equal=\"false\"><ParamValue_Integer Value=\"1\"/><Junk/></DependencyTrigger>"
      "</DependencyEntry><Note/></Dependency>");
  xmlFluidDependency dep(root);
  auto mem = std::make_shared<MemoryTextStream>();
  BaseFileLogger log(mem);
  dep.validate(log);
  // An element's own attributes and children are checked before the check goes down a level, so
  // Note is reported ahead of the attribute of the entry that stands before it.
  EXPECT_EQ(mem->text(),
            "\tWARNING: Removing Unexpected Attribute Stray from Dependency\n"
            "\tWARNING: Removing Unexpected Element Note from Dependency\n"
            "\tWARNING: Removing Unexpected Attribute ValueParamName from DependencyEntry\n"
            "\tWARNING: Removing Unexpected Element Junk from DependencyTrigger\n");
  EXPECT_EQ(log.getWarningCnt(), 4);
  Element entry = dep.get("A", false).elems()[0];
  // setValue can write this attribute, but validation removes it all the same.
  EXPECT_FALSE(entry.hasAttribute("ValueParamName"));
  EXPECT_EQ(entry.elems().size(), 2u);
  // The indentation used for the messages must be back at its start, or later log lines would be
  // shifted.
  EXPECT_EQ(log.indent(), 0);
}

TEST(FluidDependency, EditableUnderEachTriggerValueAndNotOtherwise) {
  Element root = Description("<Dependency ParamName=\"P\"/>");
  xmlFluidDependency dep(root);
  // Two values give three entries: one that enables the field for A, one that enables it for B,
  // and a last one that disables it, naming both values with Equal=false. In general there is one
  // entry more than there are values.
  dep.setEditable("P", {}, "Mode", {FluidValue("A"), FluidValue("B")});
  // The two expected lists differ only in the Enabled value.
  const std::string enabled =
      "ParamTupleList[ParamTuple{ParamName=Enabled}[ParamValue_Boolean{value=true}] "
      "ParamTuple{ParamName=Option}[ParamValue_String{value=UIField}]]";
  const std::string disabled =
      "ParamTupleList[ParamTuple{ParamName=Enabled}[ParamValue_Boolean{value=false}] "
      "ParamTuple{ParamName=Option}[ParamValue_String{value=UIField}]]";
  EXPECT_EQ(Shape(root),
            "FLUIDDependencyDescription[Dependency{ParamName=P}["
            "DependencyEntry{PropertyName=Editable}[" + enabled +
                " DependencyTrigger{ParamName=Mode}[ParamValue_String{value=A}]] "
                "DependencyEntry{PropertyName=Editable}[" + enabled +
                " DependencyTrigger{ParamName=Mode}[ParamValue_String{value=B}]] "
                "DependencyEntry{PropertyName=Editable}[" + disabled +
                " DependencyTrigger{ParamName=Mode,Equal=false}[ParamValue_String{value=A}]"
                " DependencyTrigger{ParamName=Mode,Equal=false}[ParamValue_String{value=B}]]]]");

  // With other keys the rules stand in a Dependency of their own, named by tokens, which
  // the recorded rule of the parameter does not absorb.
  dep.setEditable("P", {"Q", "R"}, "Mode", {FluidValue("A")});
  auto deps = root.elems();
  ASSERT_EQ(deps.size(), 2u);
  auto second = deps[1].elems();
  // Two tokens for Q and R, then the enabling and the disabling entry for the single value A.
  ASSERT_EQ(second.size(), 4u);
  EXPECT_EQ(Shape(second[0]), "ParamValue_Token{value=Q}");
  EXPECT_EQ(Shape(second[1]), "ParamValue_Token{value=R}");
  // The lookup by name still gives the first rule, not the new one with tokens, and that rule
  // keeps its three entries.
  EXPECT_EQ(dep.get("P", false), deps[0]);
  EXPECT_EQ(deps[0].elems().size(), 3u);
}

TEST(FluidDependency, ValidationRulesAndTheirInvertedRest) {
  Element root = Description("");
  xmlFluidDependency dep(root);
  // A selector receives the full list of values and returns the ones its rule allows. This one
  // needs at least two values, and the one below at least one.
  auto firstTwo = [](const std::vector<FluidValue>& v) {
    return std::vector<FluidValue>(v.begin(), v.begin() + 2);
  };
  auto last = [](const std::vector<FluidValue>& v) { return std::vector<FluidValue>{v.back()}; };
  // Each trigger of a rule gets an entry of its own: the first rule gives one entry for S and M,
  // the second gives two for L. A final entry allows the full list and carries all three triggers
  // with their comparison reversed, so Media with false loses its Equal=false there. That makes 3
  // + 1 = 4 entries.
  dep.setValidation("Size", {FluidValue("S"), FluidValue("M"), FluidValue("L")},
                    {{firstTwo, {{"Media", true, FluidValue("Small")}}},
                     {last, {{"Media", false, FluidValue("Small")}, {"Big", true, FluidValue(true)}}}});
  auto entries = dep.get("Size", false).elems();
  auto constraint = [](const std::string& values) {
    return "ValidationConstraint{ParamName=Size}[ParamValueList[" + values + "]]";
  };
  const std::string s = "ParamValue_String{value=S}", m = "ParamValue_String{value=M}",
                    l = "ParamValue_String{value=L}";
  std::vector<std::string> want{
      "DependencyEntry{PropertyName=Validation}[" + constraint(s + " " + m) +
          " DependencyTrigger{ParamName=Media}[ParamValue_String{value=Small}]]",
      "DependencyEntry{PropertyName=Validation}[" + constraint(l) +
          " DependencyTrigger{ParamName=Media,Equal=false}[ParamValue_String{value=Small}]]",
      "DependencyEntry{PropertyName=Validation}[" + constraint(l) +
          " DependencyTrigger{ParamName=Big}[ParamValue_Boolean{value=true}]]",
      "DependencyEntry{PropertyName=Validation}[" + constraint(s + " " + m + " " + l) +
          " DependencyTrigger{ParamName=Media,Equal=false}[ParamValue_String{value=Small}]"
          " DependencyTrigger{ParamName=Media}[ParamValue_String{value=Small}]"
          " DependencyTrigger{ParamName=Big,Equal=false}[ParamValue_Boolean{value=true}]]"};
  // The sizes must agree before the loop, which indexes entries by the length of the expected
  // list.
  ASSERT_EQ(entries.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(Shape(entries[i]), want[i]) << i;
}

TEST(FluidDependency, ValueRuleAndListing) {
  Element root = Description(
      "<Dependency ParamName=\"T\"><ParamValue_Token value=\"Other\"/>"
      "<DependencyEntry PropertyName=\"Visible\"><ParamValue_Boolean value=\"false\"/>"
      "<DependencyTrigger ParamName=\"Q\"/></DependencyEntry></Dependency>");
  xmlFluidDependency dep(root);
  // The middle member of a trigger says whether the value must be equal: true writes no attribute,
  // false writes Equal=false. The last argument ends up as ValueParamName on the entry.
  dep.setValue("Copies", FluidValue(2), {{"Mode", true, FluidValue("Proof")}, {"N", false, FluidValue(1)}},
               std::string("CopiesSource"));
  EXPECT_EQ(Shape(dep.get("Copies", false)),
            "Dependency{ParamName=Copies}[DependencyEntry{PropertyName=Value,ValueParamName=CopiesSource}["
            "ParamValue_Integer{value=2} DependencyTrigger{ParamName=Mode}[ParamValue_String{value=Proof}] "
            "DependencyTrigger{ParamName=N,Equal=false}[ParamValue_Integer{value=1}]]]");

  auto mem = std::make_shared<MemoryTextStream>();
  BaseFileLogger log(mem);
  // Each level is listed one tab deeper. A trigger without a value is shown as compared with None,
  // and Equal=false turns the sign into !=, as in "N != 1".
  dep.verbose(log);
  // The listing checks first, which drops ValueParamName.
  EXPECT_EQ(mem->text(),
            "\tWARNING: Removing Unexpected Attribute ValueParamName from DependencyEntry\n"
            "\tDependency: T\n"
            "\t\t'Other'\n"
            "\t\tEntry: Visible\n"
            "\t\t\tFalse\n"
            "\t\t\tTrigger: Q == None\n"
            "\tDependency: Copies\n"
            "\t\tEntry: Value\n"
            "\t\t\t2\n"
            "\t\t\tTrigger: Mode == Proof\n"
            "\t\t\tTrigger: N != 1\n");
  EXPECT_EQ(log.indent(), 0);

  // A value the listing cannot read ends it and lists nothing.
  Element odd = Description("<Dependency ParamName=\"U\"><DependencyEntry PropertyName=\"Value\">"
                      "<ParamValue_URI value=\"file:///x\"/></DependencyEntry></Dependency>");
  // The logger still writes to this stream, so the earlier listing has to be cleared before the
  // next check.
  mem->clear();
  EXPECT_THROW(xmlFluidDependency(odd).verbose(log), FluidKindError);
  // The exception must not leave the logger indented. Not even the line for U has been written, so
  // the values are read before the first line goes out.
  EXPECT_EQ(log.indent(), 0);
  EXPECT_EQ(mem->text(), "");
}

TEST(FluidDependency, AbsentDescription) {
  // Without a description, listing, validating and removing do nothing. Calls that may have to add
  // a rule throw instead, and that includes get with its default of creating one.
  xmlFluidDependency dep(std::nullopt);
  auto mem = std::make_shared<MemoryTextStream>();
  BaseFileLogger log(mem);
  dep.verbose(log);
  dep.validate(log);
  dep.remove();
  EXPECT_EQ(mem->text(), "");
  EXPECT_THROW(dep.get("A"), UsageError);
  EXPECT_THROW(dep.setEditable("A", {"B"}, "M", {FluidValue("x")}), UsageError);
}

TEST(FluidUI, LevelsAreInheritedUpToTheDescription) {
  Element ui = Doc(
      "<FLUIDUIDescription>"
      "<UIGroup Key=\"g\" EditLevel=\"3\"><UIField Key=\"a\"/><UIField Key=\"b\" EditLevel=\"7\"/></UIGroup>"
      "<UIField Key=\"c\"/><Other/></FLUIDUIDescription>");
  Element group = ui.elems()[0];
  // Field a has no level of its own and takes 3 from its group, while b returns its own 7.
  EXPECT_EQ(FindMaxLevel(group.elems()[0], "EditLevel"), 3);
  EXPECT_EQ(FindMaxLevel(group.elems()[1], "EditLevel"), 7);
  // No element from c up to the description sets a level, so the default applies. The same happens
  // for ShowLevel below, because the group sets only EditLevel.
  EXPECT_EQ(FindMaxLevel(ui.elems()[1], "EditLevel"), DefaultUILevel);
  EXPECT_EQ(FindMaxLevel(group.elems()[0], "ShowLevel"), DefaultUILevel);
  // An element that is no part of the user interface structure is refused, even directly under the
  // description.
  EXPECT_THROW(FindMaxLevel(ui.elems()[2], "EditLevel"), ValueError);

  // The name of the enclosing description is returned, not that of the nearest parent: field a
  // skips its group, and the description gives its own name.
  EXPECT_EQ(FluidParent(group.elems()[0]), "FLUIDUIDescription");
  EXPECT_EQ(FluidParent(group), "FLUIDUIDescription");
  EXPECT_EQ(FluidParent(ui), "FLUIDUIDescription");
  // The path is kept as it is, slash included; only the prefix tells the two forms apart.
  EXPECT_EQ(JDFPath2FluidParam("a/b"), "jdfp_a/b");
  EXPECT_EQ(JDFPathActive2FluidParam("a/b"), "jdfpa_a/b");
}

TEST(FluidUI, SetsLevelsByKeyAndByParamName) {
  Element ui = Doc(
      "<FLUIDUIDescription><UIGroup Key=\"g\">"
      "<UIField Key=\"f\" ParamName=\"Res\"/>"
      "<UIGroup Key=\"inner\"><UIField Key=\"h\" ParamName=\"Mode\"/></UIGroup>"
      "</UIGroup></FLUIDUIDescription>");
  xmlFluidUI view(ui);
  // Keys are searched at any depth and belong to groups as well as fields: g is a direct child,
  // while h lies two groups down.
  view.setUILevelByKey("g", "ShowLevel", 2);
  view.setUILevelByKey("h", "EditLevel", 6);
  view.setUILevelByParamName("Res", "EditLevel", 1);
  EXPECT_EQ(Shape(ui),
            "FLUIDUIDescription[UIGroup{Key=g,ShowLevel=2}[UIField{Key=f,ParamName=Res,EditLevel=1} "
            "UIGroup{Key=inner}[UIField{Key=h,ParamName=Mode,EditLevel=6}]]]");
  // The two lookups do not mix: "Res" is a ParamName and "f" is a Key, so each fails when passed
  // to the other method.
  EXPECT_THROW(view.setUILevelByKey("Res", "EditLevel", 1), KeyError);
  EXPECT_THROW(view.setUILevelByParamName("f", "EditLevel", 1), KeyError);
  EXPECT_THROW(xmlFluidUI(ui.elems()[0]), ValueError);
}

TEST(FluidValidation, RangesAndLists) {
  Element v = Doc(
      "<FLUIDValidationDescription>"
      "<ValidationConstraint ParamName=\"Copies\"><ParamValidation_Integer Min=\"1\"/></ValidationConstraint>"
      "<ValidationConstraint ParamName=\"Media\"><ParamValueList>"
      "<ParamValue_String value=\"A4\"/><ParamValue_String value=\"A3\"/></ParamValueList></ValidationConstraint>"
      "<ValidationConstraint ParamName=\"Name\"><ParamValidation_String MaxChars=\"8\"/></ValidationConstraint>"
      "</FLUIDValidationDescription>");
  xmlFluidValidation view(v);
  EXPECT_EQ(view.keys(), (std::vector<std::string>{"Copies", "Media", "Name"}));
  EXPECT_TRUE(view.contains("Media"));
  EXPECT_FALSE(view.contains("Other"));

  // Turns the typed values into one plain list, so a whole result can be compared in one step.
  auto plain = [](const std::vector<FluidValue>& values) {
    List out;
    for (const auto& f : values) out.push_back(f.plain());
    return Value(out);
  };
  // A range comes back as a list of two, minimum then maximum, and the missing Max is given as 0.
  // A value list comes back in document order.
  EXPECT_EQ(plain(view.getList("Copies")), Value(List{1, 0}));
  EXPECT_EQ(plain(view.getList("Media")), Value(List{"A4", "A3"}));
  // A known parameter whose constraint is neither of these forms gives a different exception from
  // an unknown parameter.
  EXPECT_THROW(view.getList("Name"), FluidKindError);
  EXPECT_THROW(view.getList("Other"), KeyError);

  // A bound passed as nullopt is left as it was, so Min stays 1 while Max is added.
  view.setMinMax("Copies", std::nullopt, Value(99));
  EXPECT_EQ(Shape(view["Copies"]),
            "ValidationConstraint{ParamName=Copies}[ParamValidation_Integer{Min=1,Max=99}]");
  {
    Captured console;
    // An unknown parameter does not throw here, unlike in getList; the only sign is a message on
    // standard output.
    view.setMinMax("Other", Value(1), std::nullopt);
    EXPECT_EQ(console.out->text(),
              "Error: finishing fluid validation: setMinMax does not know key: Other; min: 1 ; "
              "max: None\n");
  }

  // The new list replaces both old values instead of being added to them.
  view.setList("Media", {FluidValue("Letter")});
  EXPECT_EQ(Shape(view["Media"]),
            "ValidationConstraint{ParamName=Media}[ParamValueList[ParamValue_String{value=Letter}]]");
  // A range constraint cannot be turned into a list this way.
  EXPECT_THROW(view.setList("Copies", {FluidValue(1)}), ValueError);
}

TEST(FluidOptions, TranslationEntriesByOption) {
  Element t = Doc(
      "<OptionTranslation>"
      "<OptionTranslationEntry Option=\"a\" Translation=\"Alpha\"/>"
      "<OptionTranslationEntry Option=\"b\" Translation=\"Beta\"/>"
      "<OptionTranslationEntry Option=\"a\" Translation=\"Again\"/>"
      "</OptionTranslation>");
  xmlOptionTranslation view(t);
  // The repeated "a" is one key in its first position, but the last entry with that option
  // supplies its translation.
  EXPECT_EQ(view.keys(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(view.size(), 2u);
  EXPECT_EQ(view["a"].getAttribute("Translation"), "Again");
  EXPECT_THROW(view["c"], KeyError);

  // The new entry goes into the document as well as the view. An option that already exists is
  // refused, not overwritten.
  view.insert("c", "Gamma");
  EXPECT_THROW(view.insert("b", "Other"), ValueError);
  view.erase("a");
  EXPECT_FALSE(view.contains("a"));
  EXPECT_EQ(view.keys(), (std::vector<std::string>{"b", "c"}));
  // Only the entry that won is removed; the earlier one for "a" stays in the document.
  EXPECT_EQ(Shape(t),
            "OptionTranslation[OptionTranslationEntry{Option=a,Translation=Alpha} "
            "OptionTranslationEntry{Option=b,Translation=Beta} "
            "OptionTranslationEntry{Option=c,Translation=Gamma}]");
  // Once erased, the key is gone from this view, so erasing it again throws even though an older
  // entry remains in the tree.
  EXPECT_THROW(view.erase("a"), KeyError);
  EXPECT_THROW(xmlOptionTranslation(t.elems()[0]), ValueError);
}

// Builds one lookup entry; an empty argument leaves that half of the entry empty, which the cases
// for incomplete entries rely on.
std::string Lookup(const std::string& source, const std::string& translation) {
  return "<LookupValue><LookupSource>" + source + "</LookupSource><LookupTranslation>" +
         translation + "</LookupTranslation></LookupValue>";
}

TEST(FluidLookup, KeysAndTranslations) {
  Element list = Doc("<LookupValueList>" +
                     Lookup("<ParamValue_Integer value=\"1\"/>", "<ParamValue_String value=\"One\"/>") +
                     Lookup("<ParamValue_Integer value=\"2\"/>", "<ParamValue_String value=\"Two\"/>") +
                     Lookup("<ParamValue_Integer value=\"3\"/>", "<ParamValue_String value=\"One\"/>") +
                     "</LookupValueList>");
  xmlLookupValueList view(list);
  // Keys are typed values, integers here, so they are looked up with Value(2) and not with text.
  EXPECT_EQ(Value(view.keys()), Value(List{1, 2, 3}));
  EXPECT_EQ(view.size(), 3u);
  EXPECT_TRUE(view.contains(Value(2)));
  EXPECT_EQ(view[Value(2)], Value("Two"));
  EXPECT_EQ(view.asDict(), (Dict{{Value(1), Value("One")}, {Value(2), Value("Two")}, {Value(3), Value("One")}}));
  // "One" is the translation of both 1 and 3, and the first in document order is returned. A
  // translation that is not found gives nullopt, whereas an unknown key throws.
  EXPECT_EQ(view.getKeyForValue(Value("One")), Value(1));
  EXPECT_EQ(view.getKeyForValue(Value("Three")), std::nullopt);
  EXPECT_THROW(view[Value(5)], KeyError);

  // An entry without a translation is found by key but cannot be read.
  Element untranslated = Doc("<LookupValueList>" + Lookup("<ParamValue_Integer value=\"4\"/>", "") +
                             "</LookupValueList>");
  // Building the view reads only the sources, so a missing translation shows up when it is read.
  // One such entry makes asDict fail as a whole.
  xmlLookupValueList partial(untranslated);
  EXPECT_TRUE(partial.contains(Value(4)));
  EXPECT_THROW(partial[Value(4)], FluidStructureError);
  EXPECT_THROW(partial.asDict(), FluidStructureError);

  // A source must hold exactly one value. None and two are both refused, and already on
  // construction, since the keys are read there.
  for (const std::string& source :
       {std::string(""), std::string("<ParamValue_Integer value=\"1\"/><ParamValue_Integer value=\"2\"/>")}) {
    Element bad = Doc("<LookupValueList>" + Lookup(source, "<ParamValue_String value=\"x\"/>") +
                      "</LookupValueList>");
    // The braces matter: with parentheses the statement would declare a new variable named bad
    // instead of building a view from it.
    EXPECT_THROW(xmlLookupValueList{bad}, FluidStructureError) << source;
  }
}

TEST(FluidDescription, ViewsOnItsSections) {
  // Prefixed and unprefixed tags are mixed on purpose of the lookup rules: sections and values are
  // found by local name either way.
  Element d = Doc(
      "<fluid:FLUIDDescription xmlns:fluid=\"file:///Fluid.xsd\">"
      "<fluid:FLUIDUIDescription><fluid:UIGroup Key=\"g\"><fluid:UIField Key=\"f\" ParamName=\"B\"/>"
      "</fluid:UIGroup></fluid:FLUIDUIDescription>"
      "<fluid:FLUIDDataDescription><fluid:ParamTupleList>"
      "<fluid:ParamTuple ParamName=\"B\"><ParamValue_Integer value=\"2\"/></fluid:ParamTuple>"
      "<fluid:ParamTuple ParamName=\"A\"><ParamValue_String value=\"x\"/></fluid:ParamTuple>"
      "</fluid:ParamTupleList></fluid:FLUIDDataDescription>"
      "<fluid:FLUIDValidationDescription><fluid:ValidationConstraint ParamName=\"B\">"
      "<fluid:ParamValidation_Integer Max=\"9\"/></fluid:ValidationConstraint>"
      "</fluid:FLUIDValidationDescription>"
      "</fluid:FLUIDDescription>");
  xmlFluidDescription desc(d);
  EXPECT_EQ(desc.data().asPy(), Value(Dict{{Value("A"), Value("x")}, {Value("B"), Value(2)}}));
  // This range has only a Max, which still stands at position 1, after the minimum.
  EXPECT_EQ(desc.validation().getList("B")[1].plain(), Value(9));
  // The view from ui() edits the tree of d itself, so the new level is visible through the
  // original root.
  desc.ui().setUILevelByParamName("B", "EditLevel", 2);
  EXPECT_EQ(d.elems()[0].elems()[0].elems()[0].getAttribute("EditLevel"), "2");
  // The dependency section may be missing and then gives a view without an element. The user
  // interface section may not: the description without one below is refused on construction.
  EXPECT_FALSE(desc.dependency().element());

  Element noUI = Doc(
      "<FLUIDDescription><FLUIDDataDescription><ParamTupleList/></FLUIDDataDescription>"
      "<FLUIDValidationDescription/></FLUIDDescription>");
  EXPECT_THROW(xmlFluidDescription{noUI}, ValueError);
  // The first child is a section of the description, not a description, and is refused as root.
  EXPECT_THROW(xmlFluidDescription{d.elems()[0]}, ValueError);
}

}  // namespace
