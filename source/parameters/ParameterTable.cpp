/*
 * Builds a copy of a snapshot with every float and index field brought into its parameter's range,
 * walking the layout's member pointers; flag fields keep their copied value.
 */
#include "ParameterTable.h"

#include <algorithm>
#include <cmath>

namespace vorla
{
ParameterSnapshot sanitised (const ParameterSnapshot& in) noexcept
{
    ParameterSnapshot s = in;
    for (const auto* p : parameterLayout)
    {
        const auto& r = p->range;
        if (p->field.value != nullptr)
        {
            const float v = in.*(p->field.value);
            // NaN fails every comparison, so clamp alone would pass it through.
            s.*(p->field.value) = std::isnan (v) ? r.defaultValue : std::clamp (v, r.min, r.max);
        }
        else if (p->field.index != nullptr)
        {
            // Read as unsigned, so that negative indices count as too large.
            const int32_t v = in.*(p->field.index);
            // Interval -1 reads as 4294967295, above the maximum 2, and takes the default 2.
            s.*(p->field.index) = static_cast<uint32_t> (v) > static_cast<uint32_t> (r.max) ? static_cast<int32_t> (r.defaultValue) : v;
        }
    }
    return s;
}
} // namespace vorla
