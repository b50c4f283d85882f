# The factory presets and the LV2 metadata, generated from the one preset table
# (plugin/FactoryPresets.h) by tools/presets at build time:
# - right after the framework's helper writes the LV2 bundle's .ttl files, the same
#   post-build step corrects them and adds presets.ttl, so the bundle is final once
#   TorvaFuzz_LV2 is built;
# - torvafuzz_vst3_presets writes the .vstpreset files into TORVAFUZZ_VST3_PRESET_DIR.

add_library(TorvaFuzzPresetFiles STATIC
    "${CMAKE_CURRENT_LIST_DIR}/../tools/presets/PresetFiles.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/../tools/presets/Lv2Metadata.cpp")
target_include_directories(TorvaFuzzPresetFiles PUBLIC "${CMAKE_CURRENT_LIST_DIR}/../tools/presets")
target_link_libraries(TorvaFuzzPresetFiles PUBLIC TorvaFuzzCore)

add_executable(torvafuzz-presets "${CMAKE_CURRENT_LIST_DIR}/../tools/presets/PresetsMain.cpp")
target_link_libraries(torvafuzz-presets PRIVATE TorvaFuzzPresetFiles)

# After the framework's own post-build command (added by juce_add_plugin, so it runs first).
# A new generator relinks the plug-in, so the step runs again with it.
add_dependencies(TorvaFuzz_LV2 torvafuzz-presets)
set_property(TARGET TorvaFuzz_LV2 APPEND PROPERTY LINK_DEPENDS "$<TARGET_FILE:torvafuzz-presets>")
add_custom_command(TARGET TorvaFuzz_LV2 POST_BUILD
    COMMAND torvafuzz-presets lv2 "$<TARGET_FILE_DIR:TorvaFuzz_LV2>"
    VERBATIM)

set(TORVAFUZZ_VST3_PRESET_DIR "${CMAKE_BINARY_DIR}/presets/vst3")
add_custom_command(OUTPUT "${CMAKE_BINARY_DIR}/presets/vst3.stamp"
    COMMAND torvafuzz-presets vst3 "${TORVAFUZZ_VST3_PRESET_DIR}"
    COMMAND "${CMAKE_COMMAND}" -E touch "${CMAKE_BINARY_DIR}/presets/vst3.stamp"
    DEPENDS torvafuzz-presets
    VERBATIM)
add_custom_target(torvafuzz_vst3_presets ALL DEPENDS "${CMAKE_BINARY_DIR}/presets/vst3.stamp")
