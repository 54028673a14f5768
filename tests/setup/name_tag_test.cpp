// The layer-name tag older projects carry: found at its first place, removed
// once, and a name without it copied as it is.
#include <gtest/gtest.h>

#include <string>

#include "setup/shape_layer_upkeep.h"

namespace {

// The tag is eight UTF-16 units including its leading space. found is the index of that space, or
// -1, and stripped is the name with those eight units taken out.
struct TagCase {
    const char* what;
    std::u16string name;
    int found;
    std::u16string stripped;
};

TEST(NameTagTest, FindsAndStripsTheFirstTagOnly) {
    const TagCase cases[] = {
        {"no tag", u"Logo", -1, u"Logo"},
        {"at the end", u"Logo [Vorel]", 4, u"Logo"},
        {"in the middle", u"Logo [Vorel] copy", 4, u"Logo copy"},
        {"twice", u"A [Vorel] [Vorel]", 1, u"A [Vorel]"},
        {"alone", u" [Vorel]", 0, u""},
        {"shorter than the tag", u"[Vorel]", -1, u"[Vorel]"},
        {"without its space", u"Logo[Vorel]", -1, u"Logo[Vorel]"},
        {"another case", u"Logo [vorel]", -1, u"Logo [vorel]"},
        {"empty", u"", -1, u""},
    };
    for (const TagCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(FindLayerNameTag(c.name.c_str()), c.found);
        A_UTF16Char out[512];
        StripLayerNameTag(c.name.c_str(), out, 512);
        EXPECT_EQ(std::u16string(out), c.stripped);
    }
}

TEST(NameTagTest, TheCopyStopsAtTheCapacityAndIsTerminated) {
    A_UTF16Char out[5];
    // Filled with a visible mark, so a missing terminator would show up in the comparison.
    for (A_UTF16Char& u : out) u = u'#';
    // Without the tag the name is ABCDEFG. Capacity 5 leaves room for four units and the
    // terminator, and the removed tag uses up none of it.
    StripLayerNameTag(u"AB [Vorel]CDEFG", out, 5);
    EXPECT_EQ(std::u16string(out), u"ABCD");
    // A capacity of one holds just the terminator, so the result is an empty string.
    StripLayerNameTag(u"ABCDEFG", out, 1);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(FindLayerNameTag(nullptr), -1);
}

}  // namespace
