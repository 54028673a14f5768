// Trim and offset of a shape group's flattened outlines.
#include "shapes/path_trim_offset.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

namespace {

size_t PointCount(const ShapeContour& contour) { return contour.points.size() / 2; }

double PointX(const PointArray& points, size_t i) { return points[2 * i]; }
double PointY(const PointArray& points, size_t i) { return points[2 * i + 1]; }

double PointDistance(const PointArray& points, size_t i, size_t j) {
    return std::hypot(PointX(points, i) - PointX(points, j), PointY(points, i) - PointY(points, j));
}

// The point at arc length s: on the first edge whose end lies at or beyond s,
// or the last point the lengths describe when none does.
void AppendPointAtLength(const PointArray& points, size_t n, const std::vector<double>& lengths,
                         double s, PointArray* out) {
    // The list must not be empty, or m - 1 below would wrap; ExtractContourSpan checks this. A
    // closed contour has one length more than it has points, and the % n maps that extra entry
    // back to point 0.
    const size_t m = lengths.size();
    for (size_t j = 1; j < m; ++j) {
        if (!(lengths[j] >= s)) continue;
        const double edge = lengths[j] - lengths[j - 1];
        // Lengths 0, 10, 30 with s = 15 select the second edge and t = 5 / 20 = 0.25. Repeated
        // points make an edge of no length, where t = 0 avoids dividing by zero.
        const double t = edge > kTrimTinyLength ? (s - lengths[j - 1]) / edge : 0.0;
        const size_t a = (j - 1) % n;
        const size_t b = j % n;
        out->push_back(PointX(points, a) + t * (PointX(points, b) - PointX(points, a)));
        out->push_back(PointY(points, a) + t * (PointY(points, b) - PointY(points, a)));
        return;
    }
    const size_t last = (m - 1) % n;
    out->push_back(PointX(points, last));
    out->push_back(PointY(points, last));
}

// Takes over the piece's storage. Pieces of fewer than two points, including the empty ones a
// caller may pass, are dropped.
void AppendOpenPiece(PointArray&& piece, std::vector<ShapeContour>* out) {
    if (piece.size() / 2 < 2) return;
    ShapeContour contour;
    contour.points = std::move(piece);
    contour.closed = 0;
    out->push_back(std::move(contour));
}

// A kept range of arc length, measured along all contours laid end to end.
struct TrimWindow {
    double from;
    double to;
};

// Treats the contours as one long line in list order and keeps the part under the window, so a
// trim may remove some contours entirely and cut others.
void TrimTogether(const std::vector<ShapeContour>& contours, double o, double span,
                  std::vector<ShapeContour>* out, bool* unchanged) {
    std::vector<std::vector<double>> lengths(contours.size());
    std::vector<double> outlineLength(contours.size(), 0.0);
    double total = 0.0;
    for (size_t i = 0; i < contours.size(); ++i) {
        outlineLength[i] = CumulativeLengths(contours[i], &lengths[i]);
        total += outlineLength[i];
    }
    // Without any length there is nothing to cut by, and the flag tells TrimContours to keep its
    // input instead of swapping in an empty list.
    if (total <= kTrimTinyLength) {
        *unchanged = true;
        return;
    }

    // Subtracting the floor brings negative offsets into range too: -0.25 becomes 0.75.
    const double f = o - std::floor(o);
    TrimWindow windows[2];
    int32_t windowCount = 1;
    windows[0] = TrimWindow{f * total, std::min(f + span, 1.0) * total};
    // A window running past the end continues from the start. With total 200, f = 0.75 and span
    // 0.5, the windows are 150 to 200 and 0 to 50.
    if (f + span > 1.0) windows[windowCount++] = TrimWindow{0.0, (f + span - 1.0) * total};

    double before = 0.0;
    for (size_t i = 0; i < contours.size(); ++i) {
        const double length = outlineLength[i];
        if (length > kTrimTinyLength) {
            for (int32_t w = 0; w < windowCount; ++w) {
                // Subtracting the length of earlier contours makes the window local. For a second
                // contour of length 100 after one of 100, 150 to 200 becomes 50 to 100, while 0 to
                // 50 ends up negative and is skipped.
                const double from = std::max(0.0, windows[w].from - before);
                const double to = std::min(length, windows[w].to - before);
                if (to - from > kTrimTinyLength) {
                    PointArray piece;
                    ExtractContourSpan(contours[i], lengths[i], from, to, &piece);
                    AppendOpenPiece(std::move(piece), out);
                }
            }
        }
        // Skipped contours must advance this too, or later ones would be measured from the wrong
        // place.
        before += length;
    }
}

void TrimSeparately(const std::vector<ShapeContour>& contours, double o, double e, double offset,
                    double span, std::vector<ShapeContour>* out) {
    // An empty span leaves out empty, so the caller's swap removes all contours.
    if (span <= 1e-6) return;
    std::vector<double> lengths;
    for (const ShapeContour& contour : contours) {
        const double length = CumulativeLengths(contour, &lengths);
        if (length <= kTrimTinyLength) continue;
        PointArray piece;
        if (contour.closed != 0) {
            // A closed contour has no fixed ends, so its window may slide round the loop and wrap.
            const double f = o - std::floor(o);
            const double h = f + span;
            if (h > 1.0) {
                // Wraps through the first point, which then occurs twice in a row.
                ExtractContourSpan(contour, lengths, f * length, length, &piece);
                ExtractContourSpan(contour, lengths, 0.0, (h - 1.0) * length, &piece);
            } else {
                ExtractContourSpan(contour, lengths, f * length, h * length, &piece);
            }
        } else {
            // An open contour cannot wrap, so the window is cut off at its ends. Start 20, end 60
            // and offset 180 degrees give 0.7 to 1.1, kept as 0.7 to 1.0.
            const double from = std::max(0.0, o) * length;
            const double to = std::min(1.0, offset / 360.0 + e) * length;
            if (to > from) ExtractContourSpan(contour, lengths, from, to, &piece);
        }
        AppendOpenPiece(std::move(piece), out);
    }
}

}  // namespace

double CumulativeLengths(const ShapeContour& contour, std::vector<double>* lengths) {
    const size_t n = PointCount(contour);
    const bool closed = contour.closed != 0;
    // Entry i is the distance along the outline to point i, and a closed contour gets a final
    // entry for the way back to point 0. A closed square of side 10 gives 0, 10, 20, 30, 40. The
    // assign also clears values from a contour measured earlier with the same vector.
    lengths->assign(n + (closed ? 1 : 0), 0.0);
    if (n < 2) return 0.0;
    std::vector<double>& acc = *lengths;
    for (size_t i = 1; i < n; ++i) acc[i] = acc[i - 1] + PointDistance(contour.points, i, i - 1);
    if (closed) acc[n] = acc[n - 1] + PointDistance(contour.points, 0, n - 1);
    return acc.back();
}

// Appends to out without clearing it, which lets TrimSeparately join the two halves of a wrapped
// piece with two calls. The lengths must come from CumulativeLengths for this same contour.
void ExtractContourSpan(const ShapeContour& contour, const std::vector<double>& lengths,
                        double from, double to, PointArray* out) {
    const size_t n = PointCount(contour);
    const size_t m = lengths.size();
    if (n < 2 || to - from <= kTrimTinyLength) return;
    if (m == 0) return;  // no lengths describe no outline

    AppendPointAtLength(contour.points, n, lengths, from, out);
    for (size_t i = 1; i < m; ++i) {
        // Vertices are copied only when strictly between from and to, since the interpolated end
        // points already cover a vertex that sits exactly on either limit.
        if (lengths[i] >= to) break;
        if (from < lengths[i]) {
            out->push_back(PointX(contour.points, i % n));
            out->push_back(PointY(contour.points, i % n));
        }
    }
    AppendPointAtLength(contour.points, n, lengths, to, out);
}

void TrimContours(std::vector<ShapeContour>* contours, double start, double end, double offset,
                  bool together) {
    double s = start * 0.01;
    double e = end * 0.01;
    if (s > e) std::swap(s, e);
    const double span = e - s;
    // A full span returns before any cutting, so closed contours stay closed instead of becoming
    // open pieces.
    if (span >= kTrimWholeSpan) return;
    // The offset is in degrees, with 360 standing for one whole length.
    const double o = offset / 360.0 + s;

    std::vector<ShapeContour> trimmed;
    if (together) {
        bool unchanged = false;
        TrimTogether(*contours, o, span, &trimmed, &unchanged);
        if (unchanged) return;
    } else {
        TrimSeparately(*contours, o, e, offset, span, &trimmed);
    }
    contours->swap(trimmed);
}

void OffsetContours(std::vector<ShapeContour>* contours, double amount, double miterLimit) {
    if (std::fabs(amount) < kOffsetMinAmount) return;
    const double limit = miterLimit < 1.0 ? kOffsetDefaultMiterLimit : miterLimit;

    for (ShapeContour& contour : *contours) {
        const size_t n = PointCount(contour);
        if (n < 3) continue;
        const PointArray& p = contour.points;

        double shoelace = 0.0;
        for (size_t i = 0; i < n; ++i) {
            const size_t k = (i + 1) % n;
            shoelace += PointX(p, i) * PointY(p, k) - PointX(p, k) * PointY(p, i);
        }
        // The sign of the area tells the winding. Multiplying the normals by it makes them face
        // outward either way round, so a positive amount grows a simple outline.
        const double c = shoelace >= 0.0 ? 1.0 : -1.0;

        // Every new point comes from the old neighbours, so write to a copy.
        PointArray moved = p;
        for (size_t k = 0; k < n; ++k) {
            const size_t prev = (k + n - 1) % n;
            const size_t next = (k + 1) % n;
            const double inX = PointX(p, k) - PointX(p, prev);
            const double inY = PointY(p, k) - PointY(p, prev);
            const double outX = PointX(p, next) - PointX(p, k);
            const double outY = PointY(p, next) - PointY(p, k);
            const double lin = std::hypot(inX, inY);
            const double lout = std::hypot(outX, outY);
            // An edge this short has no usable normal, so the vertex keeps its copied position.
            if (lin < kTrimTinyLength || lout < kTrimTinyLength) continue;

            const double nInX = c * inY / lin;
            const double nInY = c * -inX / lin;
            const double nOutX = c * outY / lout;
            const double nOutY = c * -outX / lout;
            // The sum of the two unit normals points along the bisector of the corner.
            const double mX = nInX + nOutX;
            const double mY = nInY + nOutY;
            const double mLen = std::hypot(mX, mY);
            if (mLen < kTrimTinyLength) continue;  // the outline turns straight back

            const double hX = mX / mLen;
            const double hY = mY / mLen;
            // Moving by 1 / cos of the half angle shifts both edges by the full amount. A square's
            // corner at (0, 0) has q = 1.414, so amount 10 moves it to (-10, -10). Sharp corners
            // would shoot far out, so the limit caps q, and the 1e-6 floor keeps the division
            // finite.
            const double q = std::min(limit, 1.0 / std::max(hX * nInX + hY * nInY, 1e-6));
            moved[2 * k] = PointX(p, k) + amount * q * hX;
            moved[2 * k + 1] = PointY(p, k) + amount * q * hY;
        }
        contour.points.swap(moved);
    }
}
