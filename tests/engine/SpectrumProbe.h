#pragma once

#include <cmath>
#include <vector>

namespace probe
{
// Averaged spectrum of a signal (Hann-windowed segments overlapping by half),
// evaluated at any frequency. Grains with random phases smear a shifted tone
// over a few hertz, so single periodograms are too noisy to place a peak.
class Spectrum
{
public:
    Spectrum (std::vector<float> samples, double rate, int segmentLength)
        : signal (std::move (samples)), sampleRate (rate), window ((size_t) segmentLength)
    {
        for (size_t i = 0; i < window.size(); ++i)
            window[i] = 0.5 - 0.5 * std::cos (2.0 * M_PI * (double) i / (double) window.size());
    }

    // Mean power at the frequency; a unit sine reads about 1.
    double power (double frequency) const
    {
        const size_t n = window.size();
        const double stepCos = std::cos (2.0 * M_PI * frequency / sampleRate);
        const double stepSin = std::sin (2.0 * M_PI * frequency / sampleRate);
        double sum = 0.0;
        int segments = 0;
        for (size_t start = 0; start + n <= signal.size(); start += n / 2, ++segments)
        {
            double re = 0.0, im = 0.0, c = 1.0, s = 0.0;
            for (size_t i = 0; i < n; ++i)
            {
                const double x = signal[start + i] * window[i];
                re += x * c;
                im += x * s;
                const double nextCos = c * stepCos - s * stepSin;
                s = s * stepCos + c * stepSin;
                c = nextCos;
            }
            sum += re * re + im * im;
        }
        const double scale = 4.0 / (double) n;
        return segments > 0 ? sum / segments * scale * scale : 0.0;
    }

    // The strongest frequency in [low, high], refined to the power-weighted
    // centre of its lobe (within 30 cents either side).
    double peakFrequency (double low, double high) const
    {
        const double centStep = std::exp2 (1.0 / 1200.0);
        double best = low, bestPower = -1.0;
        for (double f = low; f <= high; f *= centStep)
            if (const double p = power (f); p > bestPower)
            {
                bestPower = p;
                best = f;
            }

        double weighted = 0.0, total = 0.0;
        for (int cents = -30; cents <= 30; ++cents)
        {
            const double p = power (best * std::exp2 (cents / 1200.0));
            weighted += p * cents;
            total += p;
        }
        return best * std::exp2 (weighted / total / 1200.0);
    }

private:
    std::vector<float> signal;
    double sampleRate;
    std::vector<double> window;
};
} // namespace probe
