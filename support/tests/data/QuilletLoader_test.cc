/*
 * Runs XML documents through a converter module that is opened from a shared library, and checks
 * both directions of the conversion. Most tests share one loader, which opens the module on first
 * use and keeps it for the whole run. Failures are told apart by exception type: the module's own
 * errors carry its message, while load, encoding and argument errors have types of their own.
 */
#include "support/data/QuilletLoader.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";

zyn::QuilletLoader& Loader() {
  static zyn::QuilletLoader loader(std::string(ZYN_BINARY_DIR) + "/quillet/module/libQuillet.so");
  return loader;
}

// Plain-form record stream of one ver:Version element, written by hand.
std::string VersionDocument() {
  std::string uri = "file:///Revision.xsd";
  // The explicit length keeps the NUL at the end, which a plain C string would lose.
  std::string doc("TARNXMLBIN\x02\x00", 12);
  // The two bytes before the address come from its length, 21 and 20 for these 20 characters. Each
  // is one char, so the address has to stay short.
  doc += std::string("\x04\x12\x32\x05xmlns\x33", 10) + char(uri.size() + 1) + char(uri.size()) + uri;
  doc += "\x01\x12\x32\x07Version\x02";
  return doc;
}

}  // namespace

TEST(QuilletLoader, ConvertsThroughTheModule) {
  EXPECT_STREQ(Loader().Module().name, "Quillet");
  EXPECT_EQ(Loader().FromBinary(VersionDocument()),
            kDecl + "<Version xmlns=\"file:///Revision.xsd\"/>\r\n");
  EXPECT_EQ(Loader().FromBinaryText("<a b='1'/>"), kDecl + "<a b=\"1\"/>\r\n");
  std::string binary = Loader().ToBinary("<a/>");
  // What ToBinary writes begins with the ZIP variant of the signature, not the plain one used in
  // VersionDocument; FromBinary takes both.
  EXPECT_EQ(binary.substr(0, 15), std::string("TARNXMLBINZIP\x02\x00", 15));
  EXPECT_EQ(Loader().FromBinary(binary), kDecl + "<a/>\r\n");
}

TEST(QuilletLoader, FailuresCarryTheLibraryMessage) {
  struct Case {
    std::string input;
    const char* message;
  };
  const Case cases[] = {
      {"", "Parsed empty object error"},
      {"TARNXMLBIN", "Parsed empty object error"},
      {std::string("TARNXMLBIN\x03\x00\x01\x12\x32\x01" "a\x02", 18), "Parsing error"},
      {std::string("TARNXMLBIN\x02\x00\x06", 13), "Parsed empty object error"},
      {std::string("TARNXMLBIN\x02\x00\x02", 13), "Parsing error"},
      {std::string("TARNXMLBINZIP\x02\x00\x78\x5E\xFF\xFF\xFF", 20), "Parsing error"},
  };
  for (const Case& c : cases) {
    try {
      Loader().FromBinary(c.input);
      // Without this line a call that fails to throw would pass unnoticed.
      ADD_FAILURE() << "no error for " << testing::PrintToString(c.input);
    } catch (const zyn::QuilletError& e) {
      EXPECT_STREQ(e.what(), c.message) << testing::PrintToString(c.input);
    }
  }
}

TEST(QuilletLoader, ArgumentErrors) {
  // The text entry point refuses non-ASCII characters before any conversion.
  EXPECT_THROW(Loader().FromBinaryText("<a>caf\xC3\xA9</a>"), zyn::QuilletEncodingError);
  // The same bytes as a byte string are fine.
  EXPECT_EQ(Loader().FromBinary("<a>caf\xC3\xA9</a>"), kDecl + "<a>\r\ncaf\xC3\xA9</a>\r\n");
  EXPECT_THROW(Loader().Call("NoSuchFunction", "x", false), zyn::QuilletTypeError);
  EXPECT_THROW(Loader().TrMsgSubstitute("x"), zyn::QuilletError);
  EXPECT_THROW(zyn::QuilletLoader("/nonexistent/libQuillet.so"), zyn::QuilletLoadError);
}

// A module table at hand (a program linked with the library) is checked as an opened one.
TEST(QuilletLoader, TakesAModuleTableAtHand) {
  // The table belongs to the shared loader, which stays alive to the end of the run.
  zyn::QuilletLoader linked(&Loader().Module());
  EXPECT_EQ(linked.FromBinary(VersionDocument()),
            kDecl + "<Version xmlns=\"file:///Revision.xsd\"/>\r\n");
  EXPECT_THROW(zyn::QuilletLoader(static_cast<const QuilletModule*>(nullptr)),
               zyn::QuilletLoadError);
  // A copy is altered, so the shared loader's table stays intact. It is copied afresh before the
  // name is changed, so that each check has just one wrong field.
  QuilletModule other = Loader().Module();
  other.apiVersion = QUILLET_API_VERSION + 1;
  EXPECT_THROW(zyn::QuilletLoader{&other}, zyn::QuilletLoadError);
  other = Loader().Module();
  other.name = "Other";
  EXPECT_THROW(zyn::QuilletLoader{&other}, zyn::QuilletLoadError);
}
