#pragma once
// A deliberate upward include: the layer check must refuse it (see tests/CMakeLists.txt).
#include "engine/core/World.h"
#include "net/Protocol.h"
