#pragma once

#include <functional>

// A deliberate exact comparison of floating-point values (where a result must be bit-for-bit
// what was expected, or a step rounds to nothing), spelled so that -Wfloat-equal still flags
// the accidental ones.
template <typename Float>
constexpr bool exactlyEqual (Float a, Float b) noexcept
{
    return std::equal_to<Float>() (a, b);
}
