// GoogleTest helpers for tests that run inside a virtual appliance.
#pragma once

#include <gtest/gtest.h>

#include "tools/appliance/privilege.h"

// Skips the test with the reason when this process cannot build an appliance; under CI
// (CI=true), which runs as root and must run every appliance test, fails it instead.
#define APPLIANCE_REQUIRE_ROOT()                                                \
    do {                                                                        \
        const std::string appliance_missing_ = ::appliance::MissingPrivilege(); \
        if (!appliance_missing_.empty()) {                                      \
            if (::appliance::InCi()) FAIL() << appliance_missing_;              \
            GTEST_SKIP() << appliance_missing_;                                 \
        }                                                                       \
    } while (0)
