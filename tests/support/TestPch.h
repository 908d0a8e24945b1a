#pragma once
// Headers nearly every test includes, compiled once per build and shared by all test targets.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/World.h"
