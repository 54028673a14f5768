// A value-initialised record already holds the invariants every filled record
// keeps, and nothing in it points anywhere.
#include <gtest/gtest.h>

#include <type_traits>

#include "common/render_settings.h"

namespace {

static_assert(std::is_standard_layout_v<RenderSettings>, "a plain record shared with C-style readers");

TEST(RenderSettings, ValueInitialisedRecordHoldsTheInvariants) {
    const RenderSettings rs{};
    EXPECT_EQ(rs.causticsMode, 5);
    EXPECT_EQ(rs.marble, 1);
    EXPECT_EQ(rs.edgeBandBase, 8.0);
    EXPECT_EQ(rs.reservedFlag, 0);
    EXPECT_EQ(rs.reservedFlag2, 0);
    for (double v : rs.reservedZero) EXPECT_EQ(v, 0.0);
    for (double v : rs.outline2) EXPECT_EQ(v, 0.0);
    EXPECT_EQ(rs.postRotAngle, 0.0);
    // No world and no plane until a writer stores one.
    for (const void* p : {static_cast<const void*>(rs.glassWorld), static_cast<const void*>(rs.backgroundWorld),
                          static_cast<const void*>(rs.envWorld), static_cast<const void*>(rs.bumpWorld),
                          static_cast<const void*>(rs.fieldOptions), static_cast<const void*>(rs.distField),
                          static_cast<const void*>(rs.extraField), static_cast<const void*>(rs.unblurredField),
                          static_cast<const void*>(rs.bgPyramid), static_cast<const void*>(rs.causticsField),
                          static_cast<const void*>(rs.shadowAlpha)}) {
        EXPECT_EQ(p, nullptr);
    }
    EXPECT_EQ(rs.bgPyramidLevels, 0);
    EXPECT_EQ(rs.maskMeasure, 0);
}

}  // namespace
