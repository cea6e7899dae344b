#pragma once
// One temporary home for the whole test program: the engine caches its home
// folder on first use, so every test of this program shares it.
#include "support/TempHome.h"

#include <QString>

namespace periphery {
const mivutest::TempHome& home();
} // namespace periphery
