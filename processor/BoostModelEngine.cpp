/*
 * Plays one capture from a bank and, when the wanted index changes, runs the outgoing and the
 * incoming capture side by side until the fade between them ends. The bank comes in first, then
 * prepare sizes everything, and only then does process give sound. Other threads merely store the
 * wanted index; process cuts its block into pieces and looks at that index at the start of each,
 * so a change takes effect at a piece border. Each of the two playing captures has its own
 * resampler.
 */
#include "BoostModelEngine.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace
{
constexpr double crossfadeSeconds = 0.2;
constexpr double smootherCutoffHz = 3000.0;
constexpr double pi = 3.141592653589793;
} // namespace

BoostModelEngine::BoostModelEngine() = default;

// The new resamplers are not yet reset for a host rate, and currentModel still points at the
// earlier choice. prepare settles both, so it has to follow.
void BoostModelEngine::setModels (std::vector<std::shared_ptr<tone::DSP>> bank, double rate)
{
    currentResampler = Resampler (rate);
    previousResampler = Resampler (rate);
    models = std::move (bank);
    modelSampleRate = rate;
    stepsPerAmp = CaptureBank::settingsPerAmplifier;
}

int BoostModelEngine::modelIndexFor (float gain01, int ampIndex) const noexcept
{
    const int steps = stepsPerAmp;
    // An empty bank gives 0 / 19 - 1 = -1, which is raised to 0 so that the clamp below keeps a
    // valid range.
    const int maxAmp = std::max (0, static_cast<int> (models.size()) / steps - 1);

    const float x = std::min (gain01 > 0.0f ? gain01 : 0.0f, 1.0f);
    // A position between two steps takes the lower one; the small offset keeps a product that
    // rounds to just under a whole number from losing a step. With 19 steps, 0.5 gives 9, and for
    // amplifier index 1 the result is 19 + 9 = 28.
    const int step = std::clamp (static_cast<int> (std::floor (x * static_cast<float> (steps - 1) + 0.0001f)), 0, steps - 1);
    const int amp = std::clamp (ampIndex, 0, maxAmp);
    return steps * amp + step;
}

void BoostModelEngine::selectInitialModel (int index)
{
    // Target and active index are set together, so followTarget sees no change and starts no fade.
    targetModelIndex.store (index, std::memory_order_relaxed);
    activeModelIndex = index;
    currentModel = modelAt (index);
    previousModel = currentModel;
    stopCrossfade();
}

int BoostModelEngine::prepare (double rate, int blockSize)
{
    // Longer chunks are split, so the memory of the engine and of every capture stays bounded.
    blockSize = std::clamp (blockSize, 1, Resampler::maxPieceLength);
    maxBlockSize = 0; // not ready until every step below has succeeded
    hostSampleRate = rate;

    currentResampler.reset (rate);
    previousResampler.reset (rate);

    crossfadeLength = static_cast<uint32_t> (rate * crossfadeSeconds);
    // Coefficients of a first-order low-pass from the bilinear transform. At 48 kHz k is about
    // 0.199, so b0 = b1 = 0.166 and a1 = -0.668; 2 * b0 equals 1 + a1, hence the DC gain of 1.
    const auto k = static_cast<float> (std::tan (smootherCutoffHz * pi / rate));
    smootherB0 = smootherB1 = k / (k + 1.0f);
    smootherA1 = (k - 1.0f) / (k + 1.0f);
    // Every capture starts afresh, so the wanted one plays at once: no crossfade from whatever
    // capture was playing before.
    selectInitialModel (targetModelIndex.load (std::memory_order_relaxed));

    previousOutput.resize (static_cast<size_t> (blockSize), 0.0);

    const bool direct = hostSampleRate == modelSampleRate;
    // Room for one host block at the captures' rate: 512 frames at 44.1 kHz become 558, plus 16 to
    // spare, 574.
    const int modelBlockSize = direct ? blockSize : static_cast<int> (std::ceil (blockSize * modelSampleRate / hostSampleRate)) + 16;
    for (auto& model : models)
        if (model != nullptr)
            model->reset (modelSampleRate, modelBlockSize);

    maxBlockSize = blockSize;
    return direct ? 0 : currentResampler.latencySamples();
}

void BoostModelEngine::process (const double* in, double* out, int n)
{
    if (n <= 0)
        return;

    if (maxBlockSize == 0)
    {
        std::fill_n (out, n, 0.0);
        return;
    }

    // The captures are only sized for blocks up to maxBlockSize. They do not write their input.
    auto* input = const_cast<double*> (in);
    for (int done = 0; done < n; done += maxBlockSize)
        processPiece (input + done, out + done, std::min (n - done, maxBlockSize));
}

void BoostModelEngine::processPiece (double* in, double* out, int n)
{
    followTarget();

    // A fade needs a capture on both sides; to or from the dry signal the switch is immediate.
    if (crossfading && (currentModel == nullptr || previousModel == nullptr || currentModel == previousModel))
    {
        stopCrossfade();
        previousModel = currentModel;
    }

    if (currentModel == nullptr)
    {
        std::copy_n (in, n, out);
        return;
    }

    runModel (currentModel, currentResampler, in, out, n);

    if (crossfading)
    {
        runModel (previousModel, previousResampler, in, previousOutput.data(), n);
        mixCrossfade (out, n);
    }

    if (! crossfading)
        previousModel = currentModel;
}

void BoostModelEngine::followTarget()
{
    const int target = targetModelIndex.load (std::memory_order_relaxed);
    if (target == activeModelIndex)
        return;

    auto incoming = modelAt (target);
    // Two indices can yield the same pointer, for instance null for both when outside the bank;
    // then only the index moves on.
    if (incoming != currentModel)
    {
        previousModel = std::move (currentModel);
        currentModel = std::move (incoming);
        // The outgoing capture keeps the resampler that holds its recent signal.
        std::swap (currentResampler, previousResampler);
        // A change during a fade starts over from the capture that was coming in: A to B, then C,
        // fades from B to C.
        crossfadePosition = 0;
        crossfading = true;
    }
    activeModelIndex = target;
}

void BoostModelEngine::mixCrossfade (double* out, int n)
{
    for (int i = 0; i < n; ++i)
    {
        const float t = static_cast<float> (crossfadePosition) / static_cast<float> (crossfadeLength);
        const auto mix = static_cast<float> (static_cast<double> (1.0f - t) * previousOutput[static_cast<size_t> (i)]
                                             + static_cast<double> (t) * out[i]);
        // Started from the first mixed sample (the filter's DC gain is 1), the fade begins without a step.
        if (crossfadePosition == 0)
            seedSmoother (mix);

        const float lowpassed = smootherB1 * smootherLastInput + smootherB0 * mix - smootherA1 * smootherLastOutput;
        smootherLastInput = mix;
        smootherLastOutput = lowpassed;
        // The low-pass fades out along with the old capture: halfway through, half of the result
        // is filtered and half is the plain mix.
        out[i] = static_cast<double> ((1.0f - t) * lowpassed + t * mix);

        if (++crossfadePosition >= crossfadeLength)
        {
            // The rest of the piece already holds the incoming capture's output, so it can stay as
            // it is.
            stopCrossfade();
            return;
        }
    }
}

void BoostModelEngine::seedSmoother (float value) noexcept
{
    smootherLastInput = smootherLastOutput = value;
}

void BoostModelEngine::stopCrossfade() noexcept
{
    crossfading = false;
    crossfadePosition = 0;
    smootherLastInput = smootherLastOutput = 0.0f;
}

std::shared_ptr<tone::DSP> BoostModelEngine::modelAt (int index) const
{
    if (index < 0 || index >= static_cast<int> (models.size()))
        return nullptr;
    return models[static_cast<size_t> (index)];
}

void BoostModelEngine::runModel (const std::shared_ptr<tone::DSP>& model, Resampler& container, double* in, double* out, int n)
{
    double* inputs[] = { in };
    double* outputs[] = { out };
    if (hostSampleRate == modelSampleRate)
    {
        model->process (inputs, outputs, n);
        return;
    }

    // Here m counts frames at the captures' rate and generally differs from n.
    const Resampler::BlockFunction function = [&model] (double** modelIn, double** modelOut, int m)
    {
        double* modelInputs[] = { modelIn[0] };
        double* modelOutputs[] = { modelOut[0] };
        model->process (modelInputs, modelOutputs, m);
    };
    container.process (inputs, outputs, n, function);
}
