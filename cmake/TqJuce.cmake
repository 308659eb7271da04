# Finds JUCE in this order: a source tree given with -DTQ_JUCE_SOURCE_DIR, an installed JUCE
# (Debian's juce-modules-source is 7.0.5; its package config accepts only its exact version,
# so it is found without one and checked here), else JUCE 8.0.12 through FetchContent, which takes
# a local tree from the standard -DFETCHCONTENT_SOURCE_DIR_JUCE and otherwise clones the tag.
# TQ_JUCE_FETCH skips the installed JUCE; TQ_JUCE_REQUIRED_VERSION makes any other version an error.

set(TQ_JUCE_SOURCE_DIR "" CACHE PATH "A JUCE source tree to build against instead of an installed JUCE")
option(TQ_JUCE_FETCH "Use JUCE 8.0.12 through FetchContent even when a JUCE is installed" OFF)
set(TQ_JUCE_REQUIRED_VERSION "" CACHE STRING "Fail unless the JUCE found has exactly this version")

if(TQ_JUCE_SOURCE_DIR)
  add_subdirectory("${TQ_JUCE_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/juce" EXCLUDE_FROM_ALL)
  get_directory_property(TQ_JUCE_VERSION DIRECTORY "${TQ_JUCE_SOURCE_DIR}" DEFINITION JUCE_VERSION)
else()
  if(NOT TQ_JUCE_FETCH AND NOT FETCHCONTENT_SOURCE_DIR_JUCE)
    find_package(JUCE CONFIG QUIET)
  endif()
  if(JUCE_FOUND)
    set(TQ_JUCE_VERSION "${JUCE_VERSION}")
    if(JUCE_VERSION VERSION_LESS 7.0.5)
      message(FATAL_ERROR "JUCE ${JUCE_VERSION} found; 7.0.5 or later is needed")
    endif()
  else()
    include(FetchContent)
    FetchContent_Declare(JUCE
      GIT_REPOSITORY https://github.com/juce-framework/JUCE.git
      GIT_TAG 8.0.12
      GIT_SHALLOW ON)
    FetchContent_MakeAvailable(JUCE)
    get_directory_property(TQ_JUCE_VERSION DIRECTORY "${juce_SOURCE_DIR}" DEFINITION JUCE_VERSION)
  endif()
endif()

if(NOT COMMAND juce_add_plugin)
  message(FATAL_ERROR "JUCE could not be found or fetched")
endif()
message(STATUS "Torvel Quillet: building against JUCE ${TQ_JUCE_VERSION}")
if(TQ_JUCE_REQUIRED_VERSION AND NOT TQ_JUCE_VERSION VERSION_EQUAL TQ_JUCE_REQUIRED_VERSION)
  message(FATAL_ERROR "JUCE ${TQ_JUCE_REQUIRED_VERSION} is required; found JUCE ${TQ_JUCE_VERSION}")
endif()

# Settings every JUCE target of this project shares.
set(TQ_JUCE_DEFINITIONS
  JUCE_WEB_BROWSER=0
  JUCE_USE_CURL=0
  JUCE_VST3_CAN_REPLACE_VST2=0
  JUCE_DISPLAY_SPLASH_SCREEN=0
  # Debian's JUCE links none of the FLAC/Vorbis libraries; only WAV is needed.
  JUCE_USE_FLAC=0
  JUCE_USE_OGGVORBIS=0
  JUCE_MODAL_LOOPS_PERMITTED=1
)

# The JUCE modules the headless DSP tests need, compiled once into a static library.
add_library(tq_juce_headless STATIC)
target_link_libraries(tq_juce_headless
  PRIVATE juce::juce_core juce::juce_events juce::juce_data_structures juce::juce_audio_basics juce::juce_audio_formats juce::juce_dsp
  PUBLIC juce::juce_recommended_config_flags juce::juce_recommended_lto_flags)
target_compile_definitions(tq_juce_headless PUBLIC ${TQ_JUCE_DEFINITIONS} JUCE_STANDALONE_APPLICATION=1
  INTERFACE $<TARGET_PROPERTY:tq_juce_headless,COMPILE_DEFINITIONS>)
target_include_directories(tq_juce_headless INTERFACE $<TARGET_PROPERTY:tq_juce_headless,INCLUDE_DIRECTORIES>)
set_target_properties(tq_juce_headless PROPERTIES POSITION_INDEPENDENT_CODE ON)
