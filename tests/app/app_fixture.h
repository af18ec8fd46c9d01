// A test with a device root and a runtime folder of its own (tests/support/temp_root.h).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_root.h"

class AppRootTest : public ::testing::Test {
 protected:
  TempRoot temp_;
  // A folder for the test's own files (screenshots), inside the temporary root.
  std::string dir_ = temp_.root() + "/..";
};
