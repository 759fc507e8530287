#include "engine/common/Statistics.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tonvane::common;

namespace {

int TinvSteps(double p, unsigned df, double* x) {
    int steps = 0;
    *x = Bisect([p, df](double t) { return StudentTCdf(t, df) - p; }, -1000, 1000, 1e-5, &steps);
    return steps;
}

TEST(Statistics, StudentTQuantiles) {
    EXPECT_NEAR(TINV(0.05, 10), -1.8122, 1e-4);
    EXPECT_NEAR(TINV(0.025, 5), -2.5702, 1e-4);
    double x = 0;
    EXPECT_EQ(TinvSteps(0.05, 10, &x), 22);
    EXPECT_EQ(TinvSteps(0.025, 5, &x), 20);
    // The default p-value 0.1 halved, at the slots-per-bit the usual bands give.
    EXPECT_NEAR(std::fabs(TINV(0.05, 5)), 2.015, 1e-3);
    EXPECT_NEAR(std::fabs(TINV(0.05, 2)), 2.920, 1e-3);
}

TEST(Statistics, DistributionFunctionAndItsParts) {
    // The quadrature does not resolve the endpoint singularity: a jump at 0.
    EXPECT_NEAR(StudentTCdf(0, 10), 0.531, 1e-3);
    EXPECT_NEAR(StudentTCdf(-1e-9, 10), 0.469, 1e-3);
    EXPECT_NEAR(GammaFunction(1), 1.0, 1e-4);
    EXPECT_NEAR(GammaFunction(0.5), 1.7724, 1e-3);
    EXPECT_EQ(GammaFunction(0), 1.0);
    EXPECT_EQ(GammaFunction(-2.5), 1.0);
    EXPECT_EQ(CompensatedSum({1e16, 1, -1e16}), 1.0);
    EXPECT_EQ(CompensatedSum({}), 0.0);
    const auto [s, e] = TwoSum(1e16, 1.0);
    EXPECT_EQ(s, 1e16);
    EXPECT_EQ(e, 1.0);
}

TEST(Statistics, BisectionEndsWhereNoPointIsWithinTolerance) {
    // Targets inside the jump at 0 or beyond the range's ends have no solution.
    struct Case { double p; unsigned df; };
    const Case cases[] = {{0.5, 10}, {1.0, 1}, {1.0, 10}, {0.9999, 10}, {0.0001, 1}};
    for (const auto& c : cases) {
        double x = 0;
        TinvSteps(c.p, c.df, &x);
        EXPECT_TRUE(std::isfinite(x)) << c.p << " " << c.df;
    }
    // p-value 1 and 0.9999 as the code book asks (halved), with 1 and 10 degrees of freedom.
    for (double pvalue : {1.0, 0.9999})
        for (unsigned df : {1u, 10u}) EXPECT_TRUE(std::isfinite(TINV(pvalue * 0.5, df)));
    // Inside the jump the search settles at 0: a threshold that accepts everything.
    EXPECT_NEAR(TINV(0.5, 10), 0.0, 1e-9);
}

}  // namespace
