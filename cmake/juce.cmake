# JUCE 7 from Debian, compiled once into one static library that every JUCE-using target links.
find_package(JUCE 7.0.5 CONFIG REQUIRED)
pkg_check_modules(JUCE_SYSLIBS REQUIRED IMPORTED_TARGET
  flac vorbis vorbisenc vorbisfile ogg libpng libjpeg zlib freetype2)

add_library(juce_modules STATIC)
target_link_libraries(juce_modules
  PRIVATE
    juce::juce_core
    juce::juce_events
    juce::juce_data_structures
    juce::juce_graphics
    juce::juce_gui_basics
    juce::juce_audio_basics
    juce::juce_audio_formats
    juce::juce_audio_processors
  PUBLIC
    juce::juce_recommended_config_flags
    PkgConfig::JUCE_SYSLIBS)
target_compile_definitions(juce_modules
  PUBLIC
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_USE_FLAC=1
    JUCE_USE_OGGVORBIS=1)
target_compile_options(juce_modules PRIVATE -w -Wno-dangling-pointer)
target_link_libraries(juce_modules PUBLIC pthread dl rt)
set_target_properties(juce_modules PROPERTIES POSITION_INDEPENDENT_CODE ON)

# Re-export what the module targets would have given a consumer, without recompiling them.
add_library(tandrix_juce INTERFACE)
target_link_libraries(tandrix_juce INTERFACE juce_modules)
target_compile_definitions(tandrix_juce INTERFACE $<TARGET_PROPERTY:juce_modules,COMPILE_DEFINITIONS>)
target_include_directories(tandrix_juce SYSTEM INTERFACE $<TARGET_PROPERTY:juce_modules,INCLUDE_DIRECTORIES>)
