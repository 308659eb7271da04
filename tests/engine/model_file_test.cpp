/*
 * Checks how a JSON model document becomes a running model: the version gate, the registry that
 * maps architecture names to parsers, and the two ways in, create_model_from_json on a document
 * and read_model_data followed by create_model on a filled record. The rejection tests start from
 * small_document, break it through a callback and hand it to expect_rejected, which sorts the
 * exception by type and compares its text. WrapperConfig and wrapped build chains of models inside
 * models to reach the nesting limit. The wrapper's parser goes into the process-wide registry on
 * first use and stays there for later tests.
 */
#include "engine/loader/model_file.h"
#include "engine/loader/version.h"

#include "support/model_fixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace
{

using tone::json;

TEST (ModelVersion, SupportLevels)
{
    // Level 2 is full support, 1 partial and 0 none. The parts are compared as numbers, so
    // 00.07.00 counts as 0.7.0, but the whole string must be three groups of digits: a sign, a
    // prefix, a suffix or even a trailing newline gives 0 instead of an exception.
    const std::pair<std::string, int> cases[] = {
        { "0.5.0", 2 }, { "0.5.9", 2 }, { "0.6.3", 2 }, { "0.7.0", 2 }, { "00.07.00", 2 },
        { "0.7.1", 1 }, { "0.7.12", 1 },
        { "0.4.9", 0 }, { "0.8.0", 0 }, { "1.0.0", 0 }, { "1.7.0", 0 },
        { "0.7", 0 }, { "v0.7.0", 0 }, { "0.7.0-beta", 0 }, { " 0.7.0", 0 }, { "0.7.0\n", 0 }, { "", 0 }, { "0..7", 0 },
        { "-0.7.0", 0 }, { "0.+7.0", 0 },
    };
    for (const auto& [version, level] : cases)
        EXPECT_EQ (tone::model_version_support_level (version), level) << '"' << version << '"';
}

TEST (ModelVersion, OutOfRangePartsThrowInsteadOfOverflowing)
{
    // The patch is 99999999999, above the int maximum of 2147483647, while the form is valid. Such
    // a version throws and does not return level 0.
    const std::string eleven_digits = "0.7.99999999999";
    try
    {
        tone::model_version_support_level (eleven_digits);
        FAIL();
    }
    catch (const std::out_of_range& e)
    {
        EXPECT_EQ (std::string (e.what()), "Version string out of range: " + eleven_digits);
    }

    // A hostile file must not be able to exhaust the stack through a long version.
    const std::string huge = "0.7." + std::string (100000, '9');
    EXPECT_THROW (tone::check_model_version (huge), std::out_of_range);
    // The same length in letters has no valid form, so it yields 0 where the digits above throw.
    EXPECT_EQ (tone::model_version_support_level ("0.7." + std::string (100000, 'x')), 0);
}

TEST (ModelVersion, CheckThrowsOrWarns)
{
    try
    {
        tone::check_model_version ("0.8.0");
        FAIL();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "Model config is an unsupported version 0.8.0.");
    }

    // The capture spans both calls. The exact comparison proves that 0.7.0 adds nothing to stderr,
    // while 0.7.1 prints one line and returns normally.
    testing::internal::CaptureStderr();
    tone::check_model_version ("0.7.1");
    tone::check_model_version ("0.7.0");
    EXPECT_EQ (testing::internal::GetCapturedStderr(), "Model config is a partially-supported version 0.7.1. Continuing with partial support.\n");
}

TEST (ModelVersion, ParseTriplet)
{
    const auto v = tone::parse_version_triplet ("12.3.45");
    EXPECT_EQ (v.major, 12);
    EXPECT_EQ (v.minor, 3);
    EXPECT_EQ (v.patch, 45);
    // Text after the third number is ignored here, whereas model_version_support_level gives 0 for
    // a trailing newline. Parsing a triplet therefore does not validate the whole string.
    EXPECT_EQ (tone::parse_version_triplet ("0.7.1\nrest").patch, 1);
    EXPECT_THROW (tone::parse_version_triplet ("a.b.c"), std::invalid_argument);
    EXPECT_THROW (tone::parse_version_triplet ("0.7"), std::invalid_argument);
    try
    {
        tone::parse_version_triplet ("0.-1.0");
        FAIL();
    }
    catch (const std::invalid_argument& e)
    {
        EXPECT_STREQ (e.what(), "Negative version component: 0.-1.0");
    }
}

TEST (ModelRegistry, RegistersOnceAndNamesUnknownArchitectures)
{
    for (const char* name : { "Linear", "LSTM", "WaveNet", "ConvNet", "SlimmableContainer" })
        EXPECT_EQ (tone::config_parser_registry().count (name), 1u) << name;

    // A registry of its own keeps the duplicate out of the shared one, through which the other
    // tests load their models. The parser returns null because registration needs only its
    // signature.
    tone::ConfigParserRegistry registry;
    auto parser = [] (const json&, double) -> std::unique_ptr<tone::ModelConfig> { return nullptr; };
    tone::register_config_parser (registry, "Linear", parser);
    try
    {
        tone::register_config_parser (registry, "Linear", parser);
        FAIL();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "Config parser already registered for: Linear");
    }

    try
    {
        // Names are matched with their case: WaveNet is registered, wavenet is not. The lookup
        // fails first, so the empty config does not matter.
        tone::parse_model_config ("wavenet", json::object(), 48000.0);
        FAIL();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "No config parser registered for architecture: wavenet");
    }
}

// A WaveNet that loads as it stands, with 1871 weights. It is returned by value, so a test may
// damage its copy without affecting another.
json small_document()
{
    return fixtures::a2_document (3, fixtures::random_a2_weights (3, 7));
}

TEST (ModelFile, ReadsFieldsAndDefaults)
{
    auto document = small_document();
    // Without this key the rate becomes -1.0, which marks it as absent, and the built model
    // reports the same value.
    document.erase ("sample_rate");
    // Metadata need not be an object: a plain string is kept in the record as it is and sets no
    // levels on the model.
    document["metadata"] = "just a string";

    tone::ModelFileData data;
    tone::read_model_data (document, data);
    EXPECT_EQ (data.version, "0.7.0");
    EXPECT_EQ (data.architecture, "WaveNet");
    EXPECT_EQ (data.config, document["config"]);
    EXPECT_EQ (data.metadata, json ("just a string"));
    EXPECT_EQ (data.weights.size(), 1871u);
    EXPECT_EQ (data.expected_sample_rate, -1.0);

    const auto model = tone::create_model (data);
    EXPECT_EQ (model->expected_sample_rate(), -1.0);
    // create_model empties the weights of the record but leaves the other fields, so a second
    // build from the same record needs its weights filled again.
    EXPECT_TRUE (data.weights.empty());
    EXPECT_EQ (data.version, "0.7.0");
    EXPECT_EQ (data.architecture, "WaveNet");
    EXPECT_EQ (data.config, document["config"]);
    EXPECT_EQ (data.metadata, json ("just a string"));
    EXPECT_FALSE (model->has_loudness());
    EXPECT_FALSE (model->has_input_level_dbu());

    document.erase ("metadata");
    // Reading into a used record must replace the old metadata with null, or values of the
    // previous document would carry over into this one.
    tone::read_model_data (document, data);
    EXPECT_TRUE (data.metadata.is_null());
}

TEST (ModelFile, AppliesOnlyPresentMetadata)
{
    auto document = small_document();
    // A null loudness counts as absent, an integer level is accepted as a number, and the date
    // does not disturb the load.
    document["metadata"] = { { "loudness", nullptr }, { "input_level_dbu", -3 }, { "date", "today" } };
    const auto model = tone::create_model_from_json (document);
    EXPECT_FALSE (model->has_loudness());
    EXPECT_TRUE (model->has_input_level_dbu());
    EXPECT_EQ (model->get_input_level_dbu(), -3.0f);
    EXPECT_FALSE (model->has_output_level_dbu());

    document["metadata"] = { { "loudness", -18.5 }, { "output_level_dbu", 12.25 } };
    const auto second = tone::create_model_from_json (document);
    EXPECT_EQ (second->get_loudness(), -18.5);
    EXPECT_EQ (second->get_output_level_dbu(), 12.25f);
}

enum class Error
{
    message,      // a std::exception with exactly this text
    missing_key,  // the JSON library's out_of_range, thrown before any parser runs
    json_type     // the JSON library's type error
};

// One way to break small_document. The message is compared only for Error::message; for the two
// JSON kinds the exception type alone decides, since the library words those texts.
struct RejectCase
{
    const char* what;
    std::function<void (json&)> change;
    Error kind;
    std::string message = {};
};

// The handlers run from specific to general: both JSON exceptions derive from std::exception, so
// the last handler would swallow them if it came first. json::out_of_range is not a
// std::out_of_range, so an error of the standard type is judged by its text.
void expect_rejected (const RejectCase& c)
{
    auto document = small_document();
    c.change (document);
    try
    {
        tone::create_model_from_json (document);
        ADD_FAILURE() << c.what << ": accepted";
    }
    catch (const json::out_of_range& e)
    {
        EXPECT_EQ (c.kind, Error::missing_key) << c.what << ": " << e.what();
    }
    catch (const json::type_error& e)
    {
        EXPECT_EQ (c.kind, Error::json_type) << c.what << ": " << e.what();
    }
    catch (const std::exception& e)
    {
        EXPECT_EQ (c.kind, Error::message) << c.what << ": " << e.what();
        EXPECT_EQ (e.what(), c.message) << c.what;
    }
}

TEST (ModelFile, RejectsMalformedDocuments)
{
    // Missing weights have a message of their own, while the other absent keys surface as the JSON
    // library's exception. A boolean among the weights must be refused and not read as 1.
    const RejectCase cases[] = {
        { "no weights", [] (json& d) { d.erase ("weights"); }, Error::message, "Corrupted model file is missing weights." },
        { "no version", [] (json& d) { d.erase ("version"); }, Error::missing_key },
        { "no architecture", [] (json& d) { d.erase ("architecture"); }, Error::missing_key },
        { "no config", [] (json& d) { d.erase ("config"); }, Error::missing_key },
        { "version not a string", [] (json& d) { d["version"] = 7; }, Error::json_type },
        { "architecture not a string", [] (json& d) { d["architecture"] = json::array(); }, Error::json_type },
        { "weights a string", [] (json& d) { d["weights"] = "1 2 3"; }, Error::json_type },
        { "weights hold a string", [] (json& d) { d["weights"][4] = "a"; }, Error::json_type },
        { "weights hold a boolean", [] (json& d) { d["weights"][4] = true; }, Error::json_type },
        { "sample rate null", [] (json& d) { d["sample_rate"] = nullptr; }, Error::json_type },
        { "not an object", [] (json& d) { d = json::array(); }, Error::json_type },
        { "unsupported version", [] (json& d) { d["version"] = "0.4.0"; }, Error::message, "Model config is an unsupported version 0.4.0." },
        { "loudness a string", [] (json& d) { d["metadata"] = { { "loudness", "loud" } }; }, Error::json_type },
    };
    for (const auto& c : cases)
        expect_rejected (c);
}

// The integers are chosen to wrap to plausible sizes: modulo 2^32, 4294967297 and -4294967295 both
// become 1, and 4294967302 becomes 6. Index 1870 is the last of the 1871 weights, which shows that
// the range check runs to the end of the list.
TEST (ModelFile, RejectsNumbersBeyondTheirTypes)
{
    // Wrapped, 4294967299 would read as 3 and load a different model; 1e300 would load as infinity.
    const RejectCase cases[] = {
        { "channels beyond int", [] (json& d) { d["config"]["layers"][0]["channels"] = 4294967299u; }, Error::message, "'channels' is beyond the int range: 4294967299" },
        { "input size beyond int", [] (json& d) { d["config"]["layers"][0]["input_size"] = 4294967297u; }, Error::message, "'input_size' is beyond the int range: 4294967297" },
        { "condition size below int", [] (json& d) { d["config"]["layers"][0]["condition_size"] = -4294967295; }, Error::message, "'condition_size' is beyond the int range: -4294967295" },
        { "kernel size beyond int", [] (json& d) { d["config"]["layers"][0]["kernel_sizes"][2] = 4294967302u; }, Error::message, "'kernel_sizes[2]' is beyond the int range: 4294967302" },
        { "weight beyond float", [] (json& d) { d["weights"][5] = 1e300; }, Error::message, "Weight 5 is beyond the float range: 1e+300" },
        { "last weight below float", [] (json& d) { d["weights"][1870] = -3.5e38; }, Error::message, "Weight 1870 is beyond the float range: -3.5e+38" },
    };
    for (const auto& c : cases)
        expect_rejected (c);

    auto document = small_document();
    // 3.4e38 lies just below the float maximum of about 3.4028e38, and 6 is an ordinary kernel
    // size stored as an unsigned number. Neither closeness to the limit nor the unsigned type may
    // cause a refusal.
    document["weights"][5] = 3.4e38;
    document["config"]["layers"][0]["kernel_sizes"][2] = 6u;
    EXPECT_NO_THROW (tone::create_model_from_json (document));
}

// The document object itself is the first level: 64 arrays under metadata make 65 levels and are
// refused, while 63 make exactly 64 and pass.
TEST (ModelFile, RejectsDocumentsNestedTooDeeplyOnEveryRoad)
{
    const std::string too_deep = "Model document is nested deeper than 64 levels";
    // The shapes fuzzing found: each crashed in the JSON library's recursive copy.
    const RejectCase cases[] = {
        { "metadata of 14000 arrays", [] (json& d) { d["metadata"] = fixtures::nested_arrays (14000); }, Error::message, too_deep },
        { "config of 200000 arrays", [] (json& d) { d["config"] = fixtures::nested_arrays (200000); }, Error::message, too_deep },
        { "65 levels", [] (json& d) { d["metadata"] = fixtures::nested_arrays (64); }, Error::message, too_deep },
    };
    for (const auto& c : cases)
        expect_rejected (c);

    auto document = small_document();
    document["metadata"] = fixtures::nested_arrays (63);
    tone::ModelFileData data;
    EXPECT_NO_THROW (tone::read_model_data (document, data));

    document["metadata"] = fixtures::nested_arrays (14000);
    EXPECT_THROW (tone::read_model_data (document, data), std::runtime_error);

    // A record its caller filled is checked before any parser copies it.
    data.metadata = nullptr;
    // Metadata is null at this point, so the config alone carries the excess depth and the message
    // has to come from checking it.
    data.config = fixtures::nested_arrays (200000);
    try
    {
        tone::create_model (data);
        FAIL();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_EQ (e.what(), too_deep);
    }
}

/** A test architecture that only wraps the document in its "inner" key, as a family with a nested
    model ("condition_dsp") builds it. */
struct WrapperConfig : tone::ModelConfig
{
    // The complete document of the wrapped model, copied out of the wrapper's config.
    json inner;

    // The weights and the rate passed in are ignored, because the inner document brings its own.
    // Going back through create_model_from_json makes the wrapper count as one more model level.
    std::unique_ptr<tone::DSP> create (std::vector<float>, double) override { return tone::create_model_from_json (inner); }
};

json wrapped (int models)
{
    // The initialiser of a static local runs once per process. wrapped is called several times,
    // and a second registration under the same name would throw.
    static const bool registered = []
    {
        tone::register_config_parser (tone::config_parser_registry(), "TestWrapper", [] (const json& config, double)
        {
            auto result = std::make_unique<WrapperConfig>();
            result->inner = config.at ("inner");
            return std::unique_ptr<tone::ModelConfig> (std::move (result));
        });
        return true;
    }();
    (void) registered;

    // The count includes the innermost document: wrapped (1) is small_document unchanged, and
    // wrapped (17) has 16 wrappers around it. A wrapper adds two JSON levels, its document and its
    // config, so 16 of them add 32 and the limit of 64 JSON levels is not what stops the build.
    json document = small_document();
    for (int i = 1; i < models; ++i)
        document = { { "version", "0.7.0" }, { "architecture", "TestWrapper" }, { "config", { { "inner", std::move (document) } } }, { "weights", json::array() } };
    return document;
}

TEST (ModelFile, LimitsHowDeeplyModelsNest)
{
    try
    {
        tone::create_model_from_json (wrapped (17));
        FAIL();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "Model documents are nested deeper than 16 models");
    }

    // The failed build left no count behind: the full depth loads afterwards, on either road.
    EXPECT_NO_THROW (tone::create_model_from_json (wrapped (16)));
    tone::ModelFileData data;
    // Only the outermost document is taken apart here. The inner ones stay JSON inside data.config
    // until create_model builds them.
    tone::read_model_data (wrapped (16), data);
    EXPECT_NO_THROW (tone::create_model (data));
}

// Each case carries two faults with different outcomes, so the one reported shows which key was
// read first.
TEST (ModelFile, ReadsKeysInOrder)
{
    // version, then config, then weights, then architecture: with two faults, the earlier one reports.
    const RejectCase cases[] = {
        { "bad version and no weights", [] (json& d) { d["version"] = "0.9.0"; d.erase ("weights"); }, Error::message, "Model config is an unsupported version 0.9.0." },
        { "no config and no weights", [] (json& d) { d.erase ("config"); d.erase ("weights"); }, Error::missing_key },
        { "no weights and no architecture", [] (json& d) { d.erase ("weights"); d.erase ("architecture"); }, Error::message, "Corrupted model file is missing weights." },
    };
    for (const auto& c : cases)
        expect_rejected (c);
}

TEST (ModelFile, NestedDocumentsCheckTheVersionTwice)
{
    auto document = small_document();
    document["version"] = "0.7.1";
    const std::string warning = "Model config is a partially-supported version 0.7.1. Continuing with partial support.\n";

    // This road checks the version when it reads the document and again when it builds the model,
    // so the warning appears twice.
    testing::internal::CaptureStderr();
    tone::create_model_from_json (document);
    EXPECT_EQ (testing::internal::GetCapturedStderr(), warning + warning);

    // A record filled by hand skips read_model_data, which leaves the single check made by
    // create_model. The version gate therefore holds for such a caller too.
    tone::ModelFileData data;
    data.version = "0.7.1";
    data.architecture = "WaveNet";
    data.config = document["config"];
    data.weights = document["weights"].get<std::vector<float>>();
    data.expected_sample_rate = 48000.0;
    testing::internal::CaptureStderr();
    tone::create_model (data);
    EXPECT_EQ (testing::internal::GetCapturedStderr(), warning);
}

} // namespace
