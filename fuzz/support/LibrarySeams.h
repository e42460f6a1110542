// The support library's seams to the library, filled as the programs' start-up fills them,
// but over the library linked into the fuzz target (through the same module table and
// loader).
#pragma once

#include <cstdlib>
#include <string_view>

#include "quillet/quillet.h"
#include "support/data/QuilletLoader.h"
#include "support/data/ZynData.h"
#include "support/xml/ZynXML.h"

namespace fuzz {

inline zyn::QuilletLoader& LinkedQuillet() {
  static zyn::QuilletLoader loader = [] {
    setenv("QUILLET_CRASH_FILTER", "0", 1);  // the sanitizers report crashes themselves
    return zyn::QuilletLoader(initQuillet());
  }();
  return loader;
}

inline void InstallLibrarySeams() {
  static const bool installed = [] {
    zyn::SetBinaryXMLConverter([](std::string_view b) { return LinkedQuillet().FromBinary(b); });
    zyn::SetTrStrSubstitute([](std::string_view b) { return LinkedQuillet().TrStrSubstitute(b); });
    return true;
  }();
  (void)installed;
}

}  // namespace fuzz
