# The CLAP plug-in (clap/): the pedal's processor behind the project's own CLAP client, linked
# from the same TorvaFuzz library as the VST3 and LV2, so JUCE is not compiled again; and the
# CLAP hosting code (tools/clap) that the renderer and the tests share. The CLAP 1.1.1 headers
# come from Debian's dpf-plugins source package, which scripts/setup.sh puts in the cache.
set(TORVAFUZZ_CLAP_DIR "$ENV{HOME}/.cache/torvafuzz/clap-1.1.1/dpf/distrho/src" CACHE PATH
    "Folder holding the CLAP headers (clap/entry.h)")
if(NOT EXISTS "${TORVAFUZZ_CLAP_DIR}/clap/entry.h")
    message(FATAL_ERROR "No CLAP headers in ${TORVAFUZZ_CLAP_DIR}: run scripts/setup.sh, "
                        "or pass -DTORVAFUZZ_CLAP_DIR=<folder holding clap/entry.h>")
endif()
add_library(TorvaFuzzClapHeaders INTERFACE)
target_include_directories(TorvaFuzzClapHeaders SYSTEM INTERFACE "${TORVAFUZZ_CLAP_DIR}")

# The plug-in's id, fixed forever: hosts keep sessions and presets by it.
set(TORVAFUZZ_CLAP_ID "it.brambatifx.torvafuzz")
set(TORVAFUZZ_CLAP_FILE "${CMAKE_BINARY_DIR}/TorvaFuzz_artefacts/$<CONFIG>/CLAP/TorvaFuzz.clap")

add_library(TorvaFuzz_CLAP MODULE
    "${CMAKE_CURRENT_LIST_DIR}/../clap/ClapEntry.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/../clap/ClapPlugin.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/../clap/ClapParameters.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/../clap/ClapState.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/../clap/ClapEditor.cpp")
target_link_libraries(TorvaFuzz_CLAP PRIVATE TorvaFuzzCore TorvaFuzzClapHeaders)
target_compile_definitions(TorvaFuzz_CLAP PRIVATE
    TORVAFUZZ_CLAP_ID="${TORVAFUZZ_CLAP_ID}"
    TORVAFUZZ_WEB_ADDRESS="${TORVAFUZZ_LV2_URI}")
# One file, TorvaFuzz.clap, as CLAP hosts expect it on Linux.
set_target_properties(TorvaFuzz_CLAP PROPERTIES
    PREFIX ""
    SUFFIX ".clap"
    OUTPUT_NAME TorvaFuzz
    LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/TorvaFuzz_artefacts/$<CONFIG>/CLAP")
# In the checked builds it takes the sanitizers' and coverage hooks from the program that loads
# it, as the LV2 binary does.
if(TORVAFUZZ_SANITIZE)
    target_link_options(TorvaFuzz_CLAP PRIVATE "-Wl,-z,undefs")
else()
    target_link_options(TorvaFuzz_CLAP PRIVATE "-Wl,--no-undefined")
endif()

# The CLAP host of the project's own, without JUCE.
add_library(torvafuzz_clap_host STATIC "${CMAKE_CURRENT_LIST_DIR}/../tools/clap/ClapHost.cpp")
target_include_directories(torvafuzz_clap_host PUBLIC "${CMAKE_CURRENT_LIST_DIR}/../tools/clap")
target_link_libraries(torvafuzz_clap_host
    PUBLIC TorvaFuzzClapHeaders ${CMAKE_DL_LIBS}
    PRIVATE juce::juce_recommended_config_flags juce::juce_recommended_warning_flags)
set_target_properties(torvafuzz_clap_host PROPERTIES POSITION_INDEPENDENT_CODE TRUE)
