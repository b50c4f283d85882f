#!/usr/bin/env bash
# The main job: set up, build, install the pedal in its four forms (TorvaFuzz.vst3 under ~/.vst3
# with its factory presets, TorvaFuzz.lv2 under ~/.lv2, TorvaFuzz.clap under ~/.clap, the TorvaFuzz
# app under ~/.local/bin with a desktop entry), then render the built-in demo riff dry and through
# the installed pedal at three settings (and once through the LV2 and once through the CLAP), and
# draw the pictures. Everything lands in ./out (or $TORVAFUZZ_OUT).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TORVAFUZZ_BUILD_DIR:-$root/build}"
out="${TORVAFUZZ_OUT:-$root/out}"

bash "$root/scripts/build.sh" --target TorvaFuzz_VST3 TorvaFuzz_LV2 TorvaFuzz_CLAP TorvaFuzz_Standalone \
    torvafuzz-render torvafuzz-snapshot torvafuzz-compare torvafuzz_vst3_presets

artefacts="$build/TorvaFuzz_artefacts/Release"
installed="$HOME/.vst3/TorvaFuzz.vst3"
installed_lv2="$HOME/.lv2/TorvaFuzz.lv2"
installed_clap="$HOME/.clap/TorvaFuzz.clap"
app="$HOME/.local/bin/TorvaFuzz"
share="$HOME/.local/share"
mkdir -p "$HOME/.vst3" "$HOME/.lv2" "$HOME/.clap" "$HOME/.local/bin" "$share/applications" "$share/torvafuzz" "$out"
for pair in "VST3/TorvaFuzz.vst3:$installed" "LV2/TorvaFuzz.lv2:$installed_lv2" "CLAP/TorvaFuzz.clap:$installed_clap"; do
  rm -rf "${pair#*:}"
  cp -R "$artefacts/${pair%%:*}" "${pair#*:}"
  echo "Installed ${pair#*:}"
done
# The factory presets where VST3 hosts look for the user's presets (vendor = COMPANY_NAME);
# presets the user saved there are left alone.
vst3_presets="$HOME/.vst3/presets/Lorenzo Brambati/TorvaFuzz"
mkdir -p "$vst3_presets"
install -m 644 "$build/presets/vst3/"*.vstpreset "$vst3_presets/"
echo "Installed the factory presets in $vst3_presets"
install -m 755 "$artefacts/Standalone/TorvaFuzz" "$app"
install -m 644 "$root/docs/pedal.png" "$share/torvafuzz/pedal.png"
cat > "$share/applications/torvafuzz.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=TorvaFuzz
GenericName=Guitar fuzz pedal
GenericName[it]=Pedale fuzz per chitarra
Comment=The TorvaFuzz pedal on its own, through JACK or ALSA
Comment[it]=Il pedale TorvaFuzz da solo, con JACK o ALSA
Exec=$app
Icon=$share/torvafuzz/pedal.png
Terminal=false
Categories=AudioVideo;Audio;
DESKTOP
echo "Installed $app"
echo "Installed $share/applications/torvafuzz.desktop"
echo

render="$build/tools/torvafuzz-render"
"$render" --plugin "$installed" --list
echo
"$render" --plugin "$installed_lv2" --list
echo
"$render" --plugin "$installed_clap" --list
echo

"$render" --write-demo "$out/demo-dry.wav" >/dev/null
"$render" --plugin "$installed" "$out/demo-dry.wav" -o "$out/demo-defaults.wav"
"$render" --plugin "$installed" "$out/demo-dry.wav" -o "$out/demo-germanio-full-gain.wav" \
    --set diodes=Germanio --set gain=1
"$render" --plugin "$installed" "$out/demo-dry.wav" -o "$out/demo-silicio-footswitch-off.wav" \
    --set diodes=Silicio --set on=off
"$render" --plugin "$installed_lv2" "$out/demo-dry.wav" -o "$out/demo-defaults-lv2.wav"
"$render" --plugin "$installed_clap" "$out/demo-dry.wav" -o "$out/demo-defaults-clap.wav"
"$build/tools/torvafuzz-snapshot" -o "$out/pedal.png" >/dev/null
"$build/tools/torvafuzz-compare" --from 5.3 -o "$out/compare.png" "$out/demo-dry.wav" "$out/demo-defaults.wav" \
    "$out/demo-germanio-full-gain.wav" "$out/demo-silicio-footswitch-off.wav" >/dev/null

echo
echo "Written to $out:"
for f in demo-dry.wav demo-defaults.wav demo-germanio-full-gain.wav demo-silicio-footswitch-off.wav \
    demo-defaults-lv2.wav demo-defaults-clap.wav pedal.png compare.png; do
    echo "  $out/$f"
done
