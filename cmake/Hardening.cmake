# Debian's hardening for the release build, in one place: the compile and link flags that
# dpkg-buildflags gives with DEB_BUILD_MAINT_OPTIONS=hardening=+all for the architecture built
# for (the machine's, or arm64 in the cross build): stack protector, _FORTIFY_SOURCE, format
# security, -z relro -z now, and whatever a newer Debian adds to them. Executables are
# position-independent. The optimisation level stays the build type's; the debug information
# (-g) stays in, for the package's -dbgsym. The checked builds (TORVAFUZZ_SANITIZE) and Debug
# builds keep their own flags.
if(TORVAFUZZ_SANITIZE OR CMAKE_BUILD_TYPE STREQUAL "Debug")
    set(hardening_default OFF)
else()
    set(hardening_default ON)
endif()
option(TORVAFUZZ_HARDENING "Debian's hardening flags (dpkg-buildflags)" ${hardening_default})

if(TORVAFUZZ_HARDENING)
    find_program(TORVAFUZZ_DPKG_BUILDFLAGS dpkg-buildflags)
    if(NOT TORVAFUZZ_DPKG_BUILDFLAGS)
        message(FATAL_ERROR "The release build takes Debian's hardening flags from dpkg-buildflags: "
                            "run scripts/setup.sh (dpkg-dev), or pass -DTORVAFUZZ_HARDENING=OFF")
    endif()
    set(buildflags_environment DEB_BUILD_MAINT_OPTIONS=hardening=+all)
    if(CMAKE_CROSSCOMPILING)
        if(NOT CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
            message(FATAL_ERROR "No Debian architecture known for a cross build to ${CMAKE_SYSTEM_PROCESSOR}")
        endif()
        list(APPEND buildflags_environment DEB_HOST_ARCH=arm64)
    endif()
    foreach(kind CPPFLAGS CFLAGS CXXFLAGS LDFLAGS)
        # From the source folder, which the flags' -ffile-prefix-map then names.
        execute_process(COMMAND "${CMAKE_COMMAND}" -E env ${buildflags_environment} "${TORVAFUZZ_DPKG_BUILDFLAGS}" --get ${kind}
            WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}" OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
            RESULT_VARIABLE failed)
        if(failed)
            message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed")
        endif()
        separate_arguments(flags UNIX_COMMAND "${flags}")
        list(FILTER flags EXCLUDE REGEX "^-O") # (the build type's)
        set(hardening_${kind} "${flags}")
    endforeach()
    add_compile_options("$<$<COMPILE_LANGUAGE:C>:${hardening_CPPFLAGS};${hardening_CFLAGS}>"
                        "$<$<COMPILE_LANGUAGE:CXX>:${hardening_CPPFLAGS};${hardening_CXXFLAGS}>")
    add_link_options(${hardening_LDFLAGS})
    # -Wdate-time warns where __DATE__ is used: JUCE records its compilation time by design.
    set_source_files_properties("${TORVAFUZZ_JUCE_DIR}/modules/juce_core/juce_core_CompilationTime.cpp"
        "${TORVAFUZZ_JUCE_DIR}/modules/juce_audio_plugin_client/VST3/juce_VST3ManifestHelper.cpp"
        PROPERTIES COMPILE_OPTIONS -Wno-date-time)
    set(CMAKE_POSITION_INDEPENDENT_CODE ON)
    include(CheckPIESupported)
    check_pie_supported()
    string(JOIN " " shown ${hardening_CPPFLAGS} ${hardening_CXXFLAGS} ${hardening_LDFLAGS})
    message(STATUS "Hardening flags (dpkg-buildflags): ${shown}")
endif()
