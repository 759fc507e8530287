#pragma once
// Student's t quantile and the numeric routines under it, all in double precision.

#include <functional>
#include <utility>
#include <vector>

namespace tonvane::common {

// x with StudentTCdf(x, df) = p, searched in [-1000, 1000]. For p < 0.5 it is negative.
double TINV(double p, unsigned df);

// Halves [lo, hi] until |f(mid)| <= tolerance, f not a number, or the halvings run out
// (then the last midpoint is returned). f must be increasing. steps, when given,
// receives the number of halvings made.
double Bisect(const std::function<double(double)>& f, double lo, double hi, double tolerance,
              int* steps = nullptr);
constexpr int kMaxBisectSteps = 200;

double StudentTCdf(double t, double df);
double IncompleteBetaFunction(double x, double a, double b);
double GaussLegendreIntegral(const std::function<double(double)>& f, double lo, double hi);
double GammaFunction(double x);
double CompensatedSum(const std::vector<double>& v);
std::pair<double, double> TwoSum(double a, double b);

}  // namespace tonvane::common
