/*
 * Checks dictionaries against IDL type codes through orbVerifyType and orbVerifyClass: a struct
 * with an enum member, a union behind an alias, and a union that nests itself in lists. Three
 * outcomes are told apart: true for a match, zyn::TypeError for a wrong or missing part, and false
 * for a union with no known member. The fixture redirects standard output to memory, so tests can
 * also compare the diagnostics printed on the way.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "server_interface/ZynIDL/Utils.h"
#include "support/core/Logger.h"

namespace {

namespace U = ZynIDL::Utils;
using zyn::Dict;
using zyn::List;
using zyn::Value;

class TypeCheck : public testing::Test {
 protected:
  void SetUp() override { zyn::SetStdOut(out_); }
  void TearDown() override { zyn::SetStdOut(nullptr); }
  std::string text() const { return out_->text(); }
  // gtest builds a new fixture object for each test, so text() starts empty and holds no output
  // from an earlier test.
  std::shared_ptr<zyn::MemoryTextStream> out_ = std::make_shared<zyn::MemoryTextStream>();
};

// Passing false for withId leaves the repository id out, for the cases that turn on its absence.
Value Info(std::initializer_list<Dict::Entry> members, bool withId = true) {
  Dict d(members);
  if (withId) d.set(Value(U::kRepoIdKey), Value("IDL:Framework/ComponentInfo:1.0"));
  return Value(std::move(d));
}

TEST_F(TypeCheck, ComponentInfo) {
  EXPECT_TRUE(U::orbVerifyClass(Info({{"name", "n"}, {"type", "component_CLIENT"}}), Framework::_tc_ComponentInfo));
  // Without the repository-id check the dictionary need not name its type.
  EXPECT_TRUE(U::orbVerifyType(Info({{"name", "n"}, {"type", "component_TP"}}, false), Framework::_tc_ComponentInfo,
                               false));

  try {
    U::orbVerifyClass(Info({{"name", "n"}}), Framework::_tc_ComponentInfo);
    FAIL() << "no error";
  } catch (const zyn::TypeError& e) {
    EXPECT_STREQ(e.what(), "Missing Struct Attribute \"type\"");
  }
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(text().rfind("Missing Struct Attribute \"type\"\nObject=", 0), 0u) << text();
  EXPECT_NE(text().find("\nType=\n\t0 "), std::string::npos) << text();

  struct Bad {
    Value v;
    const char* message;
  };
  // Each row spoils one thing: the enum label, a string member given as a number, the repository
  // id, and the outer value's own kind. Messages are compared as prefixes, so details may follow
  // them.
  const Bad bad[] = {
      {Info({{"name", "n"}, {"type", "component_NONE"}}), "Expected EnumType"},
      {Info({{"name", 1}, {"type", "component_TP"}}), "Expected StringType"},
      {Info({{"name", "n"}, {"type", "component_TP"}}, false), "Expected RepositoryId"},
      {Value(List{}), "Expected StructType"},
  };
  for (const auto& b : bad) {
    try {
      U::orbVerifyClass(b.v, Framework::_tc_ComponentInfo);
      // Unlike FAIL, this does not leave the test, so the remaining rows still run.
      ADD_FAILURE() << b.message;
    } catch (const zyn::TypeError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(b.message, 0), 0u) << e.what();
    }
  }
}

TEST_F(TypeCheck, DisplayNameAsItsUnion) {
  EXPECT_TRUE(U::orbVerifyType(Value(Dict{{"utf_strVal", "x"}}), Framework::_tc_DisplayName, false));
  EXPECT_TRUE(U::orbVerifyType(Value(Dict{{"i32Val", 3}}), Framework::_tc_DisplayName, false));
  // Members are not converted: the string "3" is refused for an integer, just as the string "ab"
  // is refused below where Bytes pass.
  EXPECT_THROW(U::orbVerifyType(Value(Dict{{"i32Val", "3"}}), Framework::_tc_DisplayName, false), zyn::TypeError);
  EXPECT_TRUE(U::orbVerifyType(Value(Dict{{"blobVal", zyn::Bytes("ab")}}), Framework::_tc_DisplayName, false));
  EXPECT_THROW(U::orbVerifyType(Value(Dict{{"blobVal", "ab"}}), Framework::_tc_DisplayName, false), zyn::TypeError);
  // No member carried: false, not a failure.
  EXPECT_FALSE(U::orbVerifyType(Value(Dict{{"other", 1}}), Framework::_tc_DisplayName, false));
  EXPECT_NE(text().find("ERROR Invalid Union. One of the following keys are not found boolVal, i32Val"),
            std::string::npos)
      << text();
  // The alias's own id, with the check on.
  EXPECT_TRUE(U::orbVerifyType(Value(Dict{{"utf_strVal", "x"}, {U::kRepoIdKey, "IDL:Framework/DisplayName:1.0"}}),
                               Framework::_tc_DisplayName, true));
  // The member itself is valid here; the id of a different type is enough to throw.
  EXPECT_THROW(U::orbVerifyType(Value(Dict{{"utf_strVal", "x"}, {U::kRepoIdKey, "IDL:Utility/DictionaryValue:1.0"}}),
                                Framework::_tc_DisplayName, true),
               zyn::TypeError);
}

TEST_F(TypeCheck, FilterRecursion) {
  // Wraps a value in a one-element "filterand" list and gives the new level its own repository id,
  // as orbVerifyClass checks ids.
  auto filter = [](Value inner) {
    return Value(Dict{{"filterand", List{std::move(inner)}}, {U::kRepoIdKey, "IDL:Utility/Filter:1.0"}});
  };
  Value leaf(Dict{{"hasname", "x"}, {U::kRepoIdKey, "IDL:Utility/Filter:1.0"}});
  Value v = leaf;
  // Each pass adds one level, so the check must descend through 50 lists to reach the leaf.
  for (int i = 0; i < 50; ++i) v = filter(v);
  EXPECT_TRUE(U::orbVerifyClass(v, Utility::_tc_Filter));
  // A plain string does not fit "hasuuid", and the error must come out through two enclosing
  // filters.
  Value badLeaf(Dict{{"hasuuid", "x"}, {U::kRepoIdKey, "IDL:Utility/Filter:1.0"}});
  EXPECT_THROW(U::orbVerifyClass(filter(filter(badLeaf)), Utility::_tc_Filter), zyn::TypeError);
  // An inner union carrying no member makes the whole check false.
  Value emptyLeaf(Dict{{"nothing", 1}, {U::kRepoIdKey, "IDL:Utility/Filter:1.0"}});
  EXPECT_FALSE(U::orbVerifyClass(filter(emptyLeaf), Utility::_tc_Filter));
}

}  // namespace
