// Cases arrive with the implementation.
#include <gtest/gtest.h>

TEST(Placeholder, Builds) { SUCCEED(); }
