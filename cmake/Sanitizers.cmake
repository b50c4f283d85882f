# Checked builds. TORVAFUZZ_SANITIZE=address,undefined or =thread compiles everything,
# JUCE included, with those sanitizers; scripts/test.sh makes one build of each beside the
# release build. With clang the address build also carries libFuzzer's coverage hooks.
set(TORVAFUZZ_SANITIZE "" CACHE STRING "Sanitizers for a checked build: address,undefined or thread")

if(TORVAFUZZ_SANITIZE)
    set(sanitize_flags "-fsanitize=${TORVAFUZZ_SANITIZE}" -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_compile_options(${sanitize_flags} -g)
    add_link_options(${sanitize_flags})
    if(TORVAFUZZ_SANITIZE STREQUAL "thread")
        add_compile_options(-O1)
    endif()
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND TORVAFUZZ_SANITIZE MATCHES "address")
        add_compile_options(-fsanitize=fuzzer-no-link)
        set(TORVAFUZZ_LIBFUZZER ON)
    endif()
endif()
