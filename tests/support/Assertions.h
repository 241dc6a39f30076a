#pragma once

#include <string>

// A pattern for EXPECT_DEATH that matches the C library's report of a failed assertion
// on exactly this expression text.
std::string AssertionReport(const std::string& expression);
