// Values that crossed to the GPU in single precision, taken back to the double
// the processor road computed. A slider's value is exact in its own units
// (10, 0.5, 33.3 as typed: the shortest decimal that names it), while its
// working value (10 / 100) and the float of that are not; so the value is
// taken back to the slider's units, rounded to the shortest decimal whose
// conversion gives the same float again, and converted once more in double.
// Every comparison of the working value against a constant then decides as on
// the processor.
//
// A kernel shading in single precision takes a value in its number type T:
// for a float, the float passed is that double already rounded, and nothing
// needs taking back.
#pragma once

#include <cmath>

#include "common/host_device.h"

// The shortest decimal s (at most 7 places) near the estimate whose
// forward(s), rounded to a float, is v: the slider value behind v. Without
// one (a value no slider gives), the estimate itself.
template <typename Forward>
VOREL_HOST_DEVICE inline double DecimalBehind(float v, double estimate, Forward forward) {
    if (!(fabs(estimate) < 1e9)) return estimate;
    double scale = 1.0;
    for (int places = 0; places <= 7; ++places, scale *= 10.0) {
        // A whole number over a power of ten: the double nearest that decimal,
        // as reading it from text gives.
        const double s = round(estimate * scale) / scale;
        if (static_cast<float>(forward(s)) == v) return s;
    }
    return estimate;
}

// Whether values are taken in single precision.
template <typename T>
inline constexpr bool kSinglePrecision = sizeof(T) == sizeof(float);

// A slider value passed as float(slider / divisor): the slider value (divide
// it by the divisor again for the working value).
template <typename T = double>
VOREL_HOST_DEVICE inline T SliderBehind(float v, double divisor) {
    if constexpr (kSinglePrecision<T>) {
        return v * static_cast<float>(divisor);
    } else {
        return DecimalBehind(v, static_cast<double>(v) * divisor, [divisor](double s) { return s / divisor; });
    }
}

// The processor's working value of a slider passed as float(slider / 100).
template <typename T = double>
VOREL_HOST_DEVICE inline T PercentSetting(float v) {
    if constexpr (kSinglePrecision<T>) {
        return v;
    } else {
        return SliderBehind(v, 100.0) / 100.0;
    }
}

// A slider passed as is.
template <typename T = double>
VOREL_HOST_DEVICE inline T PlainSetting(float v) {
    if constexpr (kSinglePrecision<T>) {
        return v;
    } else {
        return SliderBehind(v, 1.0);
    }
}

// A double that the processor holds as a float widened (a field's largest
// distance) and the launch passed as float(forward(value)): the float near
// the estimate whose conversion gives v again; the estimate rounded to a float
// when none does.
template <typename Forward>
VOREL_HOST_DEVICE inline double FloatBehind(float v, double estimate, Forward forward) {
    const float e = static_cast<float>(estimate);
    const float candidates[3] = {e, nextafterf(e, -1e30f), nextafterf(e, 1e30f)};
    for (float c : candidates)
        if (static_cast<float>(forward(static_cast<double>(c))) == v) return c;
    return e;
}
