# lumo_juce: one static library holding every JUCE module the project uses.
#
# JUCE's modules are INTERFACE libraries whose sources compile into each target that links them.
# Linking them into one static library instead, and linking that library everywhere, compiles
# them once for the plug-in, the tests and the tools, and keeps one set of module settings
# (no ODR mismatches between targets).

find_package(PkgConfig REQUIRED)
# JUCE does not mark its system dependencies as required; fail at configure time instead of
# deep inside the build.
pkg_check_modules(LUMO_SYSTEM_DEPS REQUIRED IMPORTED_TARGET
    alsa freetype2 libpng libjpeg zlib x11 xext xrandr xinerama xcursor)
# JACK's headers for the Standalone's JACK device type; JUCE loads libjack at run time, so the
# app still starts where JACK is not installed.
pkg_check_modules(LUMO_JACK REQUIRED jack)
pkg_check_modules(LUMO_FLAC REQUIRED IMPORTED_TARGET flac)

add_library(lumo_juce STATIC)

target_link_libraries(lumo_juce
    PRIVATE
        juce::juce_audio_utils
        juce::juce_audio_processors
        juce::juce_audio_formats
        juce::juce_gui_extra
    PUBLIC
        juce::juce_recommended_config_flags
        juce::pkgconfig_JUCE_IMG_LINUX_DEPS
        PkgConfig::LUMO_FLAC)

target_compile_definitions(lumo_juce
    PUBLIC
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_VST3_CAN_REPLACE_VST2=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_USE_FLAC=1
        JUCE_INCLUDE_FLAC_CODE=0
        JUCE_USE_OGGVORBIS=0
        JUCE_MODAL_LOOPS_PERMITTED=1
        JUCE_STRICT_REFCOUNTEDPOINTER=1
        # The Standalone's audio devices: JACK (which PipeWire also serves) and ALSA.
        JUCE_JACK=1
        JUCE_ALSA=1
    INTERFACE
        $<TARGET_PROPERTY:lumo_juce,COMPILE_DEFINITIONS>)

target_include_directories(lumo_juce
    INTERFACE
        $<TARGET_PROPERTY:lumo_juce,INCLUDE_DIRECTORIES>)

set_target_properties(lumo_juce PROPERTIES
    POSITION_INDEPENDENT_CODE TRUE
    VISIBILITY_INLINES_HIDDEN TRUE
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden)
