/*
 * Pins down how a slim value from 0 to 1 picks a channel count for the arrays of a model. The
 * tests feed literal lists to the choice functions and compare the results. slim_boundaries and
 * channels_for_slim_value are also checked against each other, since a boundary is the value at
 * which the choice must change. The list checks go through check_error, which turns the exception
 * of check_allowed_channels into a string that a table can hold.
 */
#include "engine/slimmable_wavenet/slim_widths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace
{

using tone::slimmable_wavenet::AllowedChannels;
using tone::slimmable_wavenet::channels_for_slim_value;
using tone::slimmable_wavenet::check_allowed_channels;
using tone::slimmable_wavenet::slim_boundaries;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST (SlimWidths, ChannelsForSlimValue)
{
    // Three arrays: [2, 4, 8], [4, 8] and one at its full width of 6.
    const AllowedChannels allowed { { 2, 4, 8 }, { 4, 8 }, {} };
    const std::vector<int> full { 8, 8, 6 };

    // The results fit an index of value times list length, rounded down and held within the list.
    // With three entries 0.33 gives 0.99, index 0, and 0.34 gives 1.02, index 1; with two entries
    // 0.5 gives exactly 1, so the second array already switches there. The empty list keeps its 6
    // throughout.
    const struct
    {
        double value;
        std::vector<int> channels;
    } cases[] = {
        { 0.0, { 2, 4, 6 } },   { 0.33, { 2, 4, 6 } }, { 0.34, { 4, 4, 6 } },  { 0.5, { 4, 8, 6 } },
        { 0.66, { 4, 8, 6 } },  { 0.67, { 8, 8, 6 } }, { 1.0, { 8, 8, 6 } },
        // Out of range: clamped; NaN runs the full width.
        { -0.1, { 2, 4, 6 } },  { -1e300, { 2, 4, 6 } }, { 1.5, { 8, 8, 6 } }, { 1e300, { 8, 8, 6 } },
        { nan, { 8, 8, 6 } },   { -std::numeric_limits<double>::infinity(), { 2, 4, 6 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (channels_for_slim_value (allowed, full, c.value), c.channels) << c.value;

    // The default list of an array of 4 channels is 1, 2, 3, 4.
    const AllowedChannels every_count { { 1, 2, 3, 4 } };
    for (auto [value, channels] : { std::pair { 0.0, 1 }, { 0.25, 2 }, { 0.5, 3 }, { 0.74, 3 }, { 0.75, 4 }, { 1.0, 4 } })
        EXPECT_EQ (channels_for_slim_value (every_count, { 4 }, value), std::vector<int> { channels }) << value;
}

TEST (SlimWidths, Boundaries)
{
    EXPECT_EQ (slim_boundaries ({ { 2, 4, 8 }, { 4, 8 } }), (std::vector<double> { 1.0 / 3.0, 0.5, 2.0 / 3.0 }));
    EXPECT_EQ (slim_boundaries ({ { 1, 2, 3, 4 }, {}, { 3 } }), (std::vector<double> { 0.25, 0.5, 0.75 }));
    // 0.5 is a boundary of both lists and appears once in the merged, ascending result.
    EXPECT_EQ (slim_boundaries ({ { 1, 2 }, { 1, 2, 3, 4 } }), (std::vector<double> { 0.25, 0.5, 0.75 }));
    EXPECT_TRUE (slim_boundaries ({ {}, { 8 } }).empty());

    // Each boundary switches the choice (lists of 2, 3, 4 and 8 entries).
    const AllowedChannels allowed { { 1, 2 }, { 1, 2, 3 }, { 1, 2, 3, 4 }, { 1, 2, 3, 4, 5, 6, 7, 8 } };
    const std::vector<int> full { 2, 3, 4, 8 };
    // nextafter toward 0.0 gives the largest double below the boundary, so the switch must happen
    // exactly at the boundary value, not a rounding step later.
    for (double boundary : slim_boundaries (allowed))
        EXPECT_NE (channels_for_slim_value (allowed, full, boundary), channels_for_slim_value (allowed, full, std::nextafter (boundary, 0.0))) << boundary;
}

// Returns an empty string when the lists are accepted; an exception other than std::runtime_error
// escapes and fails the test.
std::string check_error (const AllowedChannels& allowed, const std::vector<int>& full)
{
    try
    {
        check_allowed_channels (allowed, full);
        return "";
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }
}

TEST (SlimWidths, ListChecks)
{
    const std::string size = "SlimmableWavenet: per_array_allowed_channels size must match number of layer arrays";
    const std::string sorted = "SlimmableWavenet: allowed_channels must be sorted ascending";
    const std::string last = "SlimmableWavenet: last allowed_channels entry must equal the full channel count for that array";
    const std::string none = "SlimmableWavenet: at least one layer array must have allowed_channels";
    const std::string below_one = "SlimmableWavenet: allowed_channels entries must be at least 1";

    // A repeated entry counts as unsorted: 2, 2, 4 is refused. Two empty arguments agree in size
    // and so get as far as the missing-list error.
    const struct
    {
        AllowedChannels allowed;
        std::vector<int> full;
        std::string message;
    } cases[] = {
        { { { 2, 4 } }, { 4, 4 }, size },
        { { { 2, 4 }, {}, {} }, { 4, 4 }, size },
        { { { 2, 2, 4 } }, { 4 }, sorted },
        { { { 4, 2, 4 } }, { 4 }, sorted },
        { { { 2, 4 }, { 3, 2 } }, { 4, 2 }, sorted },
        { { { 2, 4 } }, { 8 }, last },
        { { { 2, 8 } }, { 4 }, last },
        { { {}, {} }, { 4, 4 }, none },
        { {}, {}, none },
        { { { 0, 4 } }, { 4 }, below_one },
        { { { -3, 4 } }, { 4 }, below_one },
        { { { 0 } }, { 0 }, below_one },
        { { { 4 } }, { 4 }, "" },
        { { {}, { 1, 2, 3 } }, { 8, 3 }, "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (check_error (c.allowed, c.full), c.message);
}

} // namespace
