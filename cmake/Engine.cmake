# The circuit engine: plain C++ with Google Highway (its vector kernel is compiled once per
# x86 vector target and the best one the CPU supports is picked at run time), its
# comparison tests, and the same tests cross-built for aarch64 and run under qemu-user.
include("${CMAKE_CURRENT_LIST_DIR}/Highway.cmake")

set(TORVAFUZZ_ENGINE_SOURCES
    "${CMAKE_CURRENT_LIST_DIR}/../plugin/fuzz/CircuitEngine.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/../plugin/fuzz/CircuitPassKernel.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/../plugin/fuzz/StageRootKernel.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/../plugin/fuzz/VectorOversampler.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/../plugin/fuzz/HalfBandKernel.cpp")

# The vector oversampler's lanes must round as the scalar filters they stand in for: no fused
# multiply-adds on any architecture.
set_source_files_properties("${CMAKE_CURRENT_LIST_DIR}/../plugin/fuzz/VectorOversampler.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/../plugin/fuzz/HalfBandKernel.cpp" PROPERTIES COMPILE_OPTIONS -ffp-contract=off)

add_library(TorvaFuzzEngine STATIC ${TORVAFUZZ_ENGINE_SOURCES})
target_include_directories(TorvaFuzzEngine PUBLIC "${CMAKE_CURRENT_LIST_DIR}/../plugin")
target_link_libraries(TorvaFuzzEngine
    PUBLIC hwy::hwy
    PRIVATE juce::juce_recommended_config_flags juce::juce_recommended_warning_flags)
set_target_properties(TorvaFuzzEngine PROPERTIES POSITION_INDEPENDENT_CODE TRUE)

target_link_libraries(TorvaFuzz PRIVATE TorvaFuzzEngine)

if(BUILD_TESTING)
    find_package(GTest REQUIRED)
    include(GoogleTest)
    set(TORVAFUZZ_ENGINE_TEST_SOURCE "${CMAKE_CURRENT_LIST_DIR}/../tests/EngineTests.cpp")
    set(TORVAFUZZ_OVERSAMPLER_TEST_SOURCE "${CMAKE_CURRENT_LIST_DIR}/../tests/VectorOversamplerTests.cpp")

    add_executable(torvafuzz_engine_tests "${TORVAFUZZ_ENGINE_TEST_SOURCE}" "${TORVAFUZZ_OVERSAMPLER_TEST_SOURCE}")
    target_link_libraries(torvafuzz_engine_tests PRIVATE TorvaFuzzEngine GTest::gtest GTest::gtest_main
                                                         juce::juce_recommended_config_flags)
    gtest_discover_tests(torvafuzz_engine_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)

    # The processor running the engine against its own per-sample loop.
    if(TARGET torvafuzz_tests)
        target_sources(torvafuzz_tests PRIVATE "${CMAKE_CURRENT_LIST_DIR}/../tests/ProcessorEngineTests.cpp")
    endif()

    # aarch64: Debian's cross compiler, Highway's static target (NEON, header-only) and
    # GoogleTest built from its sources, then the test binary under qemu-user. (Not in the
    # sanitizer builds, which check the host code.)
    if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64" AND NOT TORVAFUZZ_SANITIZE)
        find_program(TORVAFUZZ_AARCH64_CXX aarch64-linux-gnu-g++)
        find_program(TORVAFUZZ_AARCH64_CC aarch64-linux-gnu-gcc)
        find_program(TORVAFUZZ_QEMU_AARCH64 qemu-aarch64)
        if(NOT TORVAFUZZ_AARCH64_CXX OR NOT TORVAFUZZ_AARCH64_CC OR NOT TORVAFUZZ_QEMU_AARCH64)
            message(FATAL_ERROR "The aarch64 engine tests need g++-aarch64-linux-gnu and qemu-user: run scripts/setup.sh")
        endif()

        # Highway's headers alone, away from the host's other headers.
        set(cross_include "${CMAKE_BINARY_DIR}/engine-aarch64-include")
        file(MAKE_DIRECTORY "${cross_include}")
        file(CREATE_LINK "${TORVAFUZZ_HIGHWAY_DIR}/hwy" "${cross_include}/hwy" SYMBOLIC)
        string(REPLACE ";" "|" cross_sources "${TORVAFUZZ_ENGINE_SOURCES}")

        include(ExternalProject)
        set(cross_binary "${CMAKE_BINARY_DIR}/engine-aarch64/torvafuzz_engine_tests")
        ExternalProject_Add(engine_aarch64
            SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/EngineCross"
            BINARY_DIR "${CMAKE_BINARY_DIR}/engine-aarch64"
            CMAKE_ARGS
                -DCMAKE_SYSTEM_NAME=Linux
                -DCMAKE_SYSTEM_PROCESSOR=aarch64
                -DCMAKE_C_COMPILER=${TORVAFUZZ_AARCH64_CC}
                -DCMAKE_CXX_COMPILER=${TORVAFUZZ_AARCH64_CXX}
                -DCMAKE_BUILD_TYPE=Release
                -DTORVAFUZZ_ENGINE_SOURCES=${cross_sources}
                -DTORVAFUZZ_ENGINE_TEST_SOURCE=${TORVAFUZZ_ENGINE_TEST_SOURCE}|${TORVAFUZZ_OVERSAMPLER_TEST_SOURCE}
                -DTORVAFUZZ_PLUGIN_DIR=${CMAKE_CURRENT_LIST_DIR}/../plugin
                -DTORVAFUZZ_HWY_INCLUDE=${cross_include}
            LIST_SEPARATOR "|"
            INSTALL_COMMAND ""
            BUILD_ALWAYS TRUE
            BUILD_BYPRODUCTS "${cross_binary}")
        add_test(NAME engine_aarch64 COMMAND "${TORVAFUZZ_QEMU_AARCH64}" -L /usr/aarch64-linux-gnu "${cross_binary}")
    endif()
endif()

# The benchmark switches the processor to its per-sample loop through the tests' access.
target_include_directories(torvafuzz-bench PRIVATE "${CMAKE_CURRENT_LIST_DIR}/../tests")

# Where fused multiply-adds are baseline (aarch64), GCC would fuse a*b+c in the signal path,
# rounding differently from x86-64; the circuit amplifies those last-bit differences to 1e-4
# near a clipper's switch points. The oversampler, the processor and the engine keep plain
# arithmetic so every architecture renders the same samples.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "aarch64|arm64" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(TorvaFuzzEngine PRIVATE -ffp-contract=off)
    set_source_files_properties("${CMAKE_CURRENT_LIST_DIR}/../plugin/TorvaFuzzProcessor.cpp"
        "${TORVAFUZZ_JUCE_DIR}/modules/juce_dsp/juce_dsp.cpp"
        TARGET_DIRECTORY TorvaFuzz PROPERTIES COMPILE_OPTIONS -ffp-contract=off)
endif()
