/*
 * Builds layer transforms from animation streams and reads host matrices in either of their two
 * layouts. TranslationInLastColumn decides the layout, the translation and linear readers follow
 * its answer, and mapping and normalizing are built on those two. The matrices made here keep
 * their translation in the last row.
 */
#include "render/layer_matrix.h"

#include <cmath>

#include "shell/host_layer_queries.h"

namespace {
constexpr double kDegreesToRadians = 0.017453292519943295;
constexpr double kMinScale = 1e-8;  // a zero scale would make the layer impossible to invert
}  // namespace

LayerMatrix4 IdentityLayerMatrix() {
    LayerMatrix4 m{};
    m.m[kM00] = m.m[kM11] = m.m[kM22] = m.m[kM33] = 1.0;
    return m;
}

// The extra 1 makes the last row win when there is no translation or only a tiny one. With m03 =
// 100, m13 = 50 and an empty last row, 150 > 1 selects the column.
bool TranslationInLastColumn(const LayerMatrix4& matrix) {
    const double* m = matrix.m;
    return std::fabs(m[kM03]) + std::fabs(m[kM13]) >
           (std::fabs(m[kM30]) + std::fabs(m[kM31])) * 1.25 + 1.0;
}

void LayerMatrixTranslation(const LayerMatrix4& matrix, double* tx, double* ty) {
    const bool column = TranslationInLastColumn(matrix);
    *tx = column ? matrix.m[kM03] : matrix.m[kM30];
    *ty = column ? matrix.m[kM13] : matrix.m[kM31];
}

void LayerMatrixLinear(const LayerMatrix4& matrix, double* l00, double* l01, double* l10,
                       double* l11) {
    const bool column = TranslationInLastColumn(matrix);
    *l00 = matrix.m[kM00];
    *l11 = matrix.m[kM11];
    *l01 = column ? matrix.m[kM10] : matrix.m[kM01];
    *l10 = column ? matrix.m[kM01] : matrix.m[kM10];
}

void MapThroughLayerMatrix(const LayerMatrix4& matrix, double x, double y, double* out_x,
                           double* out_y) {
    double l00, l01, l10, l11, tx, ty;
    LayerMatrixLinear(matrix, &l00, &l01, &l10, &l11);
    LayerMatrixTranslation(matrix, &tx, &ty);
    *out_x = x * l00 + y * l10 + tx;
    *out_y = x * l01 + y * l11 + ty;
}

// Everything is read before the matrix is overwritten, since the layout test needs the original
// entries. A second call changes nothing: the last column is then 0, so the row layout is chosen.
void NormalizeLayerMatrix(LayerMatrix4* matrix) {
    double l00, l01, l10, l11, tx, ty;
    LayerMatrixLinear(*matrix, &l00, &l01, &l10, &l11);
    LayerMatrixTranslation(*matrix, &tx, &ty);
    LayerMatrix4 clean{};
    clean.m[kM00] = l00;
    clean.m[kM01] = l01;
    clean.m[kM10] = l10;
    clean.m[kM11] = l11;
    clean.m[kM30] = tx;
    clean.m[kM31] = ty;
    clean.m[kM22] = clean.m[kM33] = 1.0;
    *matrix = clean;
}

bool LayerMatrixFromStreams(AEGP_SuiteHandler& suites, AEGP_PluginID plugin_id, AEGP_LayerH layer,
                            const A_Time& comp_time, LayerMatrix4* out) {
    double a = 0, b = 0, px = 0, py = 0, sx = 0, sy = 0, r = 0;
    if (!ReadLayerStreamValue(suites, plugin_id, layer, comp_time, AEGP_LayerStream_ANCHORPOINT, &a,
                              &b, nullptr) ||
        !ReadLayerStreamValue(suites, plugin_id, layer, comp_time, AEGP_LayerStream_POSITION, &px,
                              &py, nullptr) ||
        !ReadLayerStreamValue(suites, plugin_id, layer, comp_time, AEGP_LayerStream_SCALE, &sx, &sy,
                              nullptr))
        return false;
    if (!ReadLayerStreamValue(suites, plugin_id, layer, comp_time, AEGP_LayerStream_ROTATION, &r,
                              nullptr, nullptr))
        r = 0;
    double gx = sx / 100.0, gy = sy / 100.0;
    // Only the magnitude is tested, so a mirrored layer at -100 percent keeps its factor of -1.
    if (std::fabs(gx) < kMinScale) gx = kMinScale;
    if (std::fabs(gy) < kMinScale) gy = kMinScale;
    const double c = std::cos(r * kDegreesToRadians), s = std::sin(r * kDegreesToRadians);
    LayerMatrix4 m{};
    m.m[kM00] = c * gx;
    m.m[kM01] = s * gx;
    m.m[kM10] = -s * gy;
    m.m[kM11] = c * gy;
    // The translation puts the anchor on the position. Anchor (50, 20), position (200, 100), full
    // scale and 90 degrees give m30 = 220 and m31 = 50; the anchor then maps to (220 - 20, 50 +
    // 50) = (200, 100).
    m.m[kM30] = px - (gx * a * c - gy * b * s);
    m.m[kM31] = py - (gx * a * s + gy * b * c);
    m.m[kM22] = m.m[kM33] = 1.0;
    *out = m;
    return true;
}
