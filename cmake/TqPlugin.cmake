# The three deliverables: one shared-code target (processor, editor, signal chain, engine, embedded data)
# wrapped as the standalone program "Torvel Quillet", "Torvel Quillet.vst3" and, where Avid's SDK
# is available (Windows, macOS), "Torvel Quillet.aaxplugin".

set(TQ_AAX_SDK_PATH "" CACHE PATH "Avid's AAX SDK; on Windows and macOS an AAX plug-in is built when it is given")

set(tq_plugin_formats Standalone VST3)
if(TQ_AAX_SDK_PATH AND (WIN32 OR APPLE))
  juce_set_aax_sdk_path("${TQ_AAX_SDK_PATH}")
  list(APPEND tq_plugin_formats AAX)
endif()

# Embedded data: the captures, the cabinets and the editor's images, by name, so that exactly
# these identifiers exist. Files still missing (captures are added as training finishes) are
# left out; the processor then reports its resource error and stays silent.
# The bank's shape (amplifiers 1 and 2, AMP settings 1.0 to 10.0 in steps of 0.5) is that of
# processor/CaptureBank.h; ResourceLoading.cpp checks the counts given to it below.
set(tq_capture_amplifiers 1 2)
set(tq_capture_settings "")
foreach(tenths RANGE 10 100 5)
  math(EXPR whole "${tenths} / 10")
  math(EXPR fraction "${tenths} % 10")
  list(APPEND tq_capture_settings "${whole}.${fraction}")
endforeach()
set(tq_capture_names "")
foreach(amp IN LISTS tq_capture_amplifiers)
  foreach(setting IN LISTS tq_capture_settings)
    list(APPEND tq_capture_names "Amp${amp}-${setting}.json")
  endforeach()
endforeach()
list(LENGTH tq_capture_amplifiers tq_capture_amplifier_count)
list(LENGTH tq_capture_settings tq_capture_setting_count)
list(LENGTH tq_capture_names tq_capture_count)
set(tq_cabinet_names "Mossan 1.wav" "Mossan 2.wav")
set(tq_image_names
  background.png bg-light.png button-big.png button-big-dial.png rotary.png rotary-dial.png
  button_amp_on.png button_amp_off.png tuner.png tuner-hover.png resize.png resize-hover.png
  settings-gear.png settings-gear-hover.png)

set(tq_resource_dir "${PROJECT_SOURCE_DIR}/resources")
# Watching the folder re-runs the configuration when a capture arrives.
file(GLOB tq_resource_files CONFIGURE_DEPENDS "${tq_resource_dir}/*")

set(tq_embedded_files "")
set(TQ_EMBEDDED_CAPTURE_COUNT 0)
foreach(name IN LISTS tq_capture_names tq_cabinet_names tq_image_names)
  if(EXISTS "${tq_resource_dir}/${name}")
    list(APPEND tq_embedded_files "${tq_resource_dir}/${name}")
    if(name IN_LIST tq_capture_names)
      math(EXPR TQ_EMBEDDED_CAPTURE_COUNT "${TQ_EMBEDDED_CAPTURE_COUNT} + 1")
    endif()
  endif()
endforeach()
message(STATUS "Torvel Quillet: ${TQ_EMBEDDED_CAPTURE_COUNT} of ${tq_capture_count} captures embedded")

juce_add_binary_data(tq_embedded_data
  HEADER_NAME BinaryData.h
  NAMESPACE BinaryData
  SOURCES ${tq_embedded_files})
set_target_properties(tq_embedded_data PROPERTIES POSITION_INDEPENDENT_CODE ON)

juce_add_plugin(TorvelQuillet
  PRODUCT_NAME "Torvel Quillet"
  COMPANY_NAME "Brasklin DSP"
  BUNDLE_ID com.brasklindsp.torvelquillet
  VERSION 1.0.0
  PLUGIN_MANUFACTURER_CODE Bdsp
  PLUGIN_CODE Tqlr
  FORMATS ${tq_plugin_formats}
  IS_SYNTH FALSE
  NEEDS_MIDI_INPUT FALSE
  NEEDS_MIDI_OUTPUT FALSE
  IS_MIDI_EFFECT FALSE
  EDITOR_WANTS_KEYBOARD_FOCUS FALSE
  COPY_PLUGIN_AFTER_BUILD FALSE
  VST3_CATEGORIES Fx
  AAX_CATEGORY AAX_ePlugInCategory_Harmonic
  DISABLE_AAX_BYPASS FALSE
  DISABLE_AAX_MULTI_MONO FALSE)
target_compile_definitions(TorvelQuillet PRIVATE
  TQ_CAPTURE_AMPLIFIERS=${tq_capture_amplifier_count} TQ_CAPTURE_SETTINGS=${tq_capture_setting_count})

target_compile_definitions(TorvelQuillet PUBLIC ${TQ_JUCE_DEFINITIONS})
target_link_libraries(TorvelQuillet
  PRIVATE
    tone_engine
    tq_signal_chain
    tq_embedded_data
    juce::juce_audio_utils
    juce::juce_audio_processors
    juce::juce_audio_formats
    juce::juce_dsp
  PUBLIC
    juce::juce_recommended_config_flags)

# Adds the calling folder's sources to the shared-code target and the folder to its include path.
# Our warnings are set per source: JUCE's module sources compile in this target too.
function(tq_add_plugin_sources)
  list(TRANSFORM ARGN PREPEND "${CMAKE_CURRENT_SOURCE_DIR}/" OUTPUT_VARIABLE sources)
  target_sources(TorvelQuillet PRIVATE ${sources})
  get_target_property(warning_options tq_warnings INTERFACE_COMPILE_OPTIONS)
  set_source_files_properties(${sources} TARGET_DIRECTORY TorvelQuillet PROPERTIES COMPILE_OPTIONS "${warning_options}")
  target_include_directories(TorvelQuillet PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
endfunction()

# A plug-in module links even with unresolved symbols, and the host then fails to load it.
if(TARGET TorvelQuillet_VST3 AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND NOT APPLE)
  target_link_options(TorvelQuillet_VST3 PRIVATE -Wl,--no-undefined)
endif()
