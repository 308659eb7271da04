/*
 * Decides whether a model's version string can be loaded. The check asks each checker in a shared,
 * mutex-guarded list for a level and keeps the highest, then throws, warns or returns. The
 * built-in checker first tests the string's form, then compares its numbers with the supported
 * range.
 */
#include "engine/loader/version.h"

#include <algorithm>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <tuple>
#include <vector>

namespace tone
{
namespace
{

// The form \d+\.\d+\.\d+ checked by hand: std::regex recurses per character and
// would overflow the stack on a long version string.
bool is_digit_triplet (const std::string& text)
{
    size_t pos = 0;
    for (int part = 0; part < 3; ++part)
    {
        const size_t start = pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9')
            ++pos;
        // No digit was consumed, so an empty part as in "1..2" or "1.2." fails here.
        if (pos == start)
            return false;
        if (part < 2)
        {
            if (pos == text.size() || text[pos] != '.')
                return false;
            ++pos;
        }
    }
    // Anything left over, such as a fourth part, a suffix or a newline, makes the form invalid.
    return pos == text.size();
}

// Tuples compare major, then minor, then patch as numbers, so 0.10.0 ranks above 0.9.5, unlike in
// a text comparison.
auto as_tuple (const VersionTriplet& v) { return std::make_tuple (v.major, v.minor, v.patch); }

int parse_version_part (const std::string& part, const std::string& version)
{
    int value = 0;
    try
    {
        value = std::stoi (part);
    }
    catch (const std::out_of_range&)
    {
        throw std::out_of_range ("Version string out of range: " + version);
    }
    catch (const std::invalid_argument&)
    {
        throw std::invalid_argument ("Invalid version string: " + version);
    }
    // std::stoi accepts a minus sign, so negative values have to be caught separately.
    if (value < 0)
        throw std::invalid_argument ("Negative version component: " + version);
    return value;
}

class CoreVersionSupportChecker final : public IVersionSupportChecker
{
public:
    int support_level (const std::string& version) override
    {
        // The strict form comes first because the parser is more lenient: std::stoi skips leading
        // spaces and ignores trailing text. Digits beyond the int range pass this test, and the
        // parser then throws.
        if (! is_digit_triplet (version))
            return 0;

        const auto v = parse_version_triplet (version);
        const auto latest = parse_version_triplet (latest_fully_supported_version);
        const auto earliest = parse_version_triplet (earliest_supported_version);

        if (as_tuple (v) < as_tuple (earliest))
            return 0;
        if (v.major > latest.major)
            return 0;
        if (v.minor > latest.minor)
            return 0;
        // Only a later patch of the latest minor gets this far: with 0.7.0 as latest, 0.7.3 gives
        // 1, 0.8.0 has already given 0, and 0.6.9 falls through to 2.
        if (as_tuple (v) > as_tuple (latest))
            return 1;
        return 2;
    }

private:
    const std::string earliest_supported_version = "0.5.0";
    const std::string latest_fully_supported_version = "0.7.0";
};

struct CheckerList
{
    std::mutex mutex;
    std::vector<std::shared_ptr<IVersionSupportChecker>> checkers { std::make_shared<CoreVersionSupportChecker>() };
};

CheckerList& version_support_checkers()
{
    static CheckerList list;
    return list;
}

} // namespace

VersionTriplet parse_version_triplet (const std::string& version)
{
    const auto first_dot = version.find ('.');
    const auto second_dot = first_dot == std::string::npos ? std::string::npos : version.find ('.', first_dot + 1);
    // Gives a length, not a position; without a second dot it exceeds what remains, and substr
    // clamps it.
    const auto part_end = [&] (size_t start, size_t dot) { return dot == std::string::npos ? version.size() : dot - start; };

    const std::string major = version.substr (0, first_dot);
    const std::string minor = first_dot == std::string::npos ? std::string() : version.substr (first_dot + 1, part_end (first_dot + 1, second_dot));
    std::string patch = second_dot == std::string::npos ? std::string() : version.substr (second_dot + 1);
    patch = patch.substr (0, patch.find ('\n'));

    // A missing part arrives as an empty string, which std::stoi rejects, so "1.2" throws
    // std::invalid_argument.
    return { parse_version_part (major, version), parse_version_part (minor, version), parse_version_part (patch, version) };
}

int model_version_support_level (const std::string& version)
{
    auto& list = version_support_checkers();
    // Held while the checkers run, so a checker must not call this function again: the mutex is
    // not recursive.
    const std::lock_guard<std::mutex> lock (list.mutex);
    int level = 0;
    for (auto& checker : list.checkers)
        level = std::max (level, checker->support_level (version));
    return level;
}

void check_model_version (const std::string& version)
{
    const int level = model_version_support_level (version);
    if (level <= 0)
        throw std::runtime_error ("Model config is an unsupported version " + version + ".");
    if (level == 1)
        std::cerr << "Model config is a partially-supported version " << version << ". Continuing with partial support." << std::endl;
}

} // namespace tone
