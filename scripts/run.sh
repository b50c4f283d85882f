#!/usr/bin/env bash
# The main job: set up, build, install TorvaFuzz.vst3 under ~/.vst3 and show what it exposes.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TORVAFUZZ_BUILD_DIR:-$root/build}"

bash "$root/scripts/build.sh" --target TorvaFuzz_VST3

bundle="$build/TorvaFuzz_artefacts/Release/VST3/TorvaFuzz.vst3"
dest="$HOME/.vst3"
mkdir -p "$dest"
rm -rf "$dest/TorvaFuzz.vst3"
cp -R "$bundle" "$dest/"
echo "Installed: $dest/TorvaFuzz.vst3"
