// Registers every architecture's parser when the program or plug-in file is loaded.
// Kept in an object library so that static linking cannot drop it.
#include "engine/loader/registrations.h"

#include "engine/container/container_model.h"
#include "engine/convnet/convnet.h"
#include "engine/linear/linear.h"
#include "engine/lstm/lstm.h"
#include "engine/wavenet/wavenet_parser.h"

namespace tone
{

// Constant-initialised, so the registration below may read it during static initialisation.
const ArchitectureParser architecture_parsers[architecture_parser_count] = {
    { "Linear", linear::make_linear_config },
    { "LSTM", lstm::make_lstm_config },
    { "WaveNet", wavenet::make_wavenet_config },
    { "ConvNet", convnet::make_convnet_config },
    { "SlimmableContainer", container::make_container_config },
};

} // namespace tone

namespace
{

const bool registered = []
{
    auto& registry = tone::config_parser_registry();
    for (const auto& architecture : tone::architecture_parsers)
        tone::register_config_parser (registry, architecture.name, architecture.parse);
    return true;
}();

} // namespace
