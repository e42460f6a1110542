#include "psio/TNPSBinDataIO.h"

#include "psio/TNPSException.h"

namespace TNPSBinData {

uint8_t MakeTypeByte(uint8_t kind, int width) {
  switch (width) {
    case 0:
      return kind;
    case 1:
      return kind | 0x20;
    case 2:
      return kind | 0x40;
    case 4:
      return kind | 0x60;
    case 8:
      return kind | 0x80;
    default:
      throw TNPSException(TNPSException::kRangeCheck, "TNPSBinData::MakeTypeByte");
  }
}

}  // namespace TNPSBinData
