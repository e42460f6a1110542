#include "psio/TNPSBinDataIO.h"

#include "psio/TNPSException.h"

namespace TNPSBinData {

void WidthError() { throw TNPSException(TNPSException::kRangeCheck, "TNPSBinData::MakeTypeByte"); }

}  // namespace TNPSBinData
