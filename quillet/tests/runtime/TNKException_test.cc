/*
 * Checks the exception classes from three sides: what they say about themselves, what survives a
 * copy, and which handlers catch them. A table of factories builds one object per row and looks at
 * it through a Throwable pointer, so the virtual functions are what is tested. WithStack adds a
 * class with stack text, which a copy, an assignment or a throw leaves behind.
 */
#include "runtime/TNKException.h"

#include <functional>
#include <memory>

#include <gtest/gtest.h>

namespace {

using TNK::WString;

// Stands for an exception whose constructor fills the stack trace text.
class WithStack : public TNK::RuntimeException {
 public:
  // The code is fixed at 1, which the copy test relies on. The stack text is set in the body
  // because it is not an argument of the base constructor.
  WithStack(WString message, WString stack) : RuntimeException(std::move(message), 1, true) {
    setStackTraceText(std::move(stack));
  }
  // toString and handlers for a base class take the name from here; without the override they
  // would report the base's name.
  std::u16string_view getClassName() const override { return u"WithStack"; }
};

struct ClassCase {
  const char* label;
  // A factory instead of a finished object, because rows are copied out of an initializer list and
  // a unique_ptr cannot be copied.
  std::function<std::unique_ptr<TNK::Throwable>()> make;
  // A view is enough, since the rows point at string literals, which outlive the table.
  std::u16string_view className;
  // The class name, then a colon and the message if there is one, then the stack text with nothing
  // added between, as the "with stack text" row shows.
  WString description;
  int32_t code;  // -1: not a TNK::Exception
};

std::vector<ClassCase> classCases() {
  return {
      {"Throwable", [] { return std::make_unique<TNK::Throwable>(u"t"); }, u"Throwable",
       u"Throwable: t", -1},
      {"Exception", [] { return std::make_unique<TNK::Exception>(u"bad header", 0, true); },
       u"Exception", u"Exception: bad header", 0},
      {"RuntimeException", [] { return std::make_unique<TNK::RuntimeException>(1); },
       u"RuntimeException", u"RuntimeException", 1},
      {"IllegalArgumentException",
       [] { return std::make_unique<TNK::IllegalArgumentException>(u"target buffer is too small"); },
       u"IllegalArgumentException", u"IllegalArgumentException: target buffer is too small", 0},
      {"IllegalArgumentException()", [] { return std::make_unique<TNK::IllegalArgumentException>(); },
       u"IllegalArgumentException", u"IllegalArgumentException", 0},
      {"IllegalThreadStateException",
       [] { return std::make_unique<TNK::IllegalThreadStateException>(); },
       u"IllegalThreadStateException", u"IllegalThreadStateException", 0},
      {"IllegalStateException",
       [] { return std::make_unique<TNK::IllegalStateException>(u"lock not held"); },
       u"IllegalStateException", u"IllegalStateException: lock not held", 0},
      {"IllegalMonitorStateException",
       [] { return std::make_unique<TNK::IllegalMonitorStateException>(u"m"); },
       u"IllegalMonitorStateException", u"IllegalMonitorStateException: m", 0},
      {"with stack text",
       [] { return std::make_unique<WithStack>(u"ACCESS_VIOLATION\nat location:", u"\n  frame 0"); },
       u"WithStack", u"WithStack: ACCESS_VIOLATION\nat location:\n  frame 0", 1},
      {"UnsupportedEncodingException",
       [] {
         return std::make_unique<TNK::UnsupportedEncodingException>(
             u"String::transcode illegal encoder\n");
       },
       u"UnsupportedEncodingException",
       u"UnsupportedEncodingException: String::transcode illegal encoder\n", 0},
      {"TranscodingException", [] { return std::make_unique<TNK::TranscodingException>(); },
       u"TranscodingException", u"TranscodingException", 0},
      {"UTFDataFormatException", [] { return std::make_unique<TNK::UTFDataFormatException>(); },
       u"UTFDataFormatException", u"UTFDataFormatException", 0},
  };
}

TEST(TNKException, ClassNamesDescriptionsAndCodes) {
  for (const ClassCase& c : classCases()) {
    // Adds the row's label to any failure in this pass of the loop, since all rows share the same
    // checks.
    SCOPED_TRACE(c.label);
    std::unique_ptr<TNK::Throwable> t = c.make();
    EXPECT_EQ(t->getClassName(), c.className);
    EXPECT_EQ(t->toString(), c.description);
    EXPECT_EQ(t->getMessage(), t->getDetailMessage());
    // The code belongs to Exception, not Throwable, so the cast doubles as a check of the
    // hierarchy: it must give null for the plain Throwable row.
    auto* e = dynamic_cast<TNK::Exception*>(t.get());
    if (c.code < 0) {
      EXPECT_EQ(e, nullptr);
    } else {
      // An ASSERT leaves the test here, so the null pointer is not used on the next line.
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->getCode(), c.code);
    }
  }
}

TEST(TNKException, EmptyMessageGivesClassNameWithoutColon) {
  TNK::Exception e;
  EXPECT_EQ(e.toString(), u"Exception");
  EXPECT_TRUE(e.getMessage().empty());
  EXPECT_EQ(e.getCode(), 0);
}

TEST(TNKException, CopyKeepsMessageAndCodeButDropsStackText) {
  WithStack original(u"crash", u"\nframe");
  ASSERT_EQ(original.stackTraceText(), u"\nframe");

  WithStack copy(original);
  EXPECT_EQ(copy.getMessage(), u"crash");
  EXPECT_EQ(copy.getCode(), 1);
  EXPECT_TRUE(copy.stackTraceText().empty());
  EXPECT_EQ(copy.toString(), u"WithStack: crash");

  // The target starts with stack text of its own to show that assignment clears it, not merely
  // fails to copy the source's.
  WithStack assigned(u"other", u"\nx");
  assigned = original;
  EXPECT_EQ(assigned.getMessage(), u"crash");
  EXPECT_TRUE(assigned.stackTraceText().empty());

  // The copy made by the throw itself loses the text too.
  try {
    throw original;
  } catch (const TNK::Throwable& caught) {
    // The thrown copy has the static type of the operand, WithStack, and catching by reference
    // does not slice it, so the class name survives while the text does not.
    EXPECT_EQ(caught.getClassName(), u"WithStack");
    EXPECT_TRUE(caught.stackTraceText().empty());
  }
}

// True if a handler for this type catches what the call throws. False covers both another
// exception, which is swallowed here, and no throw at all, so a false result alone does not prove
// that something was thrown.
template <typename Handler>
bool caughtAs(const std::function<void()>& thrower) {
  try {
    thrower();
  } catch (const Handler&) {
    return true;
  } catch (...) {
    return false;
  }
  return false;
}

TEST(TNKException, CaughtByBaseClasses) {
  auto threadState = [] { throw TNK::IllegalThreadStateException(); };
  // IllegalThreadStateException sits below IllegalArgumentException, so handlers for bad arguments
  // catch it too. Despite its name it is not an IllegalStateException.
  EXPECT_TRUE(caughtAs<TNK::IllegalArgumentException>(threadState));
  EXPECT_TRUE(caughtAs<TNK::RuntimeException>(threadState));
  EXPECT_TRUE(caughtAs<TNK::Exception>(threadState));
  EXPECT_TRUE(caughtAs<TNK::Throwable>(threadState));
  EXPECT_FALSE(caughtAs<TNK::IllegalStateException>(threadState));

  auto utf = [] { throw TNK::UTFDataFormatException(); };
  // This class derives from Exception but not from RuntimeException, so a handler for
  // RuntimeException lets it pass.
  EXPECT_FALSE(caughtAs<TNK::RuntimeException>(utf));
  EXPECT_TRUE(caughtAs<TNK::Exception>(utf));

  // A handler for the base still sees the thrown class through the virtual name.
  try {
    threadState();
  } catch (const TNK::Throwable& t) {
    EXPECT_EQ(t.getClassName(), u"IllegalThreadStateException");
  }
}

}  // namespace
