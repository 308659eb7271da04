#pragma once

#include <memory>
#include <string>

namespace tone
{

/** Tells how well a model format version is supported: 0 = not, 1 = partially, 2 = fully. */
class IVersionSupportChecker
{
public:
    virtual ~IVersionSupportChecker() = default;
    virtual int support_level (const std::string& version) = 0;
};

/** Major, minor and patch of a version string. */
struct VersionTriplet
{
    int major = 0;
    int minor = 0;
    int patch = 0;
};

/** Splits "MAJOR.MINOR.PATCH" into its numbers.
    Throws std::invalid_argument for a part that is not a number or is negative,
    std::out_of_range for a part beyond the int range. */
VersionTriplet parse_version_triplet (const std::string& version);

/** The best support level any registered checker gives; 0 when none supports the version. */
int model_version_support_level (const std::string& version);

/** Returns for a supported version (warning on stderr when only partially supported), throws otherwise. */
void check_model_version (const std::string& version);

} // namespace tone
