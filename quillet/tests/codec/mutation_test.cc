/*
 * Damages four valid inputs with random byte edits and passes them to XMLConvertFromBinary, 1500
 * variants of each, so 6000 conversions. A variant that still converts is skipped; one that fails
 * must leave a known message in the output string. The fixed seed makes a failing run repeatable.
 */
#include <gtest/gtest.h>

#include <random>

#include "codec_support.h"

using namespace codec_test;

// Mutated fixtures of every input form never crash or hang, and fail only with one of the
// three messages.
TEST(Mutation, OnlyTheThreeMessages) {
  Tree tree(new TN_XMLBasedObject_DOM(Q(Ver(), "Version")));
  auto* child = Add(tree.get(), Q(Tst(), "item"));
  child->StoreUnknownAttribute(Q(Tst(), "k"), XMLPD_WString(u"v & w"));
  child->Text().value = u"text";
  Add(child, Q(NoPrefix(), "np"));
  Add(tree.get(), Q(nullptr, "free"));
  const std::string fixtures[] = {
      Text(*tree, SAVE_BINARY),
      Text(*tree, SAVE_BINARY | SAVE_COMPRESSED),
      Text(*tree),
      "<!DOCTYPE a [<!ENTITY e 'x'>]><a b='&e;'>&e;<c/></a>",
  };
  std::mt19937 rng(99);
  int failures = 0;
  for (const std::string& fixture : fixtures) {
    for (int i = 0; i < 1500; ++i) {
      std::string input = fixture;
      int edits = 1 + static_cast<int>(rng() % 4);
      // Truncating at 0 empties the input, so emptiness is tested before each edit: rng() %
      // input.size() would otherwise divide by zero.
      for (int k = 0; k < edits && !input.empty(); ++k) {
        size_t at = rng() % input.size();
        switch (rng() % 4) {
          case 0: input[at] = static_cast<char>(rng()); break;
          case 1: input.resize(at); break;
          case 2: input.insert(at, 1, static_cast<char>(rng())); break;
          default: input.erase(at, 1 + rng() % 4); break;
        }
      }
      std::string out;
      if (XMLConvertFromBinary(input.data(), input.size(), out)) continue;
      ++failures;
      EXPECT_TRUE(out == kTN_ParsingError || out == kTN_ParsedEmptyObjectError ||
                  out == kTN_SavingError)
          << out;
    }
  }
  // With no failure at all, the message check above would not have run.
  EXPECT_GT(failures, 0);
}
