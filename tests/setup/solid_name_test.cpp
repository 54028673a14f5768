// The adjustment solid's name, unit by unit.
#include <gtest/gtest.h>

#include <string>

#include "setup/solid_name.h"

namespace {

std::u16string Name(const std::u16string& host) {
    A_UTF16Char out[kSolidNameMaxUnits + 1];
    const int n = AdjustmentSolidName(host.data(), static_cast<int>(host.size()), out);
    EXPECT_EQ(out[n], 0);
    return std::u16string(out, static_cast<size_t>(n));
}

TEST(SolidNameTest, TheHostsNameIsCutAt24UnitsAndNeverInsideAPair) {
    const std::u16string smile = u"\U0001F600";  // two units
    const struct {
        std::u16string host, want;
    } cases[] = {
        {u"Logo", u"Vorel Adj - Logo"},
        {u"", u"Vorel Adjustment"},
        {std::u16string(30, u'x'), u"Vorel Adj - " + std::u16string(24, u'x')},
        {std::u16string(23, u'x') + smile, u"Vorel Adj - " + std::u16string(23, u'x')},
        {std::u16string(22, u'x') + smile + u"y", u"Vorel Adj - " + std::u16string(22, u'x') + smile},
        {smile + std::u16string(30, u'x'), u"Vorel Adj - " + smile + std::u16string(22, u'x')},
        // A lone high half at the cut is no pair to keep whole.
        {std::u16string(23, u'x') + u"\xD83Dy", u"Vorel Adj - " + std::u16string(23, u'x') + u"\xD83D"},
    };
    for (const auto& c : cases) EXPECT_EQ(Name(c.host), c.want);
    // A terminator inside the given length ends the name there; no name at all is the empty name.
    EXPECT_EQ(Name(std::u16string(u"ab\0cd", 5)), u"Vorel Adj - ab");
    A_UTF16Char out[kSolidNameMaxUnits + 1];
    EXPECT_EQ(std::u16string(out, static_cast<size_t>(AdjustmentSolidName(nullptr, 5, out))), u"Vorel Adjustment");
}

}  // namespace
