// ZynData: the data browser's node model and the blob kinds shown in it, for callers that
// use all of it; each part has its header.
#pragma once

#include "support/data/ZynDataBlob.h"
#include "support/data/ZynDataGraph.h"
#include "support/data/ZynDataKinds.h"
#include "support/data/ZynDataNode.h"
#include "support/data/ZynDataPS.h"
