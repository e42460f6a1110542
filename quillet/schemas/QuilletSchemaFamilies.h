// The registrations of every vocabulary described under quillet/schemas, one entry per
// vocabulary, for the module's start-up table (TN_XMLStartUp puts them in order).
#pragma once

#include <span>

#include "xml/TN_XMLStartUp.h"

std::span<const TN_XMLFamily> QuilletSchemaFamilies();
