#include "module/QuilletFamilies.h"

// The vocabularies come from the schema classes when they are part of the build.
#if __has_include("schemas/QuilletSchemaFamilies.h")
#include "schemas/QuilletSchemaFamilies.h"
std::span<const TN_XMLFamily> QuilletFamilies() { return QuilletSchemaFamilies(); }
#else
std::span<const TN_XMLFamily> QuilletFamilies() { return {}; }
#endif
