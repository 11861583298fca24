#pragma once
// Precompiled once for the tests and reused by their targets (ombrel_share_precompiled_headers,
// cmake/OmbrelTargets.cmake): the libraries' system headers and GoogleTest.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/precompiled.hpp"
