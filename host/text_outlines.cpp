/*
 * Turns styled text into closed paths by way of FreeType. LayOutText reads the font into memory,
 * splits the text into lines and handles each line in two passes: the first places the glyphs and
 * so finds the line's width, the second shifts them for justification and decomposes their
 * outlines. FreeType reports each outline through the four callbacks, which share one
 * OutlineBuilder per glyph as their user pointer. The builder gathers vertices and appends each
 * finished contour to the caller's list.
 */
#include "host/text_outlines.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cstdint>
#include <memory>

#include "host/file_io.h"

namespace vhost {

// A const at namespace scope is private to its source file by default; the extern declaration in
// the header is what makes this one visible to others.
const char kDefaultFontFile[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

namespace {

struct LibraryCloser {
    void operator()(FT_Library l) const { FT_Done_FreeType(l); }
};
struct FaceCloser {
    void operator()(FT_Face f) const { FT_Done_Face(f); }
};

// Collects the contours of one glyph, placed at the pen and scaled from font
// units to pixels, with y turned to grow downward. FreeType ends every
// contour with a segment back to its start; that end is folded into the
// first vertex, as the host's closed paths hold each corner once.
struct OutlineBuilder {
    // The first five members are filled by position in LayOutText, so their order must match that
    // initializer.
    double scale, penX, penY;
    std::vector<PathShape>* out;
    PathShape contour;
    // The last vertex in absolute pixels. Handles are stored relative to their vertex, so Cubic
    // needs this point to work out the outgoing one.
    double curX = 0, curY = 0;

    double X(const FT_Vector* v) const { return penX + scale * static_cast<double>(v->x); }
    double Y(const FT_Vector* v) const { return penY - scale * static_cast<double>(v->y); }

    void Finish() {
        std::vector<PathVertex>& vs = contour.vertices;
        // Exact comparison works because both points come from the same integer coordinates
        // through the same arithmetic. The size test keeps a lone vertex from being matched with
        // itself and removed.
        if (vs.size() >= 2 && vs.back().x == vs.front().x && vs.back().y == vs.front().y) {
            // Only the incoming handle moves over; the first vertex already has its outgoing
            // handle from the first segment.
            vs.front().inX = vs.back().inX;
            vs.front().inY = vs.back().inY;
            vs.pop_back();
        }
        // Empty is normal here: MoveTo calls Finish before the glyph's first contour too.
        if (!vs.empty()) out->push_back(contour);
        contour = PathShape{};
    }
    void Add(double x, double y, double in_x, double in_y) {
        contour.vertices.push_back(PathVertex{x, y, in_x - x, in_y - y, 0, 0});
        curX = x;
        curY = y;
    }
    void Cubic(double c1x, double c1y, double c2x, double c2y, double x, double y) {
        // The outgoing handle is written before Add, which moves curX and curY and may reallocate
        // the vertices, leaving `last` dangling.
        PathVertex& last = contour.vertices.back();
        last.outX = c1x - curX;
        last.outY = c1y - curY;
        Add(x, y, c2x, c2y);
    }
};

int MoveTo(const FT_Vector* to, void* user) {
    auto* b = static_cast<OutlineBuilder*>(user);
    // FreeType does not announce the end of a contour, so the start of the next one closes it;
    // LayOutText closes the last.
    b->Finish();
    b->Add(b->X(to), b->Y(to), b->X(to), b->Y(to));
    return 0;
}

int LineTo(const FT_Vector* to, void* user) {
    auto* b = static_cast<OutlineBuilder*>(user);
    // A segment needs a starting vertex. A nonzero return stops FT_Outline_Decompose, and
    // LayOutText then reports the outline as unreadable.
    if (b->contour.vertices.empty()) return 1;
    b->Add(b->X(to), b->Y(to), b->X(to), b->Y(to));
    return 0;
}

// A quadratic segment is the cubic whose handles lie two thirds of the way
// from each end toward the control point.
int ConicTo(const FT_Vector* control, const FT_Vector* to, void* user) {
    auto* b = static_cast<OutlineBuilder*>(user);
    if (b->contour.vertices.empty()) return 1;
    const double cx = b->X(control), cy = b->Y(control), x = b->X(to), y = b->Y(to);
    // In one dimension, from 0 to 60 with the control at 30, the cubic's control points are 20 and
    // 40.
    b->Cubic(b->curX + 2.0 / 3.0 * (cx - b->curX), b->curY + 2.0 / 3.0 * (cy - b->curY), x + 2.0 / 3.0 * (cx - x),
             y + 2.0 / 3.0 * (cy - y), x, y);
    return 0;
}

int CubicTo(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
    auto* b = static_cast<OutlineBuilder*>(user);
    if (b->contour.vertices.empty()) return 1;
    b->Cubic(b->X(c1), b->Y(c1), b->X(c2), b->Y(c2), b->X(to), b->Y(to));
    return 0;
}

// The code points of valid UTF-8 (the scene's JSON reader has checked it).
std::vector<char32_t> CodePoints(const std::string& text) {
    std::vector<char32_t> out;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        // The mask keeps the payload bits of the lead byte. For E2 82 AC, n is 3 and the mask
        // 0x0F, giving 2; the next two bytes add six bits each, for U+20AC.
        char32_t cp = n == 1 ? c : c & (0xFF >> (n + 1));
        for (int k = 1; k < n && i + static_cast<size_t>(k) < text.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + static_cast<size_t>(k)]) & 0x3F);
        out.push_back(cp);
        i += static_cast<size_t>(n);
    }
    return out;
}

// `x` is the pen position before justification, which is unknown until the whole line is measured.
struct PlacedGlyph {
    FT_UInt index;
    double x;
};

}  // namespace

bool LayOutText(const TextStyle& style, std::vector<PathShape>* outlines, std::string* error) {
    FT_Library raw = nullptr;
    if (FT_Init_FreeType(&raw) != 0) {
        *error = "FreeType does not start";
        return false;
    }
    std::unique_ptr<FT_LibraryRec_, LibraryCloser> library(raw);
    // Read as scenes are, then handed over: FreeType reads some formats whole
    // from a file, whatever size it claims. The bytes outlive the face.
    std::string bytes, why;
    if (!ReadRegularFile(style.fontFile, kMaxFontBytes, &bytes, &why)) {
        *error = "cannot read font " + why;
        return false;
    }
    FT_Face rawFace = nullptr;
    if (FT_New_Memory_Face(raw, reinterpret_cast<const FT_Byte*>(bytes.data()), static_cast<FT_Long>(bytes.size()), 0,
                           &rawFace) != 0) {
        *error = "cannot read font " + ShortName(style.fontFile);
        return false;
    }
    // Declared after the library and the bytes, so it is destroyed before both. FT_Done_FreeType
    // also frees open faces, so the other order would release this one twice.
    std::unique_ptr<FT_FaceRec_, FaceCloser> face(rawFace);
    // Bitmap-only fonts are refused, and the zero test protects the division below.
    if (!FT_IS_SCALABLE(rawFace) || rawFace->units_per_EM == 0) {
        *error = "font " + style.fontFile + " has no outlines";
        return false;
    }
    // Pixels per font unit: size 48 with 2048 units per em gives 0.0234375.
    const double scale = style.size / rawFace->units_per_EM;
    // Zero or negative leading means automatic, 120% of the size: 60 for size 50.
    const double leading = style.leading > 0 ? style.leading : 1.2 * style.size;
    // Tracking is in thousandths of the font size: 50 at size 40 adds 2 pixels.
    const double tracking = style.tracking / 1000.0 * style.size;
    FT_Outline_Funcs funcs{MoveTo, LineTo, ConicTo, CubicTo, 0, 0};
    // Failures above leave the caller's list untouched; a later one leaves the contours made so
    // far in it.
    outlines->clear();

    const std::vector<char32_t> text = CodePoints(style.text);
    size_t start = 0;
    // `<=` lets empty text, or text ending in a line break, run one last empty line; the loop ends
    // at the break below.
    for (int line = 0; start <= text.size(); ++line) {
        size_t end = start;
        while (end < text.size() && text[end] != U'\n' && text[end] != U'\r') ++end;
        // Placement along the line: advances, kerning and tracking.
        std::vector<PlacedGlyph> glyphs;
        double pen = 0;
        // Zero means no left neighbour. It is also the index of a missing character, so no kerning
        // follows one.
        FT_UInt previous = 0;
        for (size_t i = start; i < end; ++i) {
            const FT_UInt index = FT_Get_Char_Index(rawFace, text[i]);
            if (previous != 0 && FT_HAS_KERNING(rawFace)) {
                FT_Vector kern{0, 0};
                if (FT_Get_Kerning(rawFace, previous, index, FT_KERNING_UNSCALED, &kern) == 0)
                    pen += scale * static_cast<double>(kern.x);
            }
            if (FT_Load_Glyph(rawFace, index, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP) != 0) {
                *error = "font " + style.fontFile + ": cannot load a glyph";
                return false;
            }
            glyphs.push_back({index, pen});
            pen += scale * static_cast<double>(rawFace->glyph->advance.x) + tracking;
            previous = index;
        }
        // The tracking after the last glyph does not count: three advances of 10 with tracking 2
        // leave the pen at 36 and the width at 34, so centring shifts by -17.
        const double width = glyphs.empty() ? 0 : pen - tracking;
        const double shift = style.justification == 1 ? -width / 2 : style.justification == 2 ? -width : 0;
        for (const PlacedGlyph& g : glyphs) {
            // Loaded again because the face's glyph slot holds one glyph at a time, and the first
            // pass has overwritten it.
            if (FT_Load_Glyph(rawFace, g.index, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP) != 0 ||
                rawFace->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
                continue;  // a glyph without an outline (a space) draws nothing
            OutlineBuilder b{scale, g.x + shift, line * leading, outlines, {}};
            if (FT_Outline_Decompose(&rawFace->glyph->outline, &funcs, &b) != 0) {
                *error = "font " + style.fontFile + ": a glyph outline does not read";
                return false;
            }
            b.Finish();
        }
        if (end == text.size()) break;
        // A carriage return and line feed pair counts as one break; otherwise it would leave a
        // blank line between.
        if (text[end] == U'\r' && end + 1 < text.size() && text[end + 1] == U'\n') ++end;
        start = end + 1;
    }
    return true;
}

}  // namespace vhost
