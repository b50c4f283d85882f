#!/usr/bin/env bash
# The main job: set up, build, install TorvaFuzz.vst3 under ~/.vst3, then render the built-in
# demo riff dry and through the installed pedal at three settings, and draw the pictures.
# Everything lands in ./out (or $TORVAFUZZ_OUT).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TORVAFUZZ_BUILD_DIR:-$root/build}"
out="${TORVAFUZZ_OUT:-$root/out}"

bash "$root/scripts/build.sh" --target TorvaFuzz_VST3 torvafuzz-render torvafuzz-snapshot torvafuzz-compare

bundle="$build/TorvaFuzz_artefacts/Release/VST3/TorvaFuzz.vst3"
installed="$HOME/.vst3/TorvaFuzz.vst3"
mkdir -p "$HOME/.vst3" "$out"
rm -rf "$installed"
cp -R "$bundle" "$installed"
echo "Installed $installed"
echo

render="$build/tools/torvafuzz-render"
"$render" --plugin "$installed" --list
echo

"$render" --write-demo "$out/demo-dry.wav" >/dev/null
"$render" --plugin "$installed" "$out/demo-dry.wav" -o "$out/demo-defaults.wav"
"$render" --plugin "$installed" "$out/demo-dry.wav" -o "$out/demo-germanio-full-gain.wav" \
    --set diodes=Germanio --set gain=1
"$render" --plugin "$installed" "$out/demo-dry.wav" -o "$out/demo-silicio-footswitch-off.wav" \
    --set diodes=Silicio --set on=off
"$build/tools/torvafuzz-snapshot" -o "$out/pedal.png" >/dev/null
"$build/tools/torvafuzz-compare" --from 5.3 -o "$out/compare.png" "$out/demo-dry.wav" "$out/demo-defaults.wav" \
    "$out/demo-germanio-full-gain.wav" "$out/demo-silicio-footswitch-off.wav" >/dev/null

echo
echo "Written to $out:"
for f in demo-dry.wav demo-defaults.wav demo-germanio-full-gain.wav demo-silicio-footswitch-off.wav pedal.png compare.png; do
    echo "  $out/$f"
done
