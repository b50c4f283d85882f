# The fuzz target on the built CLAP plug-in as a hostile host drives it (tests/fuzz/ClapFuzz.cpp):
# a plain replay of its corpus wherever the plug-in is built, and libFuzzer in the checked build.
# Both skip (exit 77) when TorvaFuzz_CLAP was not built in this folder.
set(clap_fuzz_corpus "${CMAKE_CURRENT_LIST_DIR}/clap-corpus")

function(torvafuzz_clap_fuzz_target name)
    add_executable(${name} ${ARGN})
    target_compile_definitions(${name} PRIVATE TORVAFUZZ_CLAP_PATH="${TORVAFUZZ_CLAP_FILE}")
    target_link_libraries(${name} PRIVATE torvafuzz_clap_host juce::juce_recommended_config_flags juce::juce_recommended_warning_flags)
endfunction()

torvafuzz_clap_fuzz_target(torvafuzz_clap_fuzz_replay "${CMAKE_CURRENT_LIST_DIR}/ClapFuzz.cpp" "${CMAKE_CURRENT_LIST_DIR}/PlainDriver.cpp")
add_test(NAME clap_fuzz_corpus_replay COMMAND torvafuzz_clap_fuzz_replay "${clap_fuzz_corpus}")
set_tests_properties(clap_fuzz_corpus_replay PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300 ${TORVAFUZZ_TEST_PROPERTIES})

if(TORVAFUZZ_LIBFUZZER)
    set(TORVAFUZZ_CLAP_FUZZ_SECONDS 60 CACHE STRING "How long the test command fuzzes the CLAP plug-in")
    torvafuzz_clap_fuzz_target(torvafuzz_clap_fuzz "${CMAKE_CURRENT_LIST_DIR}/ClapFuzz.cpp")
    target_link_options(torvafuzz_clap_fuzz PRIVATE -fsanitize=fuzzer)
    torvafuzz_fuzz_test(fuzz_clap_plugin torvafuzz_clap_fuzz "${clap_fuzz_corpus}" ${TORVAFUZZ_CLAP_FUZZ_SECONDS} 8192 60
        SKIP_RETURN_CODE 77 ${TORVAFUZZ_TEST_PROPERTIES})
endif()
