// Typed behaviour of the parameter-description and version vocabularies that a generic
// element could not fake: defaults written, members reordered, last single child kept.
#include <gtest/gtest.h>

#include "schema_test_support.h"

using namespace schema_test;

namespace {

class Fluid : public ::testing::Test {
 protected:
  // Registration has to come before any element is built: the tests cast elements made from names
  // to their typed classes, and a name without a class becomes a generic element instead. It runs
  // before each test, so it is repeated within one process.
  void SetUp() override { RegisterAll(); }
};

// Every class in registration order, fluid's then ver's.
const char* const kClasses[] = {"fluid:Version",
                                "fluid:UILayout",
                                "fluid:UIEntry",
                                "fluid:UIField",
                                "fluid:UIGroup",
                                "fluid:UITranslation",
                                "fluid:FLUIDUIDescription",
                                "fluid:ParamValue",
                                "fluid:ParamTupleList",
                                "fluid:ParamTuple",
                                "fluid:ParamValue_Time",
                                "fluid:ParamValue_Date",
                                "fluid:ParamValue_DateTime",
                                "fluid:ParamValue_Binary",
                                "fluid:ParamValue_AnsiString",
                                "fluid:ParamValue_String",
                                "fluid:ParamValue_Real",
                                "fluid:ParamValue_Integer",
                                "fluid:ParamValue_Boolean",
                                "fluid:ParamValue_URI",
                                "fluid:ParamValue_XYPair",
                                "fluid:FLUIDDataDescription",
                                "fluid:FLUIDDefaultValues",
                                "fluid:FLUIDValidationDescription",
                                "fluid:ParamNameList",
                                "fluid:ParamName",
                                "fluid:ValidationConstraint",
                                "fluid:Dependency",
                                "fluid:ParamValidation",
                                "fluid:ParamValidation_Integer",
                                "fluid:ParamValidation_String",
                                "fluid:ParamValueList",
                                "fluid:ParamValidation_Real",
                                "fluid:CustomBase",
                                "fluid:UnitList",
                                "fluid:Unit",
                                "fluid:VariableList",
                                "fluid:OptionTranslation",
                                "fluid:OptionTranslationEntry",
                                "fluid:DependencyEntry",
                                "fluid:DependencyTrigger",
                                "fluid:FLUIDDependencyDescription",
                                "fluid:FLUIDDescription",
                                "fluid:ParamValue_Token",
                                "fluid:FLUIDMetaData",
                                "fluid:ParamValidation_List",
                                "fluid:LookupValueList",
                                "fluid:LookupSource",
                                "fluid:LookupTranslation",
                                "fluid:LookupValue",
                                "fluid:FLUIDExternalDependencyDescription",
                                "fluid:ExternalDependency",
                                "ver:Version"};

}  // namespace

TEST_F(Fluid, EveryNameHasItsOwnClass) {
  // The array takes its size from its entries, so a dropped name would otherwise go unnoticed by
  // the loops over it. The total is 52 fluid classes and one from ver.
  ASSERT_EQ(std::size(kClasses), 53u);
  ExpectOwnClasses(kClasses);
  // Same text, same name: the shared attribute names compare equal.
  EXPECT_EQ(fluid_ParamTuple::Attr_ParamName(), fluid_UIField::Attr_ParamName());
  EXPECT_EQ(fluid_ParamValue_Real::Attr_value(), fluid_ParamValue_Token::Attr_value());
  // Both local names are "Version", so the namespace alone tells these two apart.
  EXPECT_NE(fluid_Version::ClassName(), ver_Version::ClassName());
  EXPECT_EQ(fluid_UILayout::Fill_HORIZONTAL().value.Text(), "HORIZONTAL");
  EXPECT_EQ(fluid_UnitList::CurrentUnit_Unknown().value.Text(), "Unknown");
}

TEST_F(Fluid, EmptyElementsOfEveryClass) {
  std::string out;
  // The outputs are joined in the order of kClasses, so the expected text below must list the
  // classes in that same order.
  for (const char* name : kClasses) out += Xml(*Root(E(name)));
  // These four defaults belong to the base entry. Field and group inherit them, and a field writes
  // them after its own attributes.
  const char* entry = " EditLevel=\"5\" ShowLevel=\"5\" EditContext=\"-1\" ShowContext=\"-1\"";
  // Open stands for classes that can hold children, which print a separate end tag even when
  // empty; Empty stands for those that close at once. Numbers and booleans appear with their
  // defaults, while an empty text or an absent heap value is left out: an integer value prints
  // value="0", a string value prints nothing. The two Version classes also differ in order, Patch
  // before Build in fluid and Build before Patch in ver.
  std::string expected =
      Empty("fluid:Version", " Major=\"0\" Minor=\"0\" Patch=\"0\" Build=\"0\"") +
      Empty("fluid:UILayout",
            " Column=\"0\" Row=\"-1\" Columns=\"1\" Rows=\"1\" Label=\"UP\" Align=\"LEFT\""
            " Fill=\"HORIZONTAL\" WeightX=\"1\" WeightY=\"1\" Anchor=\"NORTHWEST\" Ipadx=\"0\""
            " Ipady=\"0\"") +
      Open("fluid:UIEntry", entry) +
      Open("fluid:UIField", std::string(" Required=\"false\" PrefWidth=\"0\" PrefHeight=\"0\""
                                        " FolderBrowseAddsSlash=\"true\"")
                                .append(entry)) +
      Open("fluid:UIGroup", entry) + Open("fluid:UITranslation", " TranslationID=\"0\"") +
      Open("fluid:FLUIDUIDescription") + Empty("fluid:ParamValue") + Open("fluid:ParamTupleList") +
      Open("fluid:ParamTuple") + Empty("fluid:ParamValue_Time") + Empty("fluid:ParamValue_Date") +
      Empty("fluid:ParamValue_DateTime") + Empty("fluid:ParamValue_Binary") +
      Empty("fluid:ParamValue_AnsiString") + Empty("fluid:ParamValue_String") +
      Empty("fluid:ParamValue_Real", " value=\"0.000000\"") +
      Empty("fluid:ParamValue_Integer", " value=\"0\"") +
      Empty("fluid:ParamValue_Boolean", " value=\"false\"") + Empty("fluid:ParamValue_URI") +
      Empty("fluid:ParamValue_XYPair") + Open("fluid:FLUIDDataDescription", " Locked=\"true\"") +
      Open("fluid:FLUIDDefaultValues") + Open("fluid:FLUIDValidationDescription") +
      Open("fluid:ParamNameList") + Empty("fluid:ParamName") +
      Open("fluid:ValidationConstraint",
           " LiveUpdate=\"true\" DefaultValue=\"true\" DefaultIndex=\"0\" PostInvalid=\"false\"") +
      Open("fluid:Dependency") + Empty("fluid:ParamValidation") +
      Empty("fluid:ParamValidation_Integer") + Empty("fluid:ParamValidation_String") +
      Open("fluid:ParamValueList", " Sorted=\"true\"") + Empty("fluid:ParamValidation_Real") +
      Open("fluid:CustomBase") +
      Open("fluid:UnitList",
           " CurrentUnit=\"point\" ValueUnit=\"point\" FixedCurrentUnit=\"false\"") +
      Empty("fluid:Unit", " Precision=\"2\"") + Open("fluid:VariableList") +
      Open("fluid:OptionTranslation") +
      Empty("fluid:OptionTranslationEntry", " TranslationID=\"0\"") +
      Open("fluid:DependencyEntry", " ApplyAtLoadTime=\"true\"") +
      Open("fluid:DependencyTrigger", " Equal=\"true\" Contains=\"false\"") +
      Open("fluid:FLUIDDependencyDescription") + Open("fluid:FLUIDDescription") +
      Empty("fluid:ParamValue_Token") + Open("fluid:FLUIDMetaData") +
      Empty("fluid:ParamValidation_List") + Open("fluid:LookupValueList") +
      Open("fluid:LookupSource") + Open("fluid:LookupTranslation") + Open("fluid:LookupValue") +
      Open("fluid:FLUIDExternalDependencyDescription") + Open("fluid:ExternalDependency") +
      Empty("ver:Version", " Major=\"0\" Minor=\"0\" Build=\"0\" Patch=\"0\"");
  EXPECT_EQ(out, expected);
}

TEST_F(Fluid, TupleListKeepsDuplicatesAndTheLastValue) {
  // The bare integer sits between tuples on input but is no tuple, so it becomes an unknown child
  // and is written last. Both tuples named "a" stay, because names are not merged. In tuple "b"
  // the second value replaces the first, so "lost" disappears and 2 remains.
  auto list =
      Root(E("fluid:ParamTupleList", {},
             {E("fluid:ParamTuple", {{u"ParamName", u"a"}}, {E("fluid:ParamValue_Boolean")}),
              E("fluid:ParamValue_Integer", {{u"value", u"5"}}),
              E("fluid:ParamTuple", {{u"ParamName", u"a"}},
                {E("fluid:ParamValue_Integer", {{u"value", u"1"}})}),
              E("fluid:ParamTuple", {{u"ParamName", u"b"}},
                {E("fluid:ParamValue_String", {{u"value", u"lost"}}),
                 E("fluid:ParamValue_Integer", {{u"value", u"2"}})})}));
  EXPECT_EQ(Xml(*list),
            "<fluid:ParamTupleList>\n"
            "<fluid:ParamTuple ParamName=\"a\">\n"
            "<fluid:ParamValue_Boolean value=\"false\"/>\n"
            "</fluid:ParamTuple>\n"
            "<fluid:ParamTuple ParamName=\"a\">\n"
            "<fluid:ParamValue_Integer value=\"1\"/>\n"
            "</fluid:ParamTuple>\n"
            "<fluid:ParamTuple ParamName=\"b\">\n"
            "<fluid:ParamValue_Integer value=\"2\"/>\n"
            "</fluid:ParamTuple>\n"
            "<fluid:ParamValue_Integer value=\"5\"/>\n"
            "</fluid:ParamTupleList>\n");
  auto& typed = static_cast<fluid_ParamTupleList&>(*list);
  EXPECT_EQ(typed.tuples.size(), 3u);
  EXPECT_EQ(typed.UnknownChildCount(), 1u);
  // The list is itself a kind of value, which is what lets one list nest inside a tuple of
  // another.
  EXPECT_TRUE(list->xboIsA(fluid_ParamValue::ClassName()));
}

TEST_F(Fluid, ValuesOfEveryKindNestAsTupleValues) {
  // A tuple has a single value member typed by the base class, so lists, constraints and the bare
  // base must all land there and not among the unknown children.
  for (const char* value : {"fluid:ParamTupleList", "fluid:ParamValueList",
                            "fluid:ValidationConstraint", "fluid:ParamValue"}) {
    auto tuple = Root(E("fluid:ParamTuple", {{u"ParamName", u"n"}}, {E(value)}));
    auto& t = static_cast<fluid_ParamTuple&>(*tuple);
    // Stops the test here, since the next line dereferences the pointer.
    ASSERT_NE(t.value, nullptr) << value;
    EXPECT_EQ(t.value->Name(), Q(value));
  }
  // Not a value: an unknown child of the tuple.
  auto tuple = Root(E("fluid:ParamTuple", {}, {E("fluid:ParamName")}));
  // A child that the member refuses is not lost: the value stays null while the child count still
  // reaches 1.
  EXPECT_EQ(static_cast<fluid_ParamTuple&>(*tuple).value, nullptr);
  EXPECT_EQ(tuple->xboGetChildCount(), 1u);
}

TEST_F(Fluid, FieldAttributesAndChildrenInMemberOrder) {
  // Attributes and children are given out of order on purpose, so the output can match only if it
  // follows the members. NOTAWORD is kept as it stands, which shows that reading a token does not
  // check it against a list of words.
  auto field = Root(E("fluid:UIField",
                      {{u"FontSize", u"3"},
                       {u"Key", u"k"},
                       {u"PresentationType", u"NOTAWORD"},
                       {u"FgColor", u"1"},
                       {u"ParamName", u"p"}},
                      {E("fluid:UITranslation"), E("fluid:Other"), E("fluid:UILayout"),
                       E("fluid:VariableList"), E("fluid:CustomBase"), E("fluid:UnitList")}));
  const std::string xml = Xml(*field);
  // Cuts the output at the first line break, which leaves the start tag with its attributes; the
  // children are checked by name further down. Own attributes precede inherited ones, so FgColor,
  // given fourth, comes after FolderBrowseAddsSlash.
  EXPECT_EQ(xml.substr(0, xml.find('\n')),
            "<fluid:UIField PresentationType=\"NOTAWORD\" ParamName=\"p\" Required=\"false\""
            " PrefWidth=\"0\" PrefHeight=\"0\" FolderBrowseAddsSlash=\"true\" Key=\"k\""
            " FgColor=\"1\" FontSize=\"3\" EditLevel=\"5\" ShowLevel=\"5\" EditContext=\"-1\""
            " ShowContext=\"-1\">");
  EXPECT_EQ(ChildNames(*field),
            (std::vector<std::string>{"fluid:CustomBase", "fluid:UILayout", "fluid:UnitList",
                                      "fluid:VariableList", "fluid:UITranslation", "fluid:Other"}));
  // Inherited attributes are the entry's, reached through the field.
  EXPECT_TRUE(field->xboSetAttribute(fluid_UIEntry::Attr_EditLevel(), u"2"));
  EXPECT_EQ(static_cast<fluid_UIField&>(*field).EditLevel.value, 2);
  // A heap attribute that was never given reads as null, whereas an inline one such as ParamName
  // still returns an object after a null is set.
  EXPECT_EQ(field->xboGetAttribute(fluid_UIEntry::Attr_BgColor()), nullptr);
  // A null value removes an inherited heap value and leaves an inline one.
  const XMLPD_Base* none = nullptr;
  EXPECT_TRUE(field->xboSetAttribute(fluid_UIEntry::Attr_FgColor(), none));
  EXPECT_EQ(field->xboGetAttribute(fluid_UIEntry::Attr_FgColor()), nullptr);
  // True means that the class has the attribute, not that something was removed: the call succeeds
  // and the name is still "p" afterwards.
  EXPECT_TRUE(field->xboSetAttribute(fluid_UIField::Attr_ParamName(), none));
  EXPECT_EQ(ValueText(*field->xboGetAttribute(fluid_UIField::Attr_ParamName())), "p");
  EXPECT_TRUE(field->xboIsA(fluid_UIEntry::ClassName()));
}

TEST_F(Fluid, GroupCountsItsChildrenInOutputOrder) {
  // Field, group and plain entry share one list and keep their order of arrival within it. The
  // dependency goes ahead of that list, the layout after it, and the stray element last although
  // it was added third.
  auto group = Root(E("fluid:UIGroup", {{u"Key", u"g"}},
                      {E("fluid:UILayout"), E("fluid:UIField"), E("tst:Stray"), E("fluid:UIGroup"),
                       E("fluid:Dependency"), E("fluid:UIEntry")}));
  ASSERT_EQ(group->xboGetChildCount(), 6u);
  EXPECT_EQ(ChildNames(*group),
            (std::vector<std::string>{"fluid:Dependency", "fluid:UIField", "fluid:UIGroup",
                                      "fluid:UIEntry", "fluid:UILayout", "tst:Stray"}));
  // Child numbers follow the output order, so index 5 is the stray. Its name has no typed class,
  // so it is held as a generic element.
  EXPECT_EQ(group->xboGetChild(5)->xboGetClassName(), TN_XMLBasedObject_DOM::ClassName());
}

TEST_F(Fluid, DependencyWritesTokensBeforeEntries) {
  // Tokens and entries are kept in separate lists, so the input e1, t1, e2, t2 comes out as t1,
  // t2, e1, e2. Order within a kind survives, while the order between the kinds does not.
  auto dep = Root(E("fluid:Dependency", {{u"ParamName", u"d"}},
                    {E("fluid:DependencyEntry", {{u"PropertyName", u"e1"}}),
                     E("fluid:ParamValue_Token", {{u"value", u"t1"}}),
                     E("fluid:DependencyEntry", {{u"PropertyName", u"e2"}}),
                     E("fluid:ParamValue_Token", {{u"value", u"t2"}})}));
  EXPECT_EQ(Xml(*dep),
            "<fluid:Dependency ParamName=\"d\">\n"
            "<fluid:ParamValue_Token value=\"t1\"/>\n"
            "<fluid:ParamValue_Token value=\"t2\"/>\n"
            "<fluid:DependencyEntry PropertyName=\"e1\" ApplyAtLoadTime=\"true\">\n"
            "</fluid:DependencyEntry>\n"
            "<fluid:DependencyEntry PropertyName=\"e2\" ApplyAtLoadTime=\"true\">\n"
            "</fluid:DependencyEntry>\n"
            "</fluid:Dependency>\n");
}

TEST_F(Fluid, Equality) {
  // These helpers return owning pointers. In the checks below the temporaries live until the end
  // of the full expression, so the dereferenced argument stays valid during the comparison.
  auto real = [](const char16_t* v) { return Root(E("fluid:ParamValue_Real", {{u"value", v}})); };
  auto str = [](const char16_t* v) { return Root(E("fluid:ParamValue_String", {{u"value", v}})); };
  auto values = [](std::vector<const char16_t*> items) {
    std::vector<TN_XMLBasedObject*> kids;
    // Each string needs its own new element, since the list takes over the children it is given.
    for (const char16_t* v : items) kids.push_back(E("fluid:ParamValue_String", {{u"value", v}}));
    return Root(E("fluid:ParamValueList", {}, kids));
  };
  // The two tolerances lie on either side of one difference: 0.5 and 0.5005 are 0.0005 apart,
  // which is within 0.001 but beyond 0.0001. Without a tolerance, even 0.00001 counts as
  // different.
  const double loose = 0.001, tight = 0.0001;
  EXPECT_FALSE(real(u"0.5")->xboIsEqual(*real(u"0.50001")));
  EXPECT_TRUE(real(u"0.5")->xboIsEqual(*real(u"0.50001"), &loose));
  EXPECT_TRUE(real(u"0.5")->xboIsEqual(*real(u"0.5005"), &loose));
  EXPECT_FALSE(real(u"0.5")->xboIsEqual(*real(u"0.5005"), &tight));
  // The tolerance applies to reals only; texts must match exactly.
  EXPECT_FALSE(str(u"abc")->xboIsEqual(*str(u"abd"), &loose));
  // Each item on the left needs an equal one on the right, and a partner may serve twice. Both A's
  // find the one A in [A,B], but in the reverse direction B finds nothing in [A,A]. The result
  // therefore depends on which side the call is made from, while order within the list does not
  // matter.
  EXPECT_TRUE(values({u"A", u"A"})->xboIsEqual(*values({u"A", u"B"})));
  EXPECT_FALSE(values({u"A", u"B"})->xboIsEqual(*values({u"A", u"A"})));
  EXPECT_TRUE(values({u"A", u"B"})->xboIsEqual(*values({u"B", u"A"})));
  // A bare value equals any kind from its own side only.
  EXPECT_TRUE(Root(E("fluid:ParamValue"))->xboIsEqual(*Root(E("fluid:ParamValue_String"))));
  // The left side decides which class is needed: a string value asks for a string value, and the
  // bare base is not one.
  EXPECT_FALSE(Root(E("fluid:ParamValue_String"))->xboIsEqual(*Root(E("fluid:ParamValue"))));
  // The two version elements are different elements.
  EXPECT_FALSE(Root(E("fluid:Version"))->xboIsEqual(*Root(E("ver:Version"))));
  EXPECT_FALSE(Root(E("ver:Version"))->xboIsEqual(*Root(E("fluid:Version"))));
}

TEST_F(Fluid, BooleanTextIsExact) {
  // The cases cover wrong case, a digit, empty text and a trailing blank. Each must throw an int
  // while the element is being built, so no tree results.
  for (const char16_t* bad : {u"TRUE", u"1", u"", u"true "}) {
    EXPECT_THROW(Root(E("fluid:ParamValue_Boolean", {{u"value", bad}})), int) << Narrow(bad);
  }
  auto ok = Root(E("fluid:ParamValue_Boolean", {{u"value", u"true"}}));
  EXPECT_TRUE(static_cast<fluid_ParamValue_Boolean&>(*ok).value.value);
  // Integers read as far as their digits go.
  auto twelve = Root(E("fluid:ParamValue_Integer", {{u"value", u"12ab"}}));
  EXPECT_EQ(static_cast<fluid_ParamValue_Integer&>(*twelve).value.value, 12);
}

TEST_F(Fluid, FilteredCloneDropsBinaryValuesAtEveryDepth) {
  // Returns a new element on each call, because every use below goes to a different place in the
  // tree and has its own parent.
  auto bin = [] { return E("fluid:ParamValue_Binary", {{u"value", u"abc"}}); };
  // Binary values sit at three kinds of place: directly in a tuple, in a tuple of a nested list,
  // and on both sides of an integer in a value list. The last shows that removing neighbours
  // leaves the item between them in place.
  auto set = Root(E("fluid:ParamTupleList", {},
                    {E("fluid:ParamTuple", {{u"ParamName", u"top"}}, {bin()}),
                     E("fluid:ParamTuple", {{u"ParamName", u"nest"}},
                       {E("fluid:ParamTupleList", {},
                          {E("fluid:ParamTuple", {{u"ParamName", u"in"}}, {bin()})})}),
                     E("fluid:ParamTuple", {{u"ParamName", u"list"}},
                       {E("fluid:ParamValueList", {},
                          {bin(), E("fluid:ParamValue_Integer", {{u"value", u"4"}}), bin()})})}));
  // The filter drops children by their class name but keeps what held them, so tuple "top" remains
  // with no value instead of vanishing.
  std::unique_ptr<TN_XMLBasedObject> copy(
      set->xboClone(TN_XMLQNameSet{fluid_ParamValue_Binary::ClassName()}));
  EXPECT_EQ(Xml(*copy),
            "<fluid:ParamTupleList>\n"
            "<fluid:ParamTuple ParamName=\"top\">\n"
            "</fluid:ParamTuple>\n"
            "<fluid:ParamTuple ParamName=\"nest\">\n"
            "<fluid:ParamTupleList>\n"
            "<fluid:ParamTuple ParamName=\"in\">\n"
            "</fluid:ParamTuple>\n"
            "</fluid:ParamTupleList>\n"
            "</fluid:ParamTuple>\n"
            "<fluid:ParamTuple ParamName=\"list\">\n"
            "<fluid:ParamValueList Sorted=\"true\">\n"
            "<fluid:ParamValue_Integer value=\"4\"/>\n"
            "</fluid:ParamValueList>\n"
            "</fluid:ParamTuple>\n"
            "</fluid:ParamTupleList>\n");

  // A description without its user interface; the root itself is always copied.
  auto description = Root(E("fluid:FLUIDDescription", {},
                            {E("fluid:FLUIDUIDescription"), E("fluid:FLUIDDataDescription")}));
  std::unique_ptr<TN_XMLBasedObject> noUI(
      description->xboClone(TN_XMLQNameSet{fluid_FLUIDUIDescription::ClassName()}));
  EXPECT_EQ(ChildNames(*noUI), (std::vector<std::string>{"fluid:FLUIDDataDescription"}));
  // The filter names the root's own class. It is applied to children and not to the object being
  // cloned, so the copy is complete.
  std::unique_ptr<TN_XMLBasedObject> whole(
      description->xboClone(TN_XMLQNameSet{fluid_FLUIDDescription::ClassName()}));
  EXPECT_TRUE(whole->xboIsEqual(*description));
}

TEST_F(Fluid, CheckRequired) {
  struct Case {
    const char* what;
    // A raw pointer that nothing owns until the loop passes it to Root. Each tree must be handed
    // over exactly once, so the loop has to reach every case.
    TN_XMLBasedObject* tree;
    bool fails;
  };
  // Required means not empty, so a default can satisfy it: a layout passes with its built-in label
  // "UP" and fails once the label is set to "". For the same reason a boolean passes with its
  // default false while an empty string value fails. The check descends into typed children, as
  // the group with the bad layout shows, but does not enter an unknown child, so the nameless
  // tuple under the stray element is not reported.
  const Case cases[] = {
      {"tuple without name", E("fluid:ParamTuple"), true},
      {"named tuple with integer",
       E("fluid:ParamTuple", {{u"ParamName", u"n"}}, {E("fluid:ParamValue_Integer")}), false},
      {"named tuple with empty string",
       E("fluid:ParamTuple", {{u"ParamName", u"n"}}, {E("fluid:ParamValue_String")}), true},
      {"boolean without value", E("fluid:ParamValue_Boolean"), false},
      {"default layout", E("fluid:UILayout"), false},
      {"layout with empty label", E("fluid:UILayout", {{u"Label", u""}}), true},
      {"field without key", E("fluid:UIField", {{u"ParamName", u"p"}}), true},
      {"field with key", E("fluid:UIField", {{u"ParamName", u"p"}, {u"Key", u"k"}}), false},
      {"group without key", E("fluid:UIGroup"), true},
      {"group with a bad layout",
       E("fluid:UIGroup", {{u"Key", u"k"}}, {E("fluid:UILayout", {{u"Fill", u""}})}), true},
      {"versions", E("fluid:FLUIDDescription", {}, {E("fluid:Version")}), false},
      {"unit without name", E("fluid:UnitList", {}, {E("fluid:Unit")}), true},
      {"tuple below an unknown child",
       E("fluid:FLUIDMetaData", {}, {E("tst:Stray", {}, {E("fluid:ParamTuple")})}), false},
  };
  for (const Case& c : cases) {
    auto tree = Root(c.tree);
    bool threw = false;
    try {
      tree->xboCheckRequired();
    } catch (int code) {
      // Only code 0 counts as a missing required value. Any other int leaves this false, so a case
      // that is expected to fail would then be reported.
      threw = code == 0;
    }
    // Reports a mismatch without leaving the loop, so the remaining trees still get an owner.
    EXPECT_EQ(threw, c.fails) << c.what;
  }
}

TEST_F(Fluid, VersionElementsInTheirOwnOrder) {
  // Patch is given before Major, and Extra is no member. The output puts the members in class
  // order and the unknown attribute after them.
  auto ver = Root(E("ver:Version", {{u"Patch", u"4"}, {u"Major", u"1"}, {u"Extra", u"x"}}));
  // Without text this element would close at once, as the fluid one does below; the text forces a
  // separate end tag.
  ver->Text().ReadText(u"v");
  EXPECT_EQ(Xml(*ver),
            "<ver:Version Major=\"1\" Minor=\"0\" Build=\"0\" Patch=\"4\" Extra=\"x\">\n"
            "v\n"
            "</ver:Version>\n");
  auto flu = Root(E("fluid:Version", {{u"Patch", u"4"}, {u"Major", u"1"}}));
  EXPECT_EQ(Xml(*flu), "<fluid:Version Major=\"1\" Minor=\"0\" Patch=\"4\" Build=\"0\"/>\n");
  // Two data descriptions compete for a single member. The first sets Locked to false and the
  // second leaves the default true, so reading true below proves that the later one was kept.
  auto root = Root(E("fluid:FLUIDDescription", {},
                     {E("fluid:FLUIDDataDescription", {{u"Locked", u"false"}}),
                      E("fluid:FLUIDDataDescription"), E("ver:Version")}));
  auto& d = static_cast<fluid_FLUIDDescription&>(*root);
  ASSERT_NE(d.data, nullptr);
  EXPECT_TRUE(static_cast<fluid_FLUIDDataDescription&>(*d.data).Locked.value);
  // The ver element is the one unknown child, since the description has no member that takes it.
  // The replaced data description is not counted here.
  EXPECT_EQ(d.UnknownChildCount(), 1u);
}

TEST_F(Fluid, DescriptionSurvivesBinaryRecords) {
  // The tree mixes reals, strings, tokens, integers, booleans, heap attributes and an element from
  // another namespace, so that each must survive being written and read back.
  auto root = Root(
      E("fluid:FLUIDDescription", {},
        {E("fluid:FLUIDDataDescription", {{u"Locked", u"false"}},
           {E("fluid:ParamTupleList", {},
              {E("fluid:ParamTuple", {{u"ParamName", u"r"}},
                 {E("fluid:ParamValue_Real", {{u"value", u"0.25"}})}),
               E("fluid:ParamTuple", {{u"ParamName", u"s"}},
                 {E("fluid:ParamValue_String", {{u"value", u"text"}})}),
               E("fluid:ParamTuple", {{u"ParamName", u"t"}},
                 {E("fluid:ParamValue_Token", {{u"value", u"word"}})})})}),
         E("fluid:FLUIDValidationDescription", {},
           {E("fluid:ValidationConstraint", {{u"ParamName", u"r"}, {u"DefaultIndex", u"2"}},
              {E("fluid:ParamValidation_Integer", {{u"Max", u"9"}})})}),
         E("fluid:FLUIDUIDescription", {},
           {E("fluid:UIGroup", {{u"Key", u"g"}, {u"Modal", u"true"}},
              {E("fluid:UIField", {{u"Key", u"f"}, {u"ParamName", u"r"}, {u"FgColor", u"7"}})})}),
         E("ver:Version", {{u"Build", u"3"}})}));
  BinRecorder out;
  root->xboWriteBinary(out);
  BinSource in(out.Bytes());
  // The tree uses names from both namespaces, so both are declared before reading starts.
  in.Declare(fluid_NameSpace());
  in.Declare(ver_NameSpace());
  auto back = in.ReadTree();
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(back->xboIsEqual(*root));
  // Comparing the text as well catches what the equality check lets pass, such as a changed order
  // of list items.
  EXPECT_EQ(Xml(*back), Xml(*root));

  // The heap attributes came back present, the absent ones stayed absent.
  auto& d = static_cast<fluid_FLUIDDescription&>(*back);
  // The members are held by base type, hence the casts. Using at(0) throws on an empty list, where
  // plain indexing would be undefined.
  auto& constraint = static_cast<fluid_ValidationConstraint&>(
      *static_cast<fluid_FLUIDValidationDescription&>(*d.validation).constraints.at(0));
  auto& rule = static_cast<fluid_ParamValidation_Integer&>(*constraint.rule);
  // The input gave Max alone, so Min must come back as null and not as a present zero.
  EXPECT_EQ(rule.Min, nullptr);
  ASSERT_NE(rule.Max, nullptr);
  EXPECT_EQ(rule.Max->value, 9);
  auto& group = static_cast<fluid_UIGroup&>(
      *static_cast<fluid_FLUIDUIDescription&>(*d.userInterface).entries.at(0));
  ASSERT_NE(group.Modal, nullptr);
  EXPECT_TRUE(group.Modal->value);
  // Guards the index on the next line against an empty list.
  ASSERT_EQ(group.entries.size(), 1u);
  EXPECT_NE(static_cast<fluid_UIField&>(*group.entries[0]).FgColor, nullptr);
  // The version element was an unknown child before writing and has to return as one.
  EXPECT_EQ(d.UnknownChildCount(), 1u);
}
