# The checks of an aarch64 cross build (tests/release/arm64_test.sh), run by ctest in that
# tree against an x86-64 release build. The cross tree builds no GoogleTest programs, so its
# tests are only these.
set(TORVAFUZZ_REFERENCE_BUILD "${CMAKE_SOURCE_DIR}/build" CACHE PATH
    "The x86-64 release build the aarch64 renders and files are compared with")
set(TORVAFUZZ_DIST "${CMAKE_SOURCE_DIR}/dist" CACHE PATH "Where scripts/package.sh wrote the packages")

enable_testing()
set(arm64_check bash "${CMAKE_CURRENT_LIST_DIR}/arm64_test.sh")
set(arm64_folders "${CMAKE_BINARY_DIR}" "${TORVAFUZZ_REFERENCE_BUILD}" "${TORVAFUZZ_DIST}")

# cortex-a72 is the Raspberry Pi 4's core (NEON only); qemu's "max" model has SVE2 with
# 512-bit vectors, so Highway picks another vector target on each.
foreach(format vst3 lv2 clap)
    foreach(cpu cortex-a72 max)
        add_test(NAME arm64_render_${format}_${cpu} COMMAND ${arm64_check} render ${arm64_folders} ${format} ${cpu})
    endforeach()
endforeach()
foreach(check metadata lilv needed package)
    add_test(NAME arm64_${check} COMMAND ${arm64_check} ${check} ${arm64_folders})
endforeach()
