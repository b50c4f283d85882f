#pragma once

#include <cstddef>
#include <cstdint>

/** Called once before the first input: brings up what the framework needs. */
extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);

/** The entry point libFuzzer calls with each input; the plain replay driver calls it too. */
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);
