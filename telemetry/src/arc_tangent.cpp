// The arc tangent in double-double arithmetic (about 106 bits), rounded once at the end, so
// that the result is the correctly rounded one for all but arguments within about 2^-50 of
// an ulp's midpoint. Only +, -, * and / are used, which IEEE 754 rounds the same everywhere,
// so every build gives the same bits. Fused multiply-adds would change them: the build
// compiles this file without contraction.
#include "arc_tangent.h"

#include <array>
#include <cmath>

namespace skellan {
namespace {

// hi + lo, |lo| at most half an ulp of hi.
struct Wide {
    double hi;
    double lo;
};

Wide TwoSum(double a, double b) {
    const double s = a + b;
    const double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

// Needs |a| >= |b| (or a == 0).
Wide QuickTwoSum(double a, double b) {
    const double s = a + b;
    return {s, b - (s - a)};
}

Wide Split(double a) {
    constexpr double kSplitter = 134217729.0;  // 2^27 + 1
    const double t = kSplitter * a;
    const double hi = t - (t - a);
    return {hi, a - hi};
}

Wide TwoProduct(double a, double b) {
    const double p = a * b;
    const Wide x = Split(a);
    const Wide y = Split(b);
    return {p, ((x.hi * y.hi - p) + x.hi * y.lo + x.lo * y.hi) + x.lo * y.lo};
}

Wide Add(Wide a, Wide b) {
    Wide s = TwoSum(a.hi, b.hi);
    const Wide t = TwoSum(a.lo, b.lo);
    s.lo += t.hi;
    s = QuickTwoSum(s.hi, s.lo);
    s.lo += t.lo;
    return QuickTwoSum(s.hi, s.lo);
}

Wide Negate(Wide a) { return {-a.hi, -a.lo}; }

Wide Multiply(Wide a, Wide b) {
    Wide p = TwoProduct(a.hi, b.hi);
    p.lo += a.hi * b.lo + a.lo * b.hi;
    return QuickTwoSum(p.hi, p.lo);
}

Wide Multiply(Wide a, double b) {
    Wide p = TwoProduct(a.hi, b);
    p.lo += a.lo * b;
    return QuickTwoSum(p.hi, p.lo);
}

// Long division, one double-precision quotient digit at a time.
Wide Divide(Wide a, Wide b) {
    const double q1 = a.hi / b.hi;
    Wide r = Add(a, Negate(Multiply(b, q1)));
    const double q2 = r.hi / b.hi;
    r = Add(r, Negate(Multiply(b, q2)));
    const double q3 = r.hi / b.hi;
    const Wide q = QuickTwoSum(q1, q2);
    return Add(q, Wide{q3, 0.0});
}

constexpr Wide kHalfPi = {1.5707963267948966, 6.123233995736766e-17};

// atan(k/8) for k = 0..8.
constexpr std::array<Wide, 9> kAtanOfEighths = {{
    {0.0, 0.0},
    {0.12435499454676144, -3.1253241424539383e-18},
    {0.24497866312686414, 1.0698755618734451e-17},
    {0.35877067027057225, -2.4623815582638635e-17},
    {0.4636476090008061, 2.2698777452961687e-17},
    {0.5585993153435624, -5.4556305485916264e-18},
    {0.6435011087932844, 1.5834785051444286e-17},
    {0.7188299996216245, -2.1478388444456983e-17},
    {0.7853981633974483, 3.061616997868383e-17},
}};

// 1/(2n+1): atan(u) = u (1 - u^2/3 + u^4/5 - ...).
constexpr std::array<Wide, 7> kLeadingTerms = {{
    {1.0, 0.0},
    {0.3333333333333333, 1.850371707708594e-17},
    {0.2, -1.1102230246251566e-17},
    {0.14285714285714285, 7.93016446160826e-18},
    {0.1111111111111111, 6.1679056923619804e-18},
    {0.09090909090909091, -2.523234146875356e-18},
    {0.07692307692307693, -4.270088556250602e-18},
}};
// From u^14 on, |u| <= 1/16 keeps every term below 2^-60 of the sum, so the rounding errors
// of doubles stay below 2^-112 of it.
constexpr std::array<double, 7> kTrailingTerms = {
    1.0 / 15, 1.0 / 17, 1.0 / 19, 1.0 / 21, 1.0 / 23, 1.0 / 25, 1.0 / 27,
};

// atan(u) for |u| <= 1/16.
Wide SmallArcTangent(Wide u) {
    const Wide s = Multiply(u, u);
    double tail = 0.0;
    for (std::size_t n = kTrailingTerms.size(); n-- > 0;) {
        const double term = (n % 2 == 0) ? -kTrailingTerms[n] : kTrailingTerms[n];
        tail = term + s.hi * tail;
    }
    // The tail starts at u^14, whose sign is -, as of every odd power of u^2.
    Wide sum = {tail, 0.0};
    for (std::size_t n = kLeadingTerms.size(); n-- > 0;) {
        const Wide term = (n % 2 == 0) ? kLeadingTerms[n] : Negate(kLeadingTerms[n]);
        sum = Add(term, Multiply(sum, s));
    }
    return Multiply(u, sum);
}

// atan(y) for 0 <= y <= 1: atan(y) = atan(c) + atan((y - c) / (1 + y c)), c = k/8 nearest y.
Wide ReducedArcTangent(Wide y) {
    const int k = static_cast<int>(std::nearbyint(y.hi * 8.0));
    const double c = k / 8.0;
    const Wide u = Divide(Add(y, Wide{-c, 0.0}), Add(Wide{1.0, 0.0}, Multiply(y, c)));
    return Add(kAtanOfEighths[static_cast<std::size_t>(k)], SmallArcTangent(u));
}

}  // namespace

double ArcTangent(double x) {
    if (std::isnan(x)) {
        return x;
    }
    const double a = std::fabs(x);
    double result;
    if (a < 0x1p-27) {
        return x;  // x^3/3 is below half an ulp of x (this keeps -0 too)
    } else if (a > 0x1p60) {
        result = kHalfPi.hi;  // pi/2 - 1/a rounds to it
    } else if (a > 1.0) {
        const Wide r = ReducedArcTangent(Divide(Wide{1.0, 0.0}, Wide{a, 0.0}));
        const Wide sum = Add(kHalfPi, Negate(r));
        result = sum.hi + sum.lo;
    } else {
        const Wide r = ReducedArcTangent(Wide{a, 0.0});
        result = r.hi + r.lo;
    }
    return std::signbit(x) ? -result : result;
}

}  // namespace skellan
