#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

// Reverberation time of an impulse response from its energy decay curve
// (backward integration): a least-squares line through the curve in dB over a
// window of time, extrapolated to -60 dB. The window starts `skipSeconds` into
// the response, after the build-up, and should span several loop times so that
// the passes through the reverb average out.
namespace decayfit
{
inline double reverbTime (const std::vector<float>& response, double sampleRate, double skipSeconds, double spanSeconds)
{
    const size_t start = std::min (response.size(), (size_t) (skipSeconds * sampleRate));
    std::vector<double> curve (response.size() - start);
    double sum = 0.0;
    for (size_t i = curve.size(); i-- > 0;)
    {
        sum += (double) response[start + i] * response[start + i];
        curve[i] = sum;
    }
    if (sum <= 0.0)
        return 0.0;

    const size_t end = std::min (curve.size(), (size_t) (spanSeconds * sampleRate));
    double n = 0.0, sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
    for (size_t i = 0; i < end; ++i)
    {
        const double t = (double) i / sampleRate;
        const double db = 10.0 * std::log10 (curve[i] / curve[0] + 1e-300);
        n += 1.0;
        sx += t;
        sy += db;
        sxx += t * t;
        sxy += t * db;
    }
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx); // dB per second
    return -60.0 / slope;
}
} // namespace decayfit
