/*
 * Creates the shared home before the first test and deletes it after the last; home() must only be
 * called between those two points.
 */
#include "PeripheryHome.h"

#include <gtest/gtest.h>

namespace periphery {
namespace {
mivutest::TempHome* g_home = nullptr;

struct HomeEnvironment : ::testing::Environment {
    void SetUp() override { g_home = new mivutest::TempHome; }
    void TearDown() override { delete g_home; g_home = nullptr; }
};
const auto* registered = ::testing::AddGlobalTestEnvironment(new HomeEnvironment);
} // namespace

const mivutest::TempHome& home() { return *g_home; }
} // namespace periphery
