// tone-model: inspect a model file and stream raw audio through it.
//
//   tone-model info MODEL.json
//   tone-model run MODEL.json IN OUT [--block N] [--no-prewarm]
//
// IN and OUT are raw little-endian float64 mono samples; "-" means stdin or stdout.

#include "engine/loader/model_file.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

// Upper bound for --block, 1048576 frames. It caps what run allocates: one input and one output
// buffer of doubles, 8 MiB each at the limit.
constexpr int max_block_size = 1 << 20;

// Marks a mistake in the command line, as opposed to a failure while working. main answers it with
// the usage text and exit code 2; other exceptions end with code 1.
struct UsageError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// Returns the exit code as well as printing, so that main can return the call directly. The text
// goes to stderr because stdout may be carrying samples.
int usage()
{
    std::cerr << "usage: tone-model info MODEL.json\n"
                 "       tone-model run MODEL.json IN OUT [--block N] [--no-prewarm]\n"
                 "IN and OUT are raw little-endian float64 mono files; '-' means stdin/stdout.\n";
    return 2;
}

tone::json read_document (const std::string& path)
{
    std::ifstream file (path, std::ios::binary);
    if (! file)
        throw std::runtime_error ("cannot open " + path);
    std::ostringstream text;
    text << file.rdbuf();
    return tone::json::parse (text.str());
}

// A rate of zero or below means that the model states none; 48000 Hz then stands in. Both commands
// use this, so a model is timed and run at the same rate.
double run_rate (const tone::DSP& model)
{
    return model.expected_sample_rate() > 0 ? model.expected_sample_rate() : 48000.0;
}

int info (const std::string& path)
{
    const auto document = read_document (path);
    tone::ModelFileData data;
    tone::read_model_data (document, data);
    // Copied before create_model is handed data, so the name printed below does not depend on what
    // that call does with it.
    const std::string architecture = data.architecture;
    const auto model = tone::create_model (data);

    const double rate = run_rate (*model);
    const int block = 128;
    model->reset (rate, block);

    // One block of buffers, refilled with noise per block: the memory stays the same at any rate or channel count.
    std::mt19937 generator (1);
    std::uniform_real_distribution<double> noise (-0.5, 0.5);
    // One second of frames, with any fraction of the rate dropped.
    const auto total = static_cast<long long> (rate);
    std::vector<std::vector<double>> in (static_cast<size_t> (model->num_input_channels()), std::vector<double> (block));
    std::vector<std::vector<double>> out (static_cast<size_t> (model->num_output_channels()), std::vector<double> (block));
    // process takes one pointer per channel. These point into in and out, whose vectors must not
    // be resized while the pointers are in use.
    std::vector<double*> inputs, outputs;
    for (auto& channel : in)
        inputs.push_back (channel.data());
    for (auto& channel : out)
        outputs.push_back (channel.data());

    double seconds = 0.0;
    for (long long offset = 0; offset < total; offset += block)
    {
        for (auto& channel : in)
            for (auto& x : channel)
                x = noise (generator);
        // The clock starts after the noise is drawn, so only the model's own work is counted.
        const auto start = std::chrono::steady_clock::now();
        // The last block may be short: at 44100 Hz, 344 blocks of 128 cover 44032 frames and the
        // last call gets 68.
        model->process (inputs.data(), outputs.data(), static_cast<int> (std::min<long long> (block, total - offset)));
        seconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    }

    std::cout << "architecture: " << architecture << "\n"
              << "input channels: " << model->num_input_channels() << "\n"
              << "output channels: " << model->num_output_channels() << "\n"
              << "expected sample rate: ";
    if (model->expected_sample_rate() > 0)
        std::cout << model->expected_sample_rate() << " Hz\n";
    else
        std::cout << "not stated\n";
    // The audio lasts about one second, so the time spent is itself the real-time factor: 0.02 s
    // prints as 50x real time. A measured time of zero prints 0x instead of dividing by it.
    std::cout << "prewarm samples: " << model->prewarm_sample_count() << "\n"
              << "real-time factor (1 s of noise at " << rate << " Hz, block " << block << "): " << seconds
              << " (" << (seconds > 0 ? 1.0 / seconds : 0.0) << "x real time)\n";
    return 0;
}

/** Reads up to count samples; returns how many were read. */
size_t read_samples (std::FILE* in, double* samples, size_t count)
{
    unsigned char bytes[8];
    size_t n = 0;
    // A trailing fragment of fewer than 8 bytes is dropped. End of input and a read error both
    // just stop the loop, so the caller has to ask ferror which it was.
    while (n < count && std::fread (bytes, 1, 8, in) == 8)
    {
        // Built from the last byte down, so bytes[0] ends up lowest whatever the host's byte
        // order. For 1.0 the file holds six 00 bytes, then F0 3F, giving 0x3FF0000000000000.
        std::uint64_t bits = 0;
        for (int i = 7; i >= 0; --i)
            bits = (bits << 8) | bytes[i];
        std::memcpy (samples + n, &bits, 8);
        ++n;
    }
    return n;
}

// The inverse of read_samples: lowest byte first, on any host. Output is buffered, so a full disk
// may only show at the flush or close in run.
void write_samples (std::FILE* out, const double* samples, size_t count)
{
    for (size_t n = 0; n < count; ++n)
    {
        std::uint64_t bits;
        std::memcpy (&bits, samples + n, 8);
        unsigned char bytes[8];
        for (int i = 0; i < 8; ++i)
            bytes[i] = static_cast<unsigned char> (bits >> (8 * i));
        if (std::fwrite (bytes, 1, 8, out) != 8)
            throw std::runtime_error ("cannot write output");
    }
}

int run (const std::vector<std::string>& args)
{
    int block = 512;
    bool prewarm = true;
    std::vector<std::string> positional;
    for (size_t i = 0; i < args.size(); ++i)
    {
        if (args[i] == "--no-prewarm")
            prewarm = false;
        else if (args[i] == "--block" && i + 1 < args.size())
        {
            const std::string& value = args[++i];
            size_t used = 0;
            try
            {
                block = std::stoi (value, &used);
            }
            catch (const std::exception&)
            {
                used = 0;
            }
            // used is how many characters stoi consumed. "12x" parses as 12 with used 2 against a
            // length of 3, and is refused; so is "99999999999", where stoi throws and used is 0.
            if (used != value.size() || block < 1 || block > max_block_size)
                throw UsageError ("--block needs a whole number from 1 to " + std::to_string (max_block_size));
        }
        else
            positional.push_back (args[i]);
    }
    if (positional.size() != 3)
        throw UsageError ("run needs MODEL.json IN OUT");

    const auto document = read_document (positional[0]);
    const auto model = tone::create_model_from_json (document);
    // The pointer arrays below hold a single channel each, so a model with more would read past
    // them.
    if (model->num_input_channels() != 1 || model->num_output_channels() != 1)
        throw std::runtime_error ("run streams mono audio; this model has " + std::to_string (model->num_input_channels()) + " inputs and "
                                  + std::to_string (model->num_output_channels()) + " outputs");

    // Must come before reset, the call this setting affects.
    model->set_prewarm_on_reset (prewarm);
    model->reset (run_rate (*model), block);

    std::FILE* in = positional[1] == "-" ? stdin : std::fopen (positional[1].c_str(), "rb");
    if (in == nullptr)
        throw std::runtime_error ("cannot open " + positional[1]);
    // Opened only once the model has loaded and the input is open, because "wb" empties an
    // existing file. An earlier failure leaves the old output intact.
    std::FILE* out = positional[2] == "-" ? stdout : std::fopen (positional[2].c_str(), "wb");
    if (out == nullptr)
        throw std::runtime_error ("cannot create " + positional[2]);

    std::vector<double> input (static_cast<size_t> (block)), output (static_cast<size_t> (block));
    double* inputs[] = { input.data() };
    double* outputs[] = { output.data() };
    // Ends when no whole sample is left. With blocks of 512, 1200 samples arrive as 512, 512 and
    // 176; the model is told the actual count, so nothing is padded.
    while (const size_t n = read_samples (in, input.data(), input.size()))
    {
        model->process (inputs, outputs, static_cast<int> (n));
        write_samples (out, output.data(), n);
    }

    // Both states are taken before the streams are closed, since a closed stream can no longer be
    // queried. The errors are thrown only after closing.
    const bool read_failed = std::ferror (in) != 0;
    const bool write_failed = std::fflush (out) != 0 || std::ferror (out) != 0;
    if (in != stdin)
        std::fclose (in);
    // Closing can itself report a failed write, so its result counts too. stdin and stdout were
    // not opened here and stay open.
    if (out != stdout && std::fclose (out) != 0)
        throw std::runtime_error ("cannot write " + positional[2]);
    if (read_failed)
        throw std::runtime_error ("cannot read " + positional[1]);
    if (write_failed)
        throw std::runtime_error ("cannot write " + positional[2]);
    return 0;
}

} // namespace

int main (int argc, char** argv)
{
    const std::vector<std::string> args (argv + 1, argv + argc);
    try
    {
        if (args.size() == 2 && args[0] == "info")
            return info (args[1]);
        // Only the command word is checked here; run validates the rest and throws UsageError. An
        // info call without exactly one path falls through to the usage text.
        if (! args.empty() && args[0] == "run")
            return run ({ args.begin() + 1, args.end() });
        return usage();
    }
    catch (const UsageError& e)
    {
        // This handler has to precede the one for std::exception, which is a base of UsageError
        // and would otherwise catch it and return 1.
        std::cerr << "tone-model: " << e.what() << "\n";
        return usage();
    }
    catch (const std::exception& e)
    {
        std::cerr << "tone-model: " << e.what() << "\n";
        return 1;
    }
}
