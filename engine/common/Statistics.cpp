/*
 * Computes Student's t quantile by bisection on a t distribution function. That function is built
 * from the regularised incomplete beta function, which integrates the beta integrand with
 * ten-panel five-point Gauss–Legendre quadrature. It normalises the integral with a truncated
 * product form of the gamma function. Sums go through two-sum compensation to limit rounding loss.
 * IncompleteBetaFunction keeps the last gamma normalisation per thread, so a quantile search with
 * fixed a and b computes it only once.
 */
#include "engine/common/Statistics.h"

#include <cmath>

namespace tonvane::common {

double TINV(double p, unsigned df) {
    const double dfd = static_cast<double>(df);
    // The search goes over the CDF minus p with a tolerance of 1e-5 on that difference; p = 0.975
    // with df = 10 lands near 2.228.
    return Bisect([p, dfd](double x) { return StudentTCdf(x, dfd) - p; }, -1000.0, 1000.0, 1e-5);
}

double Bisect(const std::function<double(double)>& f, double lo, double hi, double tolerance,
              int* steps) {
    double mid = (lo + hi) * 0.5;
    double v = f(mid);
    int n = 0;
    // The distribution function jumps at 0 and is bounded by the search range, so some
    // targets have no point within the tolerance: the halvings are capped.
    while (std::fabs(v) > tolerance && n < kMaxBisectSteps) {
        // f is increasing, so a negative value means the root lies to the right. A NaN value fails
        // the loop test and ends the search at once.
        if (v < 0)
            lo = mid;
        else
            hi = mid;
        mid = (lo + hi) * 0.5;
        v = f(mid);
        ++n;
    }
    if (steps) *steps = n;
    return mid;
}

double StudentTCdf(double t, double df) {
    // df / (t² + df) turns t into the beta argument; half the regularised integral is one tail. At
    // t = 0 the argument is 1 and the tail is 0.5, so d = 0.5; negative t mirrors the result.
    const double d = 1.0 - 0.5 * IncompleteBetaFunction(df / (t * t + df), df / 2.0, 0.5);
    return t >= 0 ? d : 1.0 - d;
}

double IncompleteBetaFunction(double x, double a, double b) {
    // With b = 0.5 the integrand grows without bound toward u = 1. The Gauss nodes never touch the
    // interval ends, so no infinite value is sampled.
    const double integral = GaussLegendreIntegral(
        [a, b](double u) { return std::pow(u, a - 1.0) * std::pow(1.0 - u, b - 1.0); }, 0.0, x);
    // A quantile search calls this with the same a and b at every step; the gamma
    // products are the costly part, so the last normalisation is kept.
    thread_local double lastA = 0, lastB = 0, lastNumerator = 0, lastDenominator = 0;
    thread_local bool haveLast = false;
    if (!haveLast || lastA != a || lastB != b) {
        lastNumerator = GammaFunction(a + b);
        lastDenominator = GammaFunction(a) * GammaFunction(b);
        lastA = a;
        lastB = b;
        haveLast = true;
    }
    return integral * lastNumerator / lastDenominator;
}

double GaussLegendreIntegral(const std::function<double(double)>& f, double lo, double hi) {
    const double inner = std::sqrt(5.0 - 2.0 * std::sqrt(10.0 / 7.0)) / 3.0;
    const double outer = std::sqrt(5.0 + 2.0 * std::sqrt(10.0 / 7.0)) / 3.0;
    const double nodes[5] = {0.0, -inner, inner, -outer, outer};
    const double wInner = (322.0 + 13.0 * std::sqrt(70.0)) / 900.0;
    const double wOuter = (322.0 - 13.0 * std::sqrt(70.0)) / 900.0;
    const double weights[5] = {128.0 / 225.0, wInner, wInner, wOuter, wOuter};

    // Ten equal panels; each panel maps the nodes from [-1, 1] onto its own width h.
    const double h = (hi - lo) / 10.0;
    std::vector<double> sums;
    sums.reserve(10);
    std::vector<double> terms(5);
    double a = lo;
    for (int s = 0; s < 10; ++s) {
        for (int i = 0; i < 5; ++i) terms[i] = weights[i] * f(a + h / 2.0 + nodes[i] * h / 2.0);
        sums.push_back(CompensatedSum(terms));
        // The panel start advances by a compensated sum rather than a += h, so the rounding of
        // repeated additions stays small.
        a = CompensatedSum({a, h});
    }
    return CompensatedSum(sums) * h / 2.0;
}

double GammaFunction(double x) {
    // Zero or negative x returns 1.0 rather than a gamma value.
    if (x <= 0) return 1.0;
    double product = 1.0;
    // This is Euler's product, cut at 10000 factors. For x = 1 each factor is (1 + 1/n) / (1 +
    // 1/n) = 1, so the result is 1 = Γ(1).
    for (int n = 1; n <= 10000; ++n) product *= std::pow(1.0 + 1.0 / n, x) / (1.0 + x / n);
    return product / x;
}

double CompensatedSum(const std::vector<double>& v) {
    double s = 0.0, e = 0.0;
    for (double y : v) {
        const auto [sum, error] = TwoSum(s, y);
        s = sum;
        // The rounding errors are gathered apart and added to the sum only once, at the end.
        e += error;
    }
    return s + e;
}

std::pair<double, double> TwoSum(double a, double b) {
    const double s = a + b;
    const double z = s - a;
    // The two-sum error term: s + error equals a + b exactly in floating point.
    return {s, (a - (s - z)) + (b - z)};
}

}  // namespace tonvane::common
