#include "blocks/Maths.h"

#include <cstdint>
#include <cstring>
#include <limits>

// Double precision, round to nearest, no fused multiply-add (the engine's
// builds have none). Each function reduces its argument to a small interval
// around a point of a table or a multiple of pi / 2, and carries what a double
// would round off there as a second double (a pair: about 106 bits) up to the
// last addition, so that the result is rounded about once: within 0.6 of an
// ulp of the exact result (0.95 for the sine, cosine and tangent, and for a
// result that is subnormal, which is rounded twice), where the C library's are
// within about 0.5 (its log10 and tanh within 2).
namespace vorla::maths::own
{
namespace
{
    constexpr double infinity = std::numeric_limits<double>::infinity();
    constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

    // An unevaluated sum hi + lo, lo at most about an ulp of hi.
    struct Pair
    {
        double hi, lo;
    };

    // a + b exactly.
    Pair twoSum (double a, double b) noexcept
    {
        const double s = a + b;
        const double bPart = s - a;
        return { s, (a - (s - bPart)) + (b - bPart) };
    }

    // a + b exactly, for |a| >= |b| or a + b exact.
    Pair fastTwoSum (double a, double b) noexcept
    {
        const double s = a + b;
        return { s, b - (s - a) };
    }

    // a * b exactly, for products far from overflow and underflow: each factor
    // split into halves of 26 bits, whose products are exact.
    Pair twoProduct (double a, double b) noexcept
    {
        const auto halves = [] (double x)
        {
            const double c = 0x1.0000002p27 * x;
            const double high = c - (c - x);
            return Pair { high, x - high };
        };
        const double p = a * b;
        const auto [aHigh, aLow] = halves (a);
        const auto [bHigh, bLow] = halves (b);
        return { p, ((aHigh * bHigh - p) + aHigh * bLow + aLow * bHigh) + aLow * bLow };
    }

    Pair times (Pair a, Pair b) noexcept
    {
        const auto p = twoProduct (a.hi, b.hi);
        return fastTwoSum (p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
    }

    Pair negated (Pair a) noexcept { return { -a.hi, -a.lo }; }

    // Constants as pairs: the nearest double and the rest.
    constexpr Pair ln2 { 0x1.62e42fefa39efp-1, 0x1.abc9e3b39803fp-56 };
    constexpr Pair log2e { 0x1.71547652b82fep+0, 0x1.777d0ffda0d24p-56 };
    constexpr Pair log10e { 0x1.bcb7b1526e50ep-2, 0x1.95355baaafad3p-57 };
    constexpr Pair log10Of2 { 0x1.34413509f79ffp-2, -0x1.9dc1da994fd21p-59 };

    // ln 2 in two parts: the first has 32 significant bits, so that its
    // product with an exponent (of 11 bits) is exact.
    constexpr double ln2High = 0x1.62e42feep-1;
    constexpr double ln2Low = 0x1.a39ef35793c76p-33;

    // ln 2 / 64 in two parts, the first of 36 bits, whose product with an
    // integer below 2^17 is exact; and its inverse.
    constexpr double ln2Over64High = 0x1.62e42fefa0000p-7;
    constexpr double ln2Over64Low = 0x1.cf79abc9e3b3ap-46;
    constexpr double inverseLn2Over64 = 0x1.71547652b82fep+6;

    // pi / 2 in three parts of 33 bits, for quotients below 2^20.
    constexpr double halfPi1 = 0x1.921fb544p+0;
    constexpr double halfPi2 = 0x1.0b4611a6p-34;
    constexpr double halfPi3 = 0x1.3198a2e037073p-69;
    constexpr double twoOverPi = 0x1.45f306dc9c883p-1;

    // Adding and subtracting this rounds a double below 2^51 to an integer.
    constexpr double roundingShift = 0x1.8p52;

    uint64_t bitsOf (double x) noexcept
    {
        uint64_t b;
        std::memcpy (&b, &x, sizeof (b));
        return b;
    }

    double fromBits (uint64_t b) noexcept
    {
        double x;
        std::memcpy (&x, &b, sizeof (x));
        return x;
    }

    double nearestInteger (double x) noexcept { return (x + roundingShift) - roundingShift; }

    // x * 2^k for a finite x near 1 and -1100 < k < 1100, the result rounded
    // once (subnormal results included).
    double scaleByPowerOfTwo (double x, int k) noexcept
    {
        const auto power = [] (int e) { return fromBits (static_cast<uint64_t> (e + 1023) << 52); };
        if (k > 1023)
            return x * power (1023) * power (k - 1023);
        if (k < -1020)
            return x * power (k + 600) * power (-600);
        return x * power (k);
    }

    // 2^(j / 64) for j = 0 to 63, to 106 bits as the nearest double and the rest.
    constexpr Pair powersOfTwo[] {
        { 0x1.0000000000000p+0, 0.0 },
        { 0x1.02c9a3e778061p+0, -0x1.19083535b085dp-56 },
        { 0x1.059b0d3158574p+0, 0x1.d73e2a475b465p-55 },
        { 0x1.0874518759bc8p+0, 0x1.186be4bb284ffp-57 },
        { 0x1.0b5586cf9890fp+0, 0x1.8a62e4adc610bp-54 },
        { 0x1.0e3ec32d3d1a2p+0, 0x1.03a1727c57b53p-59 },
        { 0x1.11301d0125b51p+0, -0x1.6c51039449b3ap-54 },
        { 0x1.1429aaea92de0p+0, -0x1.32fbf9af1369ep-54 },
        { 0x1.172b83c7d517bp+0, -0x1.19041b9d78a76p-55 },
        { 0x1.1a35beb6fcb75p+0, 0x1.e5b4c7b4968e4p-55 },
        { 0x1.1d4873168b9aap+0, 0x1.e016e00a2643cp-54 },
        { 0x1.2063b88628cd6p+0, 0x1.dc775814a8495p-55 },
        { 0x1.2387a6e756238p+0, 0x1.9b07eb6c70573p-54 },
        { 0x1.26b4565e27cddp+0, 0x1.2bd339940e9d9p-55 },
        { 0x1.29e9df51fdee1p+0, 0x1.612e8afad1255p-55 },
        { 0x1.2d285a6e4030bp+0, 0x1.0024754db41d5p-54 },
        { 0x1.306fe0a31b715p+0, 0x1.6f46ad23182e4p-55 },
        { 0x1.33c08b26416ffp+0, 0x1.32721843659a6p-54 },
        { 0x1.371a7373aa9cbp+0, -0x1.63aeabf42eae2p-54 },
        { 0x1.3a7db34e59ff7p+0, -0x1.5e436d661f5e3p-56 },
        { 0x1.3dea64c123422p+0, 0x1.ada0911f09ebcp-55 },
        { 0x1.4160a21f72e2ap+0, -0x1.ef3691c309278p-58 },
        { 0x1.44e086061892dp+0, 0x1.89b7a04ef80d0p-59 },
        { 0x1.486a2b5c13cd0p+0, 0x1.3c1a3b69062f0p-56 },
        { 0x1.4bfdad5362a27p+0, 0x1.d4397afec42e2p-56 },
        { 0x1.4f9b2769d2ca7p+0, -0x1.4b309d25957e3p-54 },
        { 0x1.5342b569d4f82p+0, -0x1.07abe1db13cadp-55 },
        { 0x1.56f4736b527dap+0, 0x1.9bb2c011d93adp-54 },
        { 0x1.5ab07dd485429p+0, 0x1.6324c054647adp-54 },
        { 0x1.5e76f15ad2148p+0, 0x1.ba6f93080e65ep-54 },
        { 0x1.6247eb03a5585p+0, -0x1.383c17e40b497p-54 },
        { 0x1.6623882552225p+0, -0x1.bb60987591c34p-54 },
        { 0x1.6a09e667f3bcdp+0, -0x1.bdd3413b26456p-54 },
        { 0x1.6dfb23c651a2fp+0, -0x1.bbe3a683c88abp-57 },
        { 0x1.71f75e8ec5f74p+0, -0x1.16e4786887a99p-55 },
        { 0x1.75feb564267c9p+0, -0x1.0245957316dd3p-54 },
        { 0x1.7a11473eb0187p+0, -0x1.41577ee04992fp-55 },
        { 0x1.7e2f336cf4e62p+0, 0x1.05d02ba15797ep-56 },
        { 0x1.82589994cce13p+0, -0x1.d4c1dd41532d8p-54 },
        { 0x1.868d99b4492edp+0, -0x1.fc6f89bd4f6bap-54 },
        { 0x1.8ace5422aa0dbp+0, 0x1.6e9f156864b27p-54 },
        { 0x1.8f1ae99157736p+0, 0x1.5cc13a2e3976cp-55 },
        { 0x1.93737b0cdc5e5p+0, -0x1.75fc781b57ebcp-57 },
        { 0x1.97d829fde4e50p+0, -0x1.d185b7c1b85d1p-54 },
        { 0x1.9c49182a3f090p+0, 0x1.c7c46b071f2bep-56 },
        { 0x1.a0c667b5de565p+0, -0x1.359495d1cd533p-54 },
        { 0x1.a5503b23e255dp+0, -0x1.d2f6edb8d41e1p-54 },
        { 0x1.a9e6b5579fdbfp+0, 0x1.0fac90ef7fd31p-54 },
        { 0x1.ae89f995ad3adp+0, 0x1.7a1cd345dcc81p-54 },
        { 0x1.b33a2b84f15fbp+0, -0x1.2805e3084d708p-57 },
        { 0x1.b7f76f2fb5e47p+0, -0x1.5584f7e54ac3bp-56 },
        { 0x1.bcc1e904bc1d2p+0, 0x1.23dd07a2d9e84p-55 },
        { 0x1.c199bdd85529cp+0, 0x1.11065895048ddp-55 },
        { 0x1.c67f12e57d14bp+0, 0x1.2884dff483cadp-54 },
        { 0x1.cb720dcef9069p+0, 0x1.503cbd1e949dbp-56 },
        { 0x1.d072d4a07897cp+0, -0x1.cbc3743797a9cp-54 },
        { 0x1.d5818dcfba487p+0, 0x1.2ed02d75b3707p-55 },
        { 0x1.da9e603db3285p+0, 0x1.c2300696db532p-54 },
        { 0x1.dfc97337b9b5fp+0, -0x1.1a5cd4f184b5cp-54 },
        { 0x1.e502ee78b3ff6p+0, 0x1.39e8980a9cc8fp-55 },
        { 0x1.ea4afa2a490dap+0, -0x1.e9c23179c2893p-54 },
        { 0x1.efa1bee615a27p+0, 0x1.dc7f486a4b6b0p-54 },
        { 0x1.f50765b6e4540p+0, 0x1.9d3e12dd8a18bp-54 },
        { 0x1.fa7c1819e90d8p+0, 0x1.74853f3a5931ep-55 },
    };

    // e^r - 1 - r for |r| a little above ln 2 / 128 at most, through r^6 / 6!.
    double expTail (double r) noexcept
    {
        const double r2 = r * r;
        return r2 * ((1.0 / 2.0 + r * (1.0 / 6.0)) + r2 * ((1.0 / 24.0 + r * (1.0 / 120.0)) + r2 * (1.0 / 720.0)));
    }

    // 2^(n / 64) for a whole n as 2^(j / 64) from the table and 2^k, n = 64 k + j.
    struct PowerOfTwo
    {
        Pair fraction;
        int k;
    };

    PowerOfTwo powerOfTwo (double n) noexcept
    {
        const auto whole = static_cast<int> (n);
        const int j = whole & 63;
        return { powersOfTwo[j], (whole - j) / 64 };
    }

    // 2^(n / 64) e^r for a whole n and |r| a little above ln 2 / 128 at most,
    // rounded once (twice for a subnormal result).
    double powerOfTwoTimesExp (double n, double r) noexcept
    {
        const auto [t, k] = powerOfTwo (n);
        return scaleByPowerOfTwo (t.hi + (t.lo + t.hi * (r + expTail (r))), k);
    }

    // log (i / 64) for i = 45 to 91, to 106 bits as the nearest double and the rest.
    constexpr int firstIndex = 45;
    constexpr Pair logOfIndex[] {
        { -0x1.68ac83e9c6a14p-2, -0x1.a64eadd740178p-58 },
        { -0x1.522ae0738a3d8p-2, 0x1.8f7e9b38a6979p-57 },
        { -0x1.3c25277333184p-2, 0x1.2ad27e50a8ec6p-56 },
        { -0x1.269621134db92p-2, -0x1.e0efadd9db02bp-56 },
        { -0x1.1178e8227e47cp-2, 0x1.0e63a5f01c691p-57 },
        { -0x1.f991c6cb3b379p-3, -0x1.f665066f980a2p-57 },
        { -0x1.d1037f2655e7bp-3, -0x1.60629242471a2p-57 },
        { -0x1.a93ed3c8ad9e3p-3, -0x1.bcafa9de97203p-57 },
        { -0x1.823c16551a3c2p-3, 0x1.1232ce70be781p-57 },
        { -0x1.5bf406b543db2p-3, 0x1.1f5b44c0df7e7p-61 },
        { -0x1.365fcb0159016p-3, -0x1.7d411a5b944adp-58 },
        { -0x1.1178e8227e47cp-3, 0x1.0e63a5f01c691p-58 },
        { -0x1.da727638446a2p-4, -0x1.401fa71733019p-58 },
        { -0x1.9335e5d594989p-4, 0x1.478a85704ccb7p-58 },
        { -0x1.4d3115d207eacp-4, -0x1.769f42c7842ccp-58 },
        { -0x1.08598b59e3a07p-4, 0x1.dd7009902bf32p-58 },
        { -0x1.894aa149fb343p-5, -0x1.a8be97660a23dp-60 },
        { -0x1.0415d89e74444p-5, -0x1.c05cf1d753622p-59 },
        { -0x1.0205658935847p-6, -0x1.27c8e8416e71fp-60 },
        { 0.0, 0.0 },
        { 0x1.fc0a8b0fc03e4p-7, -0x1.83092c59642a1p-62 },
        { 0x1.f829b0e783300p-6, 0x1.33e3f04f1ef23p-60 },
        { 0x1.77458f632dcfcp-5, 0x1.18d3ca87b9296p-59 },
        { 0x1.f0a30c01162a6p-5, 0x1.85f325c5bbacdp-59 },
        { 0x1.341d7961bd1d1p-4, -0x1.b599f227becbbp-58 },
        { 0x1.6f0d28ae56b4cp-4, -0x1.906d99184b992p-58 },
        { 0x1.a926d3a4ad563p-4, 0x1.942f48aa70ea9p-58 },
        { 0x1.e27076e2af2e6p-4, -0x1.61578001e0162p-60 },
        { 0x1.0d77e7cd08e59p-3, 0x1.9a5dc5e9030acp-57 },
        { 0x1.29552f81ff523p-3, 0x1.301771c407dbfp-57 },
        { 0x1.44d2b6ccb7d1ep-3, 0x1.9f4f6543e1f88p-57 },
        { 0x1.5ff3070a793d4p-3, -0x1.bc60efafc6f6ep-58 },
        { 0x1.7ab890210d909p-3, 0x1.be36b2d6a0608p-59 },
        { 0x1.9525a9cf456b4p-3, 0x1.d904c1d4e2e26p-57 },
        { 0x1.af3c94e80bff3p-3, -0x1.398cff3641985p-58 },
        { 0x1.c8ff7c79a9a22p-3, -0x1.4f689f8434012p-57 },
        { 0x1.e27076e2af2e6p-3, -0x1.61578001e0162p-59 },
        { 0x1.fb9186d5e3e2bp-3, -0x1.caaae64f21acbp-57 },
        { 0x1.0a324e27390e3p-2, 0x1.7dcfde8061c03p-56 },
        { 0x1.1675cababa60ep-2, 0x1.ce63eab883717p-61 },
        { 0x1.22941fbcf7966p-2, -0x1.76f5eb09628afp-56 },
        { 0x1.2e8e2bae11d31p-2, -0x1.8f4cdb95ebdf9p-56 },
        { 0x1.3a64c556945eap-2, -0x1.c68651945f97cp-57 },
        { 0x1.4618bc21c5ec2p-2, 0x1.f42decdeccf1dp-56 },
        { 0x1.51aad872df82dp-2, 0x1.3927ac19f55e3p-59 },
        { 0x1.5d1bdbf5809cap-2, 0x1.4236383dc7fe1p-56 },
        { 0x1.686c81e9b14afp-2, -0x1.ddea0f7f58e3dp-57 },
    };

    // A positive finite x as 2^exponent * m, m within [sqrt(1/2), sqrt(2)).
    struct Split
    {
        int exponent;
        double m;
    };

    Split split (double x) noexcept
    {
        int bias = 0;
        if (x < 0x1p-1022)
        {
            x *= 0x1p54; // subnormal
            bias = 54;
        }
        const uint64_t b = bitsOf (x);
        int exponent = static_cast<int> (b >> 52) - 1023 - bias;
        double m = fromBits ((b & 0x000fffffffffffffull) | 0x3ff0000000000000ull);
        if (m > 0x1.6a09e667f3bcdp+0)
        {
            m *= 0.5;
            ++exponent;
        }
        return { exponent, m };
    }

    // log m for m within [sqrt(1/2), sqrt(2)): log c from the table for the
    // c = i / 64 nearest to m, and 2 atanh (s) with s = (m - c) / (m + c),
    // |s| below 1 / 180, through s^9.
    struct LogTerms
    {
        Pair logC;
        double s, tail;
    };

    LogTerms logTerms (double m, double i, double inverse) noexcept
    {
        const double s = (m - i * (1.0 / 64.0)) * inverse;
        const double z = s * s;
        return { logOfIndex[static_cast<int> (i) - firstIndex], s,
                 s * z * (2.0 / 3.0 + z * (2.0 / 5.0 + z * (2.0 / 7.0 + z * (2.0 / 9.0)))) };
    }

    // As one double, to about 2^-52 of itself.
    double roughLogOfMantissa (double m) noexcept
    {
        const double i = nearestInteger (m * 64.0);
        const auto t = logTerms (m, i, 1.0 / (m + i * (1.0 / 64.0)));
        return t.logC.hi + (2.0 * t.s + (t.logC.lo + t.tail));
    }

    // As a pair, to about 2^-69 of itself, with the part of s that its
    // division rounds off.
    Pair logOfMantissa (double m) noexcept
    {
        const double i = nearestInteger (m * 64.0);
        const double c = i * (1.0 / 64.0);
        const auto sum = twoSum (m, c);
        const double inverse = 1.0 / sum.hi;
        const auto t = logTerms (m, i, inverse);
        const auto p = twoProduct (t.s, sum.hi);
        const double sLow = ((((m - c) - p.hi) - p.lo) - t.s * sum.lo) * inverse;
        const auto head = twoSum (t.logC.hi, 2.0 * t.s);
        return fastTwoSum (head.hi, head.lo + (t.logC.lo + (2.0 * sLow + t.tail)));
    }

    // log2 x for a positive finite x, to about 2^-69 of itself.
    Pair log2OfPositive (double x) noexcept
    {
        const auto [exponent, m] = split (x);
        const auto l = times (logOfMantissa (m), log2e);
        const auto head = twoSum (static_cast<double> (exponent), l.hi);
        return fastTwoSum (head.hi, head.lo + l.lo);
    }

    // sin and cos of r = hi + lo, |r| <= pi / 4, through r^17 and r^16.
    Pair sinReduced (Pair r) noexcept
    {
        const double z = r.hi * r.hi, z2 = z * z, z4 = z2 * z2;
        const double a0 = -1.0 / 6.0 + z * (1.0 / 120.0);
        const double a1 = -1.0 / 5040.0 + z * (1.0 / 362880.0);
        const double a2 = -1.0 / 39916800.0 + z * (1.0 / 6227020800.0);
        const double a3 = -1.0 / 1307674368000.0 + z * (1.0 / 355687428096000.0);
        const double p = (a0 + z2 * a1) + z4 * (a2 + z2 * a3);
        return fastTwoSum (r.hi, r.hi * z * p + r.lo * (1.0 - 0.5 * z));
    }

    Pair cosReduced (Pair r) noexcept
    {
        const double z = r.hi * r.hi, z2 = z * z, z4 = z2 * z2;
        const double a0 = 1.0 / 24.0 - z * (1.0 / 720.0);
        const double a1 = 1.0 / 40320.0 - z * (1.0 / 3628800.0);
        const double a2 = 1.0 / 479001600.0 - z * (1.0 / 87178291200.0);
        const double a3 = 1.0 / 20922789888000.0;
        const double p = (a0 + z2 * a1) + z4 * (a2 + z2 * a3);
        const double half = 0.5 * z;
        const double w = 1.0 - half;
        return fastTwoSum (w, ((1.0 - w) - half) + (z2 * p - r.hi * r.lo));
    }

    // a / b, rounded once.
    double quotient (Pair a, Pair b) noexcept
    {
        const double inverse = 1.0 / b.hi;
        const double q = a.hi * inverse;
        const auto p = twoProduct (q, b.hi);
        return q + ((((a.hi - p.hi) - p.lo) + a.lo) - q * b.lo) * inverse;
    }

    // x - q pi / 2 with q the nearest integer to x / (pi / 2), for |x| < 2^20.
    struct Reduced
    {
        Pair r;
        int quadrant; // q mod 4
    };

    Reduced reduce (double x) noexcept
    {
        const double q = nearestInteger (x * twoOverPi);
        // x - q halfPi1 and q halfPi2 are exact; their sum is exact too, or
        // the first is the larger.
        const auto r = fastTwoSum (x - q * halfPi1, -q * halfPi2);
        return { fastTwoSum (r.hi, r.lo - q * halfPi3), static_cast<int> (static_cast<int64_t> (q) & 3) };
    }

    // sin x, or with a quarter turn more cos x, from x reduced.
    Pair sinOfReduced (const Reduced& reduced, int quarterTurns) noexcept
    {
        switch ((reduced.quadrant + quarterTurns) & 3)
        {
            case 0: return sinReduced (reduced.r);
            case 1: return cosReduced (reduced.r);
            case 2: return negated (sinReduced (reduced.r));
            default: return negated (cosReduced (reduced.r));
        }
    }

    constexpr double reducibleLimit = 0x1p20;
} // namespace

double exp (double x) noexcept
{
    if (! (x > -745.2))
        return x != x ? x : 0.0;
    if (x > 709.8)
        return infinity;
    // x = n ln 2 / 64 + r, the product exact for |n| < 2^17.
    const double n = nearestInteger (x * inverseLn2Over64);
    return powerOfTwoTimesExp (n, (x - n * ln2Over64High) - n * ln2Over64Low);
}

double exp2 (double x) noexcept
{
    if (! (x > -1076.0))
        return x != x ? x : 0.0;
    if (x >= 1024.0)
        return infinity;
    const double n = nearestInteger (x * 64.0);
    return powerOfTwoTimesExp (n, (x - n * (1.0 / 64.0)) * ln2.hi);
}

double log (double x) noexcept
{
    if (! (x > 0.0) || x == infinity)
        return x == 0.0 ? -infinity : (x == infinity ? x : notANumber);
    const auto [exponent, m] = split (x);
    const auto l = logOfMantissa (m);
    const double e = exponent;
    const auto head = twoSum (e * ln2High, l.hi);
    return head.hi + (head.lo + (l.lo + e * ln2Low));
}

double log2 (double x) noexcept
{
    if (! (x > 0.0) || x == infinity)
        return log (x);
    const auto l = log2OfPositive (x);
    return l.hi + l.lo;
}

double log10 (double x) noexcept
{
    if (! (x > 0.0) || x == infinity)
        return log (x);
    const auto [exponent, m] = split (x);
    const auto a = times ({ static_cast<double> (exponent), 0.0 }, log10Of2);
    const auto b = times (logOfMantissa (m), log10e);
    const auto head = twoSum (a.hi, b.hi);
    return head.hi + (head.lo + (a.lo + b.lo));
}

double pow (double x, double y) noexcept
{
    // 2^(y log2 x) for a positive finite x, log2 x and its product with y as
    // pairs. Beyond 2^60 only x = 1 gives neither 0 nor infinity.
    const auto positive = [] (double x, double y)
    {
        const auto l = log2OfPositive (x);
        const auto p = twoProduct (y, l.hi);
        if (! (p.hi > -1080.0))
            return 0.0;
        if (p.hi >= 1025.0)
            return infinity;
        const double n = nearestInteger (p.hi * 64.0);
        return powerOfTwoTimesExp (n, ((p.hi - n * (1.0 / 64.0)) + (p.lo + y * l.lo)) * ln2.hi);
    };
    if (x > 0.0 && x < infinity && std::abs (y) <= 0x1p60)
        return positive (x, y);

    if (y == 0.0 || x == 1.0)
        return 1.0;
    if (x != x || y != y)
        return x + y;

    // A negative base keeps its sign for an odd whole exponent; with an
    // exponent that is not whole only zero and infinity have a power.
    const double ax = std::abs (x);
    double sign = 1.0;
    if (std::signbit (x))
    {
        const bool whole = std::abs (y) >= 0x1p53 || y == static_cast<double> (static_cast<int64_t> (y));
        if (! whole && ax != 0.0 && ax != infinity)
            return notANumber;
        const bool odd = whole && std::abs (y) < 0x1p53 && (static_cast<int64_t> (y) & 1) != 0;
        sign = odd ? -1.0 : 1.0;
    }

    if (ax == 0.0)
        return sign * (y > 0.0 ? 0.0 : infinity);
    if (ax == infinity)
        return sign * (y > 0.0 ? infinity : 0.0);
    if (ax == 1.0)
        return sign; // (-1)^(+-infinity) is 1
    if (std::abs (y) > 0x1p60)
        return sign * ((ax > 1.0) == (y > 0.0) ? infinity : 0.0);
    return sign * positive (ax, y);
}

double sin (double x) noexcept
{
    if (std::abs (x) < 0x1p-27)
        return x; // -0 included
    if (! (std::abs (x) < reducibleLimit))
        return std::sin (x);
    const auto s = sinOfReduced (reduce (x), 0);
    return s.hi + s.lo;
}

double cos (double x) noexcept
{
    if (! (std::abs (x) < reducibleLimit))
        return std::cos (x);
    const auto c = sinOfReduced (reduce (x), 1);
    return c.hi + c.lo;
}

double tan (double x) noexcept
{
    if (std::abs (x) < 0x1p-27)
        return x;
    if (! (std::abs (x) < reducibleLimit))
        return std::tan (x);
    const auto reduced = reduce (x);
    const auto s = sinReduced (reduced.r), c = cosReduced (reduced.r);
    return (reduced.quadrant & 1) == 0 ? quotient (s, c) : quotient (negated (c), s);
}

double tanh (double x) noexcept
{
    const double a = std::abs (x);
    if (a < 0x1p-27)
        return x; // -0 included: tanh x rounds to x
    if (! (a < 20.0))
        return x != x ? x : std::copysign (1.0, x);
    // m / (m + 2) with m = e^(2a) - 1 = 2^k 2^(j / 64) e^r - 1, as pairs.
    const double n = nearestInteger (2.0 * a * inverseLn2Over64);
    const auto r = twoSum (2.0 * a - n * ln2Over64High, -n * ln2Over64Low);
    const auto e = fastTwoSum (r.hi, r.lo + expTail (r.hi)); // e^r - 1
    const auto [t, k] = powerOfTwo (n);
    const auto te = times (t, e);
    const auto power = scaleByPowerOfTwo (1.0, k);
    const auto head = twoSum (power * t.hi, -1.0);
    const auto sum = twoSum (head.hi, power * te.hi);
    const Pair m { sum.hi, sum.lo + (head.lo + power * (t.lo + te.lo)) };
    const auto denominator = twoSum (m.hi, 2.0);
    return std::copysign (quotient (m, fastTwoSum (denominator.hi, denominator.lo + m.lo)), x);
}

// Float results: a float carries 24 bits. Where the engine calls a function
// per sample or per control tick, plain doubles give a result within about
// 2^-44 of its own size (2^-50 but for large powers), far closer than a float
// ulp, which it then rounds; elsewhere the double result is rounded.
float exp (float x) noexcept { return static_cast<float> (exp (static_cast<double> (x))); }
float exp2 (float x) noexcept { return static_cast<float> (exp2 (static_cast<double> (x))); }
float sin (float x) noexcept { return static_cast<float> (sin (static_cast<double> (x))); }
float cos (float x) noexcept { return static_cast<float> (cos (static_cast<double> (x))); }
float tan (float x) noexcept { return static_cast<float> (tan (static_cast<double> (x))); }

float log (float x) noexcept
{
    if (! (x > 0.0f) || x == std::numeric_limits<float>::infinity())
        return static_cast<float> (log (static_cast<double> (x)));
    const auto [exponent, m] = split (x);
    return static_cast<float> (exponent * ln2.hi + roughLogOfMantissa (m));
}

float log2 (float x) noexcept
{
    if (! (x > 0.0f) || x == std::numeric_limits<float>::infinity())
        return static_cast<float> (log (static_cast<double> (x)));
    const auto [exponent, m] = split (x);
    return static_cast<float> (exponent + roughLogOfMantissa (m) * log2e.hi);
}

float log10 (float x) noexcept
{
    if (! (x > 0.0f) || x == std::numeric_limits<float>::infinity())
        return static_cast<float> (log (static_cast<double> (x)));
    const auto [exponent, m] = split (x);
    return static_cast<float> (exponent * log10Of2.hi + roughLogOfMantissa (m) * log10e.hi);
}

float pow (float x, float y) noexcept
{
    // For a positive finite x and a power that a float holds (|y log2 x| <
    // 150); the rest, and the edges, are the double function's.
    if (! (x > 0.0f && x < std::numeric_limits<float>::infinity() && std::abs (y) < 0x1p100f))
        return static_cast<float> (pow (static_cast<double> (x), static_cast<double> (y)));
    const auto [exponent, m] = split (x);
    const double w = static_cast<double> (y) * (exponent + roughLogOfMantissa (m) * log2e.hi);
    if (! (w > -160.0))
        return 0.0f;
    if (w >= 130.0)
        return std::numeric_limits<float>::infinity();
    const double n = nearestInteger (w * 64.0);
    return static_cast<float> (powerOfTwoTimesExp (n, (w - n * (1.0 / 64.0)) * ln2.hi));
}

float tanh (float x) noexcept
{
    // e^(2a) - 1 is off by about 2^-53, and at least 2^-12 here.
    const double a = std::abs (static_cast<double> (x));
    if (a < 0x1p-13 || ! (a < 10.0))
        return static_cast<float> (tanh (static_cast<double> (x)));
    const double m = exp (2.0 * a) - 1.0;
    return static_cast<float> (std::copysign (m / (m + 2.0), static_cast<double> (x)));
}
} // namespace vorla::maths::own
