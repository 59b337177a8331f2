#pragma once
// The container engine adapter.
#include "dockerx/engine.hpp"
