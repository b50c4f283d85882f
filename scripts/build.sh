#!/usr/bin/env bash
# Sets up what is missing, then configures and builds TorvaFuzz (Release) in ./build.
# Extra arguments go to `cmake --build` (for example: --target TorvaFuzz_VST3).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
juce_dir="$(bash "$root/scripts/setup.sh" --print-juce-dir | tail -n 1)"
highway_dir="$(bash "$root/scripts/setup.sh" --print-highway-dir | tail -n 1)"
clap_dir="$(bash "$root/scripts/setup.sh" --print-clap-dir | tail -n 1)"
build="${TORVAFUZZ_BUILD_DIR:-$root/build}"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTORVAFUZZ_JUCE_DIR="$juce_dir" -DTORVAFUZZ_HIGHWAY_DIR="$highway_dir" \
    -DTORVAFUZZ_CLAP_DIR="$clap_dir" >/dev/null
cmake --build "$build" --parallel "$(nproc)" "$@"
