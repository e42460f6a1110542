// The process-wide seams of zyndiag, wired once before anything runs.
#include "support/core/Logger.h"
#include "support/data/QuilletLoader.h"
#include "support/xml/ZynXML.h"
#include "zyndiag/ZynDiag.h"

namespace zyn::diag {

void startup() {
  SetLoggerForm(LoggerForm::Older);
  SetProductXMLForm(ProductXMLForm::Diagnostics);
  // The library is opened when the first binary document needs it.
  SetBinaryXMLConverter([](std::string_view binary) { return QuilletLoader::Instance().FromBinary(binary); });
}

}  // namespace zyn::diag
