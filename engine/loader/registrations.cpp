// Registers every architecture's parser when the program or plug-in file is loaded.
// Kept in an object library so that static linking cannot drop it.
#include "engine/container/container_model.h"
#include "engine/convnet/convnet.h"
#include "engine/linear/linear.h"
#include "engine/lstm/lstm.h"
#include "engine/loader/registry.h"
#include "engine/wavenet/wavenet_parser.h"

namespace
{

const bool registered = []
{
    auto& registry = tone::config_parser_registry();
    tone::register_config_parser (registry, "Linear", tone::linear::make_linear_config);
    tone::register_config_parser (registry, "LSTM", tone::lstm::make_lstm_config);
    tone::register_config_parser (registry, "WaveNet", tone::wavenet::make_wavenet_config);
    tone::register_config_parser (registry, "ConvNet", tone::convnet::make_convnet_config);
    tone::register_config_parser (registry, "SlimmableContainer", tone::container::make_container_config);
    return true;
}();

} // namespace
