#pragma once

/** The shape of the embedded capture bank: two amplifiers, each captured at the AMP settings 1.0 to
    10.0 in steps of 0.5, all at 48 kHz. Bank index = amplifier index × settingsPerAmplifier + setting step.
    cmake/TqPlugin.cmake lists the same files for embedding; ResourceLoading.cpp checks that the two agree. */
namespace CaptureBank
{
/** The amplifiers, numbered from 1 in the resource names. */
constexpr int numAmplifiers = 2;
/** The AMP settings captured per amplifier. */
constexpr int settingsPerAmplifier = 19;
/** Every capture of the bank. */
constexpr int numCaptures = numAmplifiers * settingsPerAmplifier;
/** The rate every capture runs at. */
constexpr double sampleRate = 48000.0;
/** The AMP setting of the lowest step and the distance between steps. */
constexpr double firstSetting = 1.0, settingStep = 0.5;

/** The AMP setting a step (0 to settingsPerAmplifier - 1) was captured at. */
constexpr double settingAt (int step) noexcept { return firstSetting + settingStep * step; }

static_assert (settingAt (settingsPerAmplifier - 1) == 10.0, "the settings run from 1.0 to 10.0");
} // namespace CaptureBank
