#!/usr/bin/env bash
# package_test.sh DEB TARBALL BUILD
# Checks every binary of the package with hardening-check, installs the Debian package as a
# user would (apt-get install ./…deb), checks what a user meets (lilv finds the LV2 with no
# LV2_PATH, the installed renderer renders through the system VST3, LV2 and CLAP exactly as the
# build tree does, Qtractor's scanner loads the system CLAP, the app starts under Xvfb, the man
# pages show, gdb reads the VST3's functions once the -dbgsym package beside DEB is installed
# too), purges both and checks that nothing of them stays behind; then unpacks the portable
# archive and renders through its bundles. Runs with a private HOME, so ~/.vst3 and ~/.lv2 are
# never touched, and purges the packages on the way out whatever happens.
set -euo pipefail
deb="$(realpath "$1")" tarball="$(realpath "$2")" build="$(realpath "$3")"
uri="https://www.brambatifx.it/plugins/torvafuzz"
version="$(cat "$build/torvafuzz-version.txt")"
dbgsym="$(dirname "$deb")/torvafuzz-dbgsym_${version}_$(dpkg-deb -f "$deb" Architecture).deb"
# Another apt run (an upgrade, another test) may hold the package database for a while.
apt_get=(apt-get -o DPkg::Lock::Timeout=900)

fail() { echo "package test: $*" >&2; exit 1; }
step() { echo "== $*"; }
if [ "$(id -u)" -eq 0 ]; then SUDO=(); elif sudo -n true 2>/dev/null; then SUDO=(sudo -n); else
    echo "package test: needs root or password-less sudo to install the package; skipped"; exit 0; fi
if dpkg-query -W -f='${Status}' torvafuzz 2>/dev/null | grep -q "ok installed"; then
    echo "package test: torvafuzz is already installed on this machine; left alone, test skipped"; exit 0
fi

scratch="$(mktemp -d)"
installed=0 xvfb=""
cleanup() {
    [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
    if [ "$installed" = 1 ]; then
        DEBIAN_FRONTEND=noninteractive "${SUDO[@]}" "${apt_get[@]}" purge -y -qq torvafuzz torvafuzz-dbgsym >/dev/null 2>&1 || true
    fi
    rm -rf "$scratch"
}
trap cleanup EXIT
export HOME="$scratch/home"
mkdir -p "$HOME"
unset LV2_PATH
export JACK_NO_START_SERVER=1 JACK_DEFAULT_SERVER="torvafuzz-package-test-$$"

step "lintian"
lintian --fail-on error --tag-display-limit 0 "$deb" "$dbgsym" || fail "lintian reports errors"
hardening_tags=$(lintian --tags hardening-no-bindnow,hardening-no-fortify-functions "$deb")
[ -z "$hardening_tags" ] || fail "lintian finds binaries without Debian's hardening: $hardening_tags"

step "hardening-check on every binary"
# Control-flow protection counts only where this Debian's hardening flags include it: Debian 12's
# C start files carry no CET marks, so no program linked there can show them.
checks=()
DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CFLAGS | grep -q -- -fcf-protection || checks+=(--nocfprotection)
mkdir "$scratch/deb"
dpkg-deb -x "$deb" "$scratch/deb"
while IFS= read -r -d '' binary; do
    hardening-check "${checks[@]}" "$binary" | sed "s|$scratch/deb||" || fail "hardening-check fails ${binary#$scratch/deb}"
done < <(find "$scratch/deb" -type f \( -name '*.so' -o -name '*.clap' -o -path '*/usr/bin/*' \) -print0 | sort -z)

step "apt-get install $(basename "$deb")"
installed=1
DEBIAN_FRONTEND=noninteractive "${SUDO[@]}" "${apt_get[@]}" install -y -qq --no-install-recommends "$deb" >/dev/null \
    || fail "apt-get install failed"
dpkg-query -W -f='${Package} ${Version} ${Architecture}\n' torvafuzz

step "gdb reads the installed VST3's functions from the -dbgsym package, by build id"
vst3_binary=$(echo /usr/lib/vst3/TorvaFuzz.vst3/Contents/*-linux/TorvaFuzz.so)
build_id=$(readelf -n "$vst3_binary" | sed -n 's/^ *Build ID: *//p')
where() { gdb -batch -nx -ex "info line fuzz::CircuitEngine::processChunk" "$vst3_binary" 2>&1; }
! where | grep -q "CircuitEngine.cpp" || fail "gdb finds the engine's source lines without the -dbgsym package"
DEBIAN_FRONTEND=noninteractive "${SUDO[@]}" "${apt_get[@]}" install -y -qq --no-install-recommends "$dbgsym" >/dev/null \
    || fail "apt-get install of $(basename "$dbgsym") failed"
[ -f "/usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug" ] || fail "no debug file for build id $build_id"
gdb_line=$(where | grep "CircuitEngine.cpp" || true)
[ -n "$gdb_line" ] || { where >&2; fail "gdb does not resolve fuzz::CircuitEngine::processChunk with the -dbgsym package"; }
echo "build id $build_id: $gdb_line"

step "lilv lists the pedal with no LV2_PATH"
lv2ls | grep -qxF "$uri" || fail "lv2ls does not list $uri"
bundle_line=$(lv2info "$uri" | grep -m1 "Bundle:" || true)
grep -q "/usr/lib/lv2/TorvaFuzz.lv2" <<<"$bundle_line" || fail "lilv finds the pedal in another bundle: $bundle_line"

step "the installed tools"
for tool in torvafuzz-render torvafuzz-snapshot torvafuzz-compare; do
    [ "$(/usr/bin/$tool --version)" = "$tool $version" ] || fail "$tool --version does not say $version"
    man "$tool" 2>/dev/null | grep -q "${tool^^}" || fail "man $tool shows no page"
done
man torvafuzz-render 2>/dev/null | grep -q "re-amp" || fail "man torvafuzz-render is not the renderer's page"

step "renders through the system VST3, LV2 and CLAP equal the build tree's"
dry="$scratch/dry.wav"
"$build/tools/torvafuzz-render" --write-demo "$dry" >/dev/null
"$build/tools/torvafuzz-render" --plugin "$build/TorvaFuzz_artefacts/Release/VST3/TorvaFuzz.vst3" "$dry" \
    -o "$scratch/built.wav" --set gain=0.8 >/dev/null
[ -f /usr/lib/clap/TorvaFuzz.clap ] || fail "no /usr/lib/clap/TorvaFuzz.clap"
for bundle in /usr/lib/vst3/TorvaFuzz.vst3 /usr/lib/lv2/TorvaFuzz.lv2 /usr/lib/clap/TorvaFuzz.clap; do
    /usr/bin/torvafuzz-render --plugin "$bundle" "$dry" -o "$scratch/system.wav" --set gain=0.8 >/dev/null
    cmp -s "$scratch/built.wav" "$scratch/system.wav" || fail "$bundle renders differently"
    echo "$bundle: equal"
done

step "a second copy beside the installed one renders as itself"
# The build tree's LV2 and a copy in ~/.lv2 carry the installed bundle's URI: each loads by its path.
mkdir -p "$HOME/.lv2"
cp -R "$build/TorvaFuzz_artefacts/Release/LV2/TorvaFuzz.lv2" "$HOME/.lv2/"
for bundle in "$build/TorvaFuzz_artefacts/Release/LV2/TorvaFuzz.lv2" "$HOME/.lv2/TorvaFuzz.lv2"; do
    "$build/tools/torvafuzz-render" --plugin "$bundle" "$dry" -o "$scratch/copy.wav" --set gain=0.8 >/dev/null \
        || fail "$bundle does not render while the package is installed"
    cmp -s "$scratch/built.wav" "$scratch/copy.wav" || fail "$bundle renders differently"
    echo "$bundle: equal"
done
rm -rf "$HOME/.lv2"

step "Qtractor's scanner loads the system CLAP"
scanner="/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/qtractor/qtractor_plugin_scan"
if [ -x "$scanner" ]; then
    line=$(echo "CLAP:/usr/lib/clap/TorvaFuzz.clap" | timeout 60 "$scanner" 2>/dev/null | grep '^CLAP|' || true)
    case "$line" in
        "CLAP|TorvaFuzz|2:2|0:0|7:0|"*) echo "$line" ;;
        *) fail "qtractor_plugin_scan answers '$line' for /usr/lib/clap/TorvaFuzz.clap" ;;
    esac
else
    echo "no $scanner (Debian's qtractor); skipped"
fi

step "/usr/bin/torvafuzz starts under Xvfb"
for display in $(seq 91 140); do [ -e "/tmp/.X$display-lock" ] || break; done
Xvfb ":$display" -nolisten tcp -screen 0 1024x768x24 >/dev/null 2>&1 &
xvfb=$!
sleep 1
DISPLAY=":$display" /usr/bin/torvafuzz >"$scratch/app.log" 2>&1 &
app=$!
sleep 4
kill -0 "$app" 2>/dev/null || { cat "$scratch/app.log" >&2; fail "the app did not keep running"; }
kill -TERM "$app"
wait "$app" || fail "the app did not close cleanly on SIGTERM"
echo "started, ran 4 s, closed on SIGTERM"

step "apt-get purge leaves nothing behind"
files=$(for package in "$deb" "$dbgsym"; do dpkg-deb -c "$package"; done | awk '{ $1=$2=$3=$4=$5=""; sub(/^ +/, ""); print }' \
    | sed 's|^\./|/|; s| -> .*||')
DEBIAN_FRONTEND=noninteractive "${SUDO[@]}" "${apt_get[@]}" purge -y -qq torvafuzz torvafuzz-dbgsym >/dev/null \
    || fail "apt-get purge failed"
installed=0
left=0
while IFS= read -r path; do
    case "$path" in */) continue ;; esac
    [ ! -e "$path" ] || { echo "left behind: $path" >&2; left=1; }
done <<<"$files"
for dir in /usr/lib/vst3/TorvaFuzz.vst3 /usr/lib/lv2/TorvaFuzz.lv2 /usr/lib/clap/TorvaFuzz.clap \
    "/usr/share/vst3/presets/Lorenzo Brambati" /usr/share/doc/torvafuzz; do
    [ ! -e "$dir" ] || { echo "left behind: $dir" >&2; left=1; }
done
[ "$left" = 0 ] || fail "files of the package are left after purge"
echo "nothing left"

step "the portable archive"
mkdir "$scratch/unpacked"
tar -xzf "$tarball" -C "$scratch/unpacked"
tree=$(echo "$scratch"/unpacked/TorvaFuzz-*)
for f in LICENSE THIRD-PARTY.md INSTALL TorvaFuzz.vst3/Contents/Resources/LICENSE TorvaFuzz.lv2/LICENSE; do
    [ -f "$tree/$f" ] || fail "the archive has no $f"
done
for bundle in "$tree/TorvaFuzz.vst3" "$tree/TorvaFuzz.lv2" "$tree/TorvaFuzz.clap"; do
    "$tree/bin/torvafuzz-render" --plugin "$bundle" "$dry" -o "$scratch/archive.wav" --set gain=0.8 >/dev/null
    cmp -s "$scratch/built.wav" "$scratch/archive.wav" || fail "$(basename "$bundle") from the archive renders differently"
    echo "$(basename "$bundle") from the archive: equal"
done
echo "package test passed"
