#!/usr/bin/env bash
# bundles_load.sh RENDER VST3_BUNDLE LV2_BUNDLE CLAP_FILE
# The plug-ins load in a host and list the pedal's six parameters: the VST3 through JUCE's
# VST3 hosting, the LV2 through JUCE's lilv-based LV2 hosting and through Debian's lilv, the
# CLAP through the project's own CLAP host.
set -euo pipefail
render="$1" vst3="$2" lv2="$3" clap="$4"
uri="https://www.brambatifx.it/plugins/torvafuzz"
for bundle in "$vst3" "$lv2" "$clap"; do
    listing=$("$render" --plugin "$bundle" --list)
    for name in Gain Bass Treble Level Diodi On; do
        grep -qE "^[0-9]+ +$name " <<<"$listing" || { echo "$bundle: no parameter $name in --list" >&2; exit 1; }
    done
    echo "$(basename "$bundle"): loaded, six parameters"
done
info=$(LV2_PATH="$(dirname "$lv2")" lv2info "$uri")
grep -q "Binary:.*$(basename "$lv2")" <<<"$info" || { echo "lilv does not find the LV2 binary" >&2; exit 1; }
echo "lilv: $(grep -m1 'Binary:' <<<"$info" | xargs)"
