#include "fields/shape_bounds.h"

#include <algorithm>

#include "common/render_settings.h"

namespace {

constexpr double kOverhangBand = 24.0;
// A shape 2 pixels or less across has no lens of its own; beyond that its own
// box takes over from the buffer's over this many pixels more. Both are
// pixels of the full-size layer: a shape that has its own lens at full size
// keeps it at Half, and a supersampled frame decides as the processor does. In one step a
// stroke exactly 2 pixels wide, whose span is 2 but for the last level of its
// edge coverage, would have its lens of 8 pixels at one depth and the whole
// buffer's at another.
constexpr double kOwnLensSpan = 2.0;
constexpr double kOwnLensRamp = 0.5;

double Ramp(double overhang, double band) { return std::clamp(overhang / band, 0.0, 1.0); }

}  // namespace

double FullSizePixelInBuffer(const RenderSettings* settings, double scale) {
    const double pixel = settings != nullptr ? PixelScale(*settings) : 1.0;
    return pixel * scale;
}

bool LensBoxInBuffer(const RenderSettings* settings, double scale, double* left, double* top, double* right,
                     double* bottom) {
    if (settings == nullptr || settings->lensBoxValid == 0) return false;
    const double ox = static_cast<double>(settings->outputOriginX) + settings->glassOffsetX;
    const double oy = static_cast<double>(settings->outputOriginY) + settings->glassOffsetY;
    *left = (settings->lensBoxLeft - ox) * scale;
    *top = (settings->lensBoxTop - oy) * scale;
    *right = (settings->lensBoxRight - ox) * scale;
    *bottom = (settings->lensBoxBottom - oy) * scale;
    return true;
}

bool ShapeBoundsCentre(const RenderSettings* settings, double scale, int32_t width, int32_t height, double left,
                       double top, double right, double bottom, double* centreX, double* centreY,
                       double* halfWidth, double* halfHeight, double* share) {
    if (settings == nullptr || width < 1 || height < 1 || !(left < right) || !(top < bottom)) return false;
    if (!(scale > 0.0)) scale = 1.0;
    double bL = 0, bT = 0, bR = 0, bB = 0;
    if (LensBoxInBuffer(settings, scale, &bL, &bT, &bR, &bB) && bR > bL && bB > bT &&
        8.0 * width > bR - bL && 8.0 * height > bB - bT) {
        // A box far larger than the buffer is not a lens the buffer shows.
        const double band = kOverhangBand * scale;
        const double gL = Ramp(-bL, band);
        const double gT = Ramp(-bT, band);
        const double gR = Ramp(bR - width, band);
        const double gB = Ramp(bB - height, band);
        // The box stands for the shape's true extent only on a side where
        // the buffer cuts the shape off; a shape that ends inside the buffer
        // ends there, whatever the box (a layer's whole frame, scaled or
        // turned past the buffer, around a small shape) says.
        const double edge = scale;
        if (gL > 0.0 && bL < left && left <= edge) left += (bL - left) * gL;
        if (gT > 0.0 && bT < top && top <= edge) top += (bT - top) * gT;
        if (gR > 0.0 && bR > right && right >= width - edge) right += (bR - right) * gR;
        if (gB > 0.0 && bB > bottom && bottom >= height - edge) bottom += (bB - bottom) * gB;
    }
    const double unit = FullSizePixelInBuffer(settings, scale);
    const double span = kOwnLensSpan * unit;
    if (!(right - left > span) || !(bottom - top > span)) return false;
    if (share != nullptr) {
        const double t = std::clamp((std::min(right - left, bottom - top) - span) / (kOwnLensRamp * unit), 0.0, 1.0);
        *share = t * t * (3.0 - 2.0 * t);
    }
    if (centreX != nullptr) *centreX = (left + right) / 2.0;
    if (centreY != nullptr) *centreY = (top + bottom) / 2.0;
    if (halfWidth != nullptr) *halfWidth = (right - left) / 2.0;
    if (halfHeight != nullptr) *halfHeight = (bottom - top) / 2.0;
    return true;
}
