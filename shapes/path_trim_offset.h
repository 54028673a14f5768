// Trim and offset: the two path modifiers of a shape group that change the
// extent of its flattened outlines before they are filled and stroked, and the
// arc-length tools the trim is built on. All work in the group's own
// coordinates on the group's contour list and keep nothing between calls.
#pragma once

#include <vector>

#include "shapes/shape_geometry.h"

// Outlines shorter than this carry no length of their own; so does an edge.
constexpr double kTrimTinyLength = 1e-9;
// A trim whose window covers at least this fraction of the length keeps all.
constexpr double kTrimWholeSpan = 0.9999;
// Offsets smaller than this in magnitude change nothing.
constexpr double kOffsetMinAmount = 0.01;
// The miter limit that replaces one below 1.
constexpr double kOffsetDefaultMiterLimit = 4.0;

// Keeps only a window of the outlines' length. start and end in percent
// (swapped when start > end), offset in degrees (360 = one whole length).
// together: all outlines laid end to end in list order form one path, and the
// window may wrap from the end of the last outline to the start of the first;
// otherwise each outline is trimmed by itself (a closed one may wrap through
// its first point, an open one never wraps). Every piece is an open contour;
// outlines that give no piece are dropped. A window of at least 0.9999 of the
// length, or a together trim of outlines with no length, leaves the list as it
// was.
void TrimContours(std::vector<ShapeContour>* contours, double start, double end, double offset,
                  bool together);

// Moves every vertex of every contour of 3 or more points along its corner
// bisector by amount (positive: away from the outline's inside, whatever its
// winding), with the miter factor clamped to miterLimit (below 1 means 4).
// Open contours are treated as closed; the closed flag stays. Nothing changes
// when |amount| < 0.01.
void OffsetContours(std::vector<ShapeContour>* contours, double amount, double miterLimit);

// Fills lengths with the outline's length from its first point to each point
// (one entry per point, plus one for the closing edge of a closed contour) and
// returns the whole length (0 with fewer than 2 points).
double CumulativeLengths(const ShapeContour& contour, std::vector<double>* lengths);

// Appends to out the part of the outline between the arc lengths from and to,
// given the contour's lengths from CumulativeLengths: the point at from, the
// vertices strictly inside, the point at to. A closed contour's closing edge is
// part of the outline. Appends nothing for fewer than 2 points or when
// to - from <= 1e-9.
void ExtractContourSpan(const ShapeContour& contour, const std::vector<double>& lengths,
                        double from, double to, PointArray* out);
