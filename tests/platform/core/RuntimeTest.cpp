// The runtime's own services: its one seeded generator.
#include "support/Fixture.h"

using namespace platform;
using testing_support::RuntimeTest;

class RandomInts : public RuntimeTest {};

TEST_F(RandomInts, UniformInclusiveRange) {
    int counts[61] = {};
    for (int i = 0; i < 61000; ++i) {
        int v = rt().random(-30, 30);
        ASSERT_GE(v, -30);
        ASSERT_LE(v, 30);
        ++counts[v + 30];
    }
    for (int c : counts)
        EXPECT_GT(c, 700); // about 1000 each; both ends included
}
