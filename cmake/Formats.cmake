# The LV2 plug-in and the Standalone app, built from the same TorvaFuzz library as the VST3,
# and LV2 hosting for the renderer and the tests.

set(TORVAFUZZ_LV2_URI "https://www.brambatifx.it/plugins/torvafuzz")
get_target_property(_torvafuzz_lv2_uri TorvaFuzz JUCE_LV2URI)
if(NOT _torvafuzz_lv2_uri STREQUAL TORVAFUZZ_LV2_URI)
    message(FATAL_ERROR "LV2URI in juce_add_plugin (${_torvafuzz_lv2_uri}) differs from ${TORVAFUZZ_LV2_URI}")
endif()

pkg_check_modules(JACK REQUIRED IMPORTED_TARGET jack)

# Debian's JUCE defines JucePlugin_LV2URI as the plain name before the generated LV2 defines
# are read, so the URI is given here as well, with the same value.
target_compile_definitions(TorvaFuzz PUBLIC
    "JucePlugin_LV2URI=\"${TORVAFUZZ_LV2_URI}\""
    JUCE_JACK=1
    JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP=1)

# The Standalone client needs the device and audio-utility modules in the shared code. JUCE
# loads libjack at run time; only its headers are needed here.
target_include_directories(TorvaFuzz SYSTEM PRIVATE ${JACK_INCLUDE_DIRS})
target_link_libraries(TorvaFuzz PRIVATE juce::juce_audio_utils juce::juce_audio_devices)

# The app's measurements on the audio thread (tuner, meters and the ring to the window),
# standard library only, so the tests and the benchmark use them without JUCE.
add_library(TorvaFuzzRig STATIC
    "${CMAKE_CURRENT_LIST_DIR}/../standalone/rig/AudioProbe.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/../standalone/rig/Levels.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/../standalone/rig/Notes.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/../standalone/rig/PitchTracker.cpp")
target_include_directories(TorvaFuzzRig PUBLIC "${CMAKE_CURRENT_LIST_DIR}/../standalone/rig")
target_link_libraries(TorvaFuzzRig PRIVATE juce::juce_recommended_config_flags juce::juce_recommended_warning_flags)
set_target_properties(TorvaFuzzRig PROPERTIES POSITION_INDEPENDENT_CODE TRUE)

# Our own application around the pedal: the input is live from the start, with mute and the
# audio settings one click away, and the window says when there is no audio device.
# Its settings file is checked (plugin/XmlGate, on Debian's expat) before JUCE reads it.
target_sources(TorvaFuzz_Standalone PRIVATE
    "${CMAKE_CURRENT_LIST_DIR}/../standalone/AppSettings.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/../standalone/DeviceWatcher.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/../standalone/FilePlayer.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/../tools/render/AudioFileInput.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/../standalone/PresetBar.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/../standalone/PresetLibrary.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/../tools/presets/PresetFiles.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/../tools/presets/Vst3PresetReader.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/../standalone/RigPanel.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/../standalone/RigPluginHolder.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/../standalone/SettingsCheck.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/../standalone/StandaloneApp.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/../standalone/StandaloneWindow.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/../standalone/TakeBar.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/../standalone/TakeRecorder.cpp")
# User presets are written by the project's own preset writer (tools/presets); files are read by
# the renderer's reader (tools/render).
target_include_directories(TorvaFuzz_Standalone PRIVATE "${CMAKE_CURRENT_LIST_DIR}/../standalone" "${CMAKE_CURRENT_LIST_DIR}/../tools"
    "${CMAKE_CURRENT_LIST_DIR}/../tools/presets")
target_link_libraries(TorvaFuzz_Standalone PRIVATE TorvaFuzzRig)

# LV2 hosting through JUCE: Debian's JUCE source keeps the lilv, serd and sord sources that
# JUCE compiles into its LV2 host.
target_compile_definitions(TorvaFuzzHosting PUBLIC JUCE_PLUGINHOST_LV2=1)

set(TORVAFUZZ_LV2_BUNDLE "${CMAKE_BINARY_DIR}/TorvaFuzz_artefacts/$<CONFIG>/LV2/TorvaFuzz.lv2")
set(TORVAFUZZ_STANDALONE_APP "${CMAKE_BINARY_DIR}/TorvaFuzz_artefacts/$<CONFIG>/Standalone/TorvaFuzz")

# JUCE defines the JACK entry points it loads at run time without prototypes, which clang
# (the checked builds) warns about inside the framework's own code.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set_source_files_properties("${TORVAFUZZ_JUCE_DIR}/modules/juce_audio_devices/juce_audio_devices.cpp"
        TARGET_DIRECTORY TorvaFuzz PROPERTIES COMPILE_OPTIONS -Wno-missing-prototypes)
endif()

# In the checked builds the LV2 binary takes the sanitizers' and coverage hooks from the program
# that loads it (the LV2 fuzz target, JUCE's metadata helper), so JUCE's --no-undefined is lifted.
if(TORVAFUZZ_SANITIZE)
    target_link_options(TorvaFuzz_LV2 PRIVATE "-Wl,-z,undefs")
endif()
