// Keys of media handling in job tickets and media resources. Wire texts, exactly as the
// server spells them.
#pragma once

#include "server_interface/ZynIDL/KeyTable.h"

// Pairs each C++ name for a media key or value with its exact wire text in one X-macro list, so a
// new entry needs a single X line; the text on the right may not be respelt, since it has to match
// the server's.
#define ZYN_PROC_RES_DEFINES_TABLE(X) \
  X(OUTPUT_MEDIAINFO_CATEGORY, "output_MediaHandling_MediaInformation_Category") \
  X(OUTPUT_MEDIAINFO_CATEGORY_NAME, "Media") \
  X(OUTPUT_MEDIAINFO_CATEGORY_TRAY, "Tray") \
  X(OUTPUT_MEDIAINFO_CATEGORY_TYPE, "Media Type") \
  X(OUTPUT_MEDIAINFO_NAME, "output_MediaHandling_MediaInformation_NameDict") \
  X(OUTPUT_MEDIAINFO_TYPE, "output_MediaHandling_MediaInformation_TypeDict") \
  X(OUTPUT_MEDIAINFO_TRAY, "output_MediaHandling_MediaInformation_Tray") \
  X(PRKEY_MEDIA_ID, "id") \
  X(PRKEY_MEDIA_TYPE, "type") \
  X(PRKEY_MEDIA_SUBSTRATE, "substrate") \
  X(PRKEY_MEDIA_WIDTH, "width") \
  X(PRKEY_MEDIA_HEIGHT, "height") \
  X(PRKEY_MEDIA_THICKNESS, "thickness") \
  X(PRKEY_MEDIA_ROLL, "roll") \
  X(PRKEY_MEDIA_POLARITY, "polarity") \
  X(PRKEY_MEDIA_DOUBLESIDED, "double_sided") \
  X(PRKEY_MEDIAMAPS_LOADED, "loaded") \
  X(POLARITY_VALUE_POS, "POS") \
  X(POLARITY_VALUE_NEG, "NEG") \
  X(POLARITY_VALUE_POSNEG, "POSNEG") \
  X(PRKEY_VALIDATION, "validation")

namespace ZynProcResDefines {
// The table is passed by name and expanded here, so it must still be defined at this point. The
// #undef below then keeps it from leaking into files that include this header.
ZYN_KEY_MODULE(ZYN_PROC_RES_DEFINES_TABLE)
}  // namespace ZynProcResDefines

#undef ZYN_PROC_RES_DEFINES_TABLE
