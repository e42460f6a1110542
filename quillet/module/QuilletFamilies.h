// The vocabularies the module registers at start-up, in any order (TN_XMLStartUp orders
// them): those of the schema classes when they are built.
#pragma once

#include <span>

#include "xml/TN_XMLStartUp.h"

std::span<const TN_XMLFamily> QuilletFamilies();
