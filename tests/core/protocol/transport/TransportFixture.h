#pragma once
// The transport tests use the shared fake-service harness.
#include "support/ServiceHarness.h"

namespace transporttest {
using namespace testsupport;
} // namespace transporttest
