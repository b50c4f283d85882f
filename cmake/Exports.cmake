# Plug-in binaries that keep to themselves. Each exports its format's entry points and nothing
# else (a linker version script per format, cmake/exports/<format>.map), and everything compiled
# into it has hidden visibility: the shared code (JUCE's and ours), the engine, Highway's runtime,
# the embedded fonts and the C++ runtime's inline functions. A host, or another plug-in, that
# carries its own JUCE, engine or C++ template instances can then bind none of the pedal's calls
# to its copies, nor the pedal its own calls to theirs. (The top CMakeLists.txt applies it to
# each plug-in binary once the targets exist.)

# Hidden visibility, inline functions included, for targets whose code goes into the plug-ins.
function(torvafuzz_hide_symbols)
    set_target_properties(${ARGN} PROPERTIES
        C_VISIBILITY_PRESET hidden
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN TRUE)
endfunction()

# torvafuzz_limit_exports(TARGET FORMAT): the binary of TARGET exports exactly the symbols that
# exports/FORMAT.map lists; nothing from the static libraries linked into it is exported.
function(torvafuzz_limit_exports target format)
    set(map "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/exports/${format}.map")
    if(NOT EXISTS "${map}")
        message(FATAL_ERROR "No version script ${map} for ${target}")
    endif()
    torvafuzz_hide_symbols(${target})
    target_link_options(${target} PRIVATE "LINKER:--version-script=${map}" "LINKER:--exclude-libs,ALL")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${map}")
endfunction()
