#!/usr/bin/env bash
# Builds everything and runs every test. Needs nothing installed beforehand (root or sudo
# for the packages); a second run reuses the JUCE cache, ccache and the build folder.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TORVAFUZZ_BUILD_DIR:-$root/build}"

bash "$root/scripts/build.sh"
cd "$build"
ctest --output-on-failure --timeout 600
