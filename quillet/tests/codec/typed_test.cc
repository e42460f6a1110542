// FLUID elements through the module's own entry point: the typed classes, not the generic
// element, decide what is written and what is refused.
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "quillet/quillet.h"

namespace {

std::string FromBinary(std::string_view in, int& status) {
  const QuilletModule* module = initQuillet();
  QuilletArg arg{QUILLET_BYTES, reinterpret_cast<const unsigned char*>(in.data()), in.size()};
  QuilletResult r{};
  status = module->methods[0].function(&arg, 1, &r);  // FromBinary
  std::string out(reinterpret_cast<const char*>(r.data), r.length);
  module->freeResult(&r);
  return out;
}

// A tuple list with one tuple "A" holding `values`, as XML text.
std::string TupleList(std::string_view values) {
  return "<ParamTupleList xmlns='file:///Fluid.xsd'><ParamTuple ParamName='A'>" +
         std::string(values) + "</ParamTuple></ParamTupleList>";
}

TEST(TypedFluid, MissingBooleanIsWrittenFalse) {
  int status = -1;
  std::string out = FromBinary(TupleList("<ParamValue_Boolean/>"), status);
  ASSERT_EQ(status, QUILLET_OK) << out;
  EXPECT_NE(out.find("<ParamValue_Boolean value=\"false\"/>"), std::string::npos) << out;
}

TEST(TypedFluid, SecondValueOfATupleReplacesTheFirst) {
  int status = -1;
  std::string out = FromBinary(
      TupleList("<ParamValue_Integer value='1'/><ParamValue_Integer value='2'/>"), status);
  ASSERT_EQ(status, QUILLET_OK) << out;
  EXPECT_NE(out.find("value=\"2\""), std::string::npos) << out;
  EXPECT_EQ(out.find("value=\"1\""), std::string::npos) << out;
}

TEST(TypedFluid, BooleanTextOtherThanTrueOrFalseIsAParsingError) {
  int status = -1;
  std::string out = FromBinary(TupleList("<ParamValue_Boolean value='TRUE'/>"), status);
  EXPECT_EQ(status, QUILLET_RUNTIME_ERROR);
  EXPECT_EQ(out, "Parsing error");
}

}  // namespace
