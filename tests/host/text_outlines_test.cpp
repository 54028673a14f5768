// Text layers' glyph outlines as the host lays them out: checked against
// FreeType's own rasteriser for the shapes, and against the layout rules for
// justification, tracking and leading.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/text_outlines.h"

namespace {

using vhost::PathShape;

std::vector<PathShape> Lay(const vhost::TextStyle& style) {
    std::vector<PathShape> out;
    std::string error;
    EXPECT_TRUE(vhost::LayOutText(style, &out, &error)) << error;
    return out;
}

vhost::TextStyle Style(const std::string& text, double size = 100) {
    vhost::TextStyle s;
    s.text = text;
    s.fontFile = vhost::kDefaultFontFile;
    s.size = size;
    return s;
}

// Enclosed area of the outlines, each cubic flattened finely; holes wind the
// other way and count negative. Y grows downward, so filled contours are
// clockwise on screen.
double Area(const std::vector<PathShape>& outlines) {
    double sum = 0;
    for (const PathShape& s : outlines) {
        std::vector<std::pair<double, double>> pts;
        const size_t n = s.vertices.size();
        for (size_t i = 0; i < n; ++i) {
            const vhost::PathVertex& a = s.vertices[i];
            const vhost::PathVertex& b = s.vertices[(i + 1) % n];
            const double p[4][2] = {{a.x, a.y}, {a.x + a.outX, a.y + a.outY}, {b.x + b.inX, b.y + b.inY}, {b.x, b.y}};
            for (int k = 0; k < 64; ++k) {
                const double t = k / 64.0, u = 1 - t;
                const double w[4] = {u * u * u, 3 * u * u * t, 3 * u * t * t, t * t * t};
                pts.emplace_back(w[0] * p[0][0] + w[1] * p[1][0] + w[2] * p[2][0] + w[3] * p[3][0],
                                 w[0] * p[0][1] + w[1] * p[1][1] + w[2] * p[2][1] + w[3] * p[3][1]);
            }
        }
        for (size_t i = 0; i < pts.size(); ++i) {
            const auto& [x0, y0] = pts[i];
            const auto& [x1, y1] = pts[(i + 1) % pts.size()];
            sum += x0 * y1 - x1 * y0;
        }
    }
    return std::fabs(sum) / 2;
}

// FreeType's anti-aliased coverage of the glyph at the same size, summed.
double RasterArea(char32_t c, double size) {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    EXPECT_EQ(FT_Init_FreeType(&lib), 0);
    EXPECT_EQ(FT_New_Face(lib, vhost::kDefaultFontFile, 0, &face), 0);
    FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(size * 64), 72, 72);
    EXPECT_EQ(FT_Load_Char(face, c, FT_LOAD_NO_HINTING | FT_LOAD_RENDER), 0);
    const FT_Bitmap& b = face->glyph->bitmap;
    double sum = 0;
    for (unsigned y = 0; y < b.rows; ++y)
        for (unsigned x = 0; x < b.width; ++x) sum += b.buffer[y * static_cast<unsigned>(b.pitch) + x] / 255.0;
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    return sum;
}

TEST(TextOutlinesTest, GlyphAreasAgreeWithFreeTypesOwnRasteriser) {
    for (const char32_t c : {U'G', U'A', U'o', U'8'}) {
        const std::string text(1, static_cast<char>(c));
        const double ours = Area(Lay(Style(text, 200)));
        const double theirs = RasterArea(c, 200);
        EXPECT_NEAR(ours, theirs, theirs * 0.005) << text;
    }
    // "GLASS": G, L, S, S one contour each, A with its counter.
    EXPECT_EQ(Lay(Style("GLASS")).size(), 6u);
}

void ExpectShifted(const std::vector<PathShape>& a, const std::vector<PathShape>& b, double dx, double dy) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        ASSERT_EQ(a[i].vertices.size(), b[i].vertices.size());
        for (size_t k = 0; k < a[i].vertices.size(); ++k) {
            EXPECT_NEAR(b[i].vertices[k].x - a[i].vertices[k].x, dx, 1e-9);
            EXPECT_NEAR(b[i].vertices[k].y - a[i].vertices[k].y, dy, 1e-9);
        }
    }
}

TEST(TextOutlinesTest, JustificationTrackingAndLeadingPlaceTheGlyphs) {
    vhost::TextStyle s = Style("LA");
    const std::vector<PathShape> left = Lay(s);
    double maxX = -1e9;
    for (const PathShape& p : left)
        for (const vhost::PathVertex& v : p.vertices) maxX = std::max(maxX, v.x);
    s.justification = 2;
    const std::vector<PathShape> right = Lay(s);
    s.justification = 1;
    const std::vector<PathShape> centre = Lay(s);
    ASSERT_FALSE(left.empty());
    const double shift = right[0].vertices[0].x - left[0].vertices[0].x;
    EXPECT_LT(shift, -maxX * 0.9);  // the line now ends at the origin
    ExpectShifted(left, centre, shift / 2, 0);

    // Tracking in thousandths of an em moves the second glyph only.
    s = Style("LA", 50);
    const std::vector<PathShape> plain = Lay(s);
    s.tracking = 100;
    const std::vector<PathShape> tracked = Lay(s);
    ExpectShifted({plain[0]}, {tracked[0]}, 0, 0);
    ExpectShifted({plain.begin() + 1, plain.end()}, {tracked.begin() + 1, tracked.end()}, 5, 0);

    // Leading: the next line lies one leading lower; without it, 1.2 sizes.
    s = Style("L\nL", 50);
    std::vector<PathShape> lines = Lay(s);
    ASSERT_EQ(lines.size(), 2u);
    ExpectShifted({lines[0]}, {lines[1]}, 0, 60);
    s.leading = 80;
    s.text = "L\r\nL";
    lines = Lay(s);
    ExpectShifted({lines[0]}, {lines[1]}, 0, 80);
}

TEST(TextOutlinesTest, EmptyTextHasNoOutlinesAndAFontThatDoesNotReadIsAReason) {
    EXPECT_TRUE(Lay(Style("")).empty());
    EXPECT_TRUE(Lay(Style("  \n ")).empty());
    vhost::Host host;
    const std::string corrupt = host.TempFolder() + "/corrupt.ttf";
    std::ofstream(corrupt) << "\x00\x01\x00\x00 not a font at all";
    for (const std::string& file : {host.TempFolder() + "/missing.ttf", corrupt}) {
        vhost::TextStyle s = Style("GLASS");
        s.fontFile = file;
        std::vector<PathShape> out;
        std::string error;
        EXPECT_FALSE(vhost::LayOutText(s, &out, &error));
        EXPECT_NE(error.find("cannot read font"), std::string::npos) << error;
    }
}

}  // namespace
