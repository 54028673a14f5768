// The light angle of the settings record in radians, as the parameter
// checkout converts the slider's degrees: the sine and cosine of the light
// that both roads shade with come from this one conversion.
#pragma once

#include "common/host_device.h"

VOREL_HOST_DEVICE inline double SettingsRadians(double degrees) { return degrees * 3.1415926535 / 180.0; }
