// Two-dimensional layer transforms as 4 x 4 doubles, row-major, row vectors:
// (x, y) maps to (x*m00 + y*m10 + m30, x*m01 + y*m11 + m31). The host's
// layer-to-world matrices may carry their translation in the last column
// (m03, m13) instead, with the linear part transposed; TranslationInLastColumn
// tells which, and every reader of a matrix goes through it.
#pragma once

#include "platform/aegp_api.h"
#include "platform/suite_handler.h"

struct LayerMatrix4 {
    double m[16];  // m[row * 4 + column]
};

inline constexpr int kM00 = 0, kM01 = 1, kM03 = 3, kM10 = 4, kM11 = 5, kM13 = 7, kM22 = 10,
                     kM30 = 12, kM31 = 13, kM33 = 15;

LayerMatrix4 IdentityLayerMatrix();

// The translation sits in the last column when |m03| + |m13| > (|m30| + |m31|)*1.25 + 1.
bool TranslationInLastColumn(const LayerMatrix4& matrix);

// The translation by the rule above.
void LayerMatrixTranslation(const LayerMatrix4& matrix, double* tx, double* ty);

// The linear part as row-vector entries (transposed when the translation sits in the last column).
void LayerMatrixLinear(const LayerMatrix4& matrix, double* l00, double* l01, double* l10,
                       double* l11);

// Maps a point through the matrix, reading it by the rule above.
void MapThroughLayerMatrix(const LayerMatrix4& matrix, double x, double y, double* out_x,
                           double* out_y);

// Rewrites a host matrix as a clean layer matrix: row-vector linear part,
// translation in m30, m31, m22 = m33 = 1, every other entry 0.
void NormalizeLayerMatrix(LayerMatrix4* matrix);

// The layer's matrix from its anchor point, position, scale and rotation
// streams at a composition time; false when the anchor, position or scale
// cannot be read (a rotation that cannot be read counts as 0).
bool LayerMatrixFromStreams(AEGP_SuiteHandler& suites, AEGP_PluginID plugin_id, AEGP_LayerH layer,
                            const A_Time& comp_time, LayerMatrix4* out);
