/*
 * These tests feed small XML strings through a parser and check what the rule and level functions
 * make of the resulting element tree. An xmlFluidDependency works on the tree it is given, not on
 * a private one: the tests keep the root element and look at it again after the constructor,
 * remove or validate has run. The last test needs no such object and calls free functions on
 * elements picked out of a parsed tree by position.
 */
#include "ZynFLUIDDesc.h"

#include <gtest/gtest.h>

using namespace zyn;

namespace {

// The wrapper element matters because the xmlFluidDependency constructor throws UsageError for a
// different root, as the Other document below shows.
Element Parse(const std::string& body) {
  return ParseBytes("<?xml version=\"1.0\"?>\n<FLUIDDependencyDescription>" + body +
                    "</FLUIDDependencyDescription>");
}

// An element without ParamName gives an empty text after the colon instead of throwing, so a stray
// child would show up in the comparison.
std::vector<std::string> Tags(const Element& e) {
  std::vector<std::string> t;
  for (const auto& c : e.elems()) t.push_back(c.type() + ":" + c.getAttribute_None("ParamName").value_or(""));
  return t;
}

TEST(FluidDependency, MergesSameParameterRulesWithoutTokens) {
  Element root = Parse(
      "<Dependency ParamName=\"A\"><DependencyEntry PropertyName=\"Value\"/></Dependency>"
      "<Dependency ParamName=\"A\"><DependencyEntry PropertyName=\"Editable\"/></Dependency>"
      "<Dependency ParamName=\"A\"><ParamValue_Token Value=\"t\"/><DependencyEntry PropertyName=\"X\"/></Dependency>"
      "<Dependency ParamName=\"B\"/>");
  // Merging happens in the constructor. The first two A rules become one with the entries Value
  // and Editable, in document order; the third holds a ParamValue_Token and stays a rule of its
  // own, so four rules become three.
  xmlFluidDependency dep(root);
  EXPECT_EQ(Tags(root), (std::vector<std::string>{"Dependency:A", "Dependency:A", "Dependency:B"}));
  Element a = dep.get("A", false);
  ASSERT_EQ(a.elems().size(), 2u);
  EXPECT_EQ(a.elems()[1].getAttribute("PropertyName"), "Editable");
  EXPECT_THROW(dep.get("C", false), KeyError);
  // Without the second argument a missing rule is supplied with its ParamName filled in; with
  // false the same lookup throws KeyError.
  EXPECT_EQ(dep.get("C").getAttribute("ParamName"), "C");
  EXPECT_THROW(xmlFluidDependency(ParseBytes("<?xml version=\"1.0\"?><Other/>")), UsageError);
}

TEST(FluidDependency, RemoveKeepsNamedTriggersAndDropsEmptyRules) {
  Element root = Parse(
      "<Dependency ParamName=\"A\">"
      "<DependencyEntry PropertyName=\"Editable\">"
      "<DependencyTrigger ParamName=\"X\"/><DependencyTrigger ParamName=\"Y\"/></DependencyEntry>"
      "<DependencyEntry PropertyName=\"Editable\"><DependencyTrigger ParamName=\"Z\"/></DependencyEntry>"
      "<DependencyEntry PropertyName=\"Value\"><DependencyTrigger ParamName=\"Z\"/></DependencyEntry>"
      "</Dependency>"
      "<Dependency ParamName=\"T\"><ParamValue_Token Value=\"k\"/>"
      "<DependencyEntry PropertyName=\"Value\"/></Dependency>");
  xmlFluidDependency dep(root);
  // The list names the triggers to keep. The first Editable entry keeps X and loses Y, the second
  // has just Z and disappears with it, and the Value entry is untouched because another property
  // was named. Three entries become two.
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
  Element root = Parse(
      "<Dependency ParamName=\"A\" Stray=\"1\">"
      "<DependencyEntry PropertyName=\"Value\" ValueParamName=\"V\">"
      "<ParamValue_String Value=\"s\"/>"
      "<DependencyTrigger ParamName=\"X\" Equal=\"false\"><ParamValue_Integer Value=\"1\"/><Junk/></DependencyTrigger>"
      "</DependencyEntry><Note/></Dependency>");
  xmlFluidDependency dep(root);
  auto mem = std::make_shared<MemoryTextStream>();
  BaseFileLogger log(mem);
  dep.validate(log);
  // The order of the messages is part of the check: a rule's own attributes and children come
  // first, then the entry inside it, then the trigger inside that.
  EXPECT_EQ(mem->text(),
            "\tWARNING: Removing Unexpected Attribute Stray from Dependency\n"
            "\tWARNING: Removing Unexpected Element Note from Dependency\n"
            "\tWARNING: Removing Unexpected Attribute ValueParamName from DependencyEntry\n"
            "\tWARNING: Removing Unexpected Element Junk from DependencyTrigger\n");
  EXPECT_EQ(log.getWarningCnt(), 4);
  Element entry = dep.get("A", false).elems()[0];
  EXPECT_FALSE(entry.hasAttribute("ValueParamName"));
  EXPECT_EQ(entry.elems().size(), 2u);
  EXPECT_EQ(log.indent(), 0);
}

TEST(FluidUI, LevelsAreInheritedUpToTheDescription) {
  Element ui = ParseBytes(
      "<?xml version=\"1.0\"?><FLUIDUIDescription>"
      "<UIGroup Key=\"g\" EditLevel=\"3\"><UIField Key=\"a\"/><UIField Key=\"b\" EditLevel=\"7\"/></UIGroup>"
      "<UIField Key=\"c\"/><Other/></FLUIDUIDescription>");
  Element group = ui.elems()[0];
  // Field a has no level and takes the 3 of its group, b has its own 7, and c finds none on the
  // way up and gets the default.
  EXPECT_EQ(FindMaxLevel(group.elems()[0], "EditLevel"), 3);
  EXPECT_EQ(FindMaxLevel(group.elems()[1], "EditLevel"), 7);
  EXPECT_EQ(FindMaxLevel(ui.elems()[1], "EditLevel"), DefaultUILevel);
  EXPECT_EQ(FindMaxLevel(group.elems()[0], "ShowLevel"), DefaultUILevel);
  EXPECT_THROW(FindMaxLevel(ui.elems()[2], "EditLevel"), ValueError);

  // The group between a field and the description is skipped, and the description answers with its
  // own type.
  EXPECT_EQ(FluidParent(group.elems()[0]), "FLUIDUIDescription");
  EXPECT_EQ(FluidParent(group), "FLUIDUIDescription");
  EXPECT_EQ(FluidParent(ui), "FLUIDUIDescription");
  EXPECT_EQ(JDFPath2FluidParam("a/b"), "jdfp_a/b");
  EXPECT_EQ(JDFPathActive2FluidParam("a/b"), "jdfpa_a/b");
}

}  // namespace
