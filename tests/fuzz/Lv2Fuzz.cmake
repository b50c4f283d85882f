# The fuzz target on the built LV2 plug-in as a hostile host drives it (tests/fuzz/Lv2Fuzz.cpp):
# a plain replay of its corpus wherever the bundle is built, and libFuzzer in the checked build.
# Both skip (exit 77) when TorvaFuzz_LV2 was not built in this folder.
pkg_check_modules(LILV_FUZZ REQUIRED IMPORTED_TARGET lilv-0)
set(lv2_fuzz_corpus "${CMAKE_CURRENT_LIST_DIR}/lv2-corpus")

function(torvafuzz_lv2_fuzz_target name)
    add_executable(${name} ${ARGN})
    target_compile_definitions(${name} PRIVATE
        TORVAFUZZ_LV2_PATH="${TORVAFUZZ_LV2_BUNDLE}"
        TORVAFUZZ_LV2_URI="${TORVAFUZZ_LV2_URI}")
    target_link_libraries(${name} PRIVATE PkgConfig::LILV_FUZZ ${CMAKE_DL_LIBS}
        juce::juce_recommended_config_flags juce::juce_recommended_warning_flags)
endfunction()

torvafuzz_lv2_fuzz_target(torvafuzz_lv2_fuzz_replay "${CMAKE_CURRENT_LIST_DIR}/Lv2Fuzz.cpp" "${CMAKE_CURRENT_LIST_DIR}/PlainDriver.cpp")
add_test(NAME lv2_fuzz_corpus_replay COMMAND torvafuzz_lv2_fuzz_replay "${lv2_fuzz_corpus}")
set_tests_properties(lv2_fuzz_corpus_replay PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)

if(TORVAFUZZ_LIBFUZZER)
    set(TORVAFUZZ_LV2_FUZZ_SECONDS 60 CACHE STRING "How long the test command fuzzes the LV2 plug-in")
    torvafuzz_lv2_fuzz_target(torvafuzz_lv2_fuzz "${CMAKE_CURRENT_LIST_DIR}/Lv2Fuzz.cpp")
    target_link_options(torvafuzz_lv2_fuzz PRIVATE -fsanitize=fuzzer)
    # The framework's own assertions on what a host sends (an unknown parameter, a block longer
    # than the maximum) fire here by design, so they are not counted as failures.
    torvafuzz_fuzz_test(fuzz_lv2_plugin torvafuzz_lv2_fuzz "${lv2_fuzz_corpus}" ${TORVAFUZZ_LV2_FUZZ_SECONDS} 16384 60
        SKIP_RETURN_CODE 77)
endif()
