# What a release needs from the build: the licence files inside each bundle and beside the
# app, the version for the packaging script, and the check that every binary needs only the
# libraries the README allows.
set(TORVAFUZZ_LICENSE_FILES "${CMAKE_SOURCE_DIR}/LICENSE" "${CMAKE_SOURCE_DIR}/THIRD-PARTY.md")
set(TORVAFUZZ_ARTEFACTS "${CMAKE_BINARY_DIR}/TorvaFuzz_artefacts/$<CONFIG>")
foreach(pair "TorvaFuzz_VST3:VST3/TorvaFuzz.vst3/Contents/Resources" "TorvaFuzz_LV2:LV2/TorvaFuzz.lv2"
             "TorvaFuzz_Standalone:Standalone")
    string(REPLACE ":" ";" pair "${pair}")
    list(GET pair 0 target)
    list(GET pair 1 folder)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND "${CMAKE_COMMAND}" -E make_directory "${TORVAFUZZ_ARTEFACTS}/${folder}"
        COMMAND "${CMAKE_COMMAND}" -E copy ${TORVAFUZZ_LICENSE_FILES} "${TORVAFUZZ_ARTEFACTS}/${folder}/"
        VERBATIM)
endforeach()

file(WRITE "${CMAKE_BINARY_DIR}/torvafuzz-version.txt" "${PROJECT_VERSION}\n")

if(BUILD_TESTING AND NOT TORVAFUZZ_SANITIZE)
    # The four forms and the tools: NEEDED entries within the README's allow-list, no libhwy,
    # and the plug-ins load (the LV2 through lilv, all three through the renderer).
    add_test(NAME release_needed_libraries
        COMMAND bash "${CMAKE_SOURCE_DIR}/tests/release/check_needed.sh" "${CMAKE_SOURCE_DIR}/README.md"
            "${TORVAFUZZ_ARTEFACTS}/VST3/TorvaFuzz.vst3/Contents/${CMAKE_SYSTEM_PROCESSOR}-linux/TorvaFuzz.so"
            "${TORVAFUZZ_ARTEFACTS}/LV2/TorvaFuzz.lv2/libTorvaFuzz.so"
            "${TORVAFUZZ_ARTEFACTS}/CLAP/TorvaFuzz.clap"
            "${TORVAFUZZ_ARTEFACTS}/Standalone/TorvaFuzz"
            $<TARGET_FILE:torvafuzz-render> $<TARGET_FILE:torvafuzz-snapshot> $<TARGET_FILE:torvafuzz-compare>)
    # Each plug-in binary exports its entry points and nothing else (cmake/Exports.cmake).
    add_test(NAME release_exports
        COMMAND bash "${CMAKE_SOURCE_DIR}/tests/release/check_exports.sh"
            "${TORVAFUZZ_ARTEFACTS}/VST3/TorvaFuzz.vst3/Contents/${CMAKE_SYSTEM_PROCESSOR}-linux/TorvaFuzz.so=GetPluginFactory,ModuleEntry,ModuleExit"
            "${TORVAFUZZ_ARTEFACTS}/LV2/TorvaFuzz.lv2/libTorvaFuzz.so=lv2_descriptor,lv2ui_descriptor"
            "${TORVAFUZZ_ARTEFACTS}/CLAP/TorvaFuzz.clap=clap_entry")
    add_test(NAME release_bundles_load
        COMMAND bash "${CMAKE_SOURCE_DIR}/tests/release/bundles_load.sh" $<TARGET_FILE:torvafuzz-render>
            "${TORVAFUZZ_ARTEFACTS}/VST3/TorvaFuzz.vst3" "${TORVAFUZZ_ARTEFACTS}/LV2/TorvaFuzz.lv2"
            "${TORVAFUZZ_ARTEFACTS}/CLAP/TorvaFuzz.clap")
endif()

# An aarch64 cross build (cmake/toolchains) is checked against an x86-64 build under qemu-user.
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    include("${CMAKE_SOURCE_DIR}/tests/release/Arm64Tests.cmake")
endif()
