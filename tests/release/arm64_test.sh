#!/usr/bin/env bash
# The aarch64 build checked on an x86-64 machine, its programs run under qemu-user.
#
#   arm64_test.sh [REFERENCE_BUILD]
#       builds the arm64 package and archive (scripts/package.sh --arch arm64, in build-arm64
#       or $TORVAFUZZ_ARM64_BUILD_DIR), then runs the checks below with ctest in that tree,
#       against the x86-64 release build REFERENCE_BUILD (default: build).
#   arm64_test.sh CHECK ARM64_BUILD REFERENCE_BUILD DIST [ARGS]
#       one check, as ctest runs it:
#         render vst3|lv2|clap CPU  the demo through the aarch64 renderer and plug-in on the qemu
#                               CPU model CPU equals the x86-64 render within 1e-6
#         metadata              the LV2's .ttl files and presets, the VST3's moduleinfo.json
#                               and .vstpreset files equal the x86-64 ones
#         lilv                  aarch64 lv2ls and lv2info list the bundle with the same ports
#                               and presets as the x86-64 ones list the x86-64 bundle
#         needed                every binary is aarch64 code and needs only allowed libraries
#         package               the .deb's architecture, contents and lintian; the archive
set -euo pipefail
tolerance=1e-6
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
uri="https://www.brambatifx.it/plugins/torvafuzz"
fail() { echo "arm64 test: $*" >&2; exit 1; }

if [ $# -le 1 ]; then
    if [ "$(dpkg --print-architecture)" != amd64 ]; then
        echo "arm64 test: the cross build is made and checked on amd64 machines; skipped here"
        exit 0
    fi
    reference="$(realpath "${1:-$root/build}")"
    arm64="${TORVAFUZZ_ARM64_BUILD_DIR:-$root/build-arm64}"
    TORVAFUZZ_ARM64_BUILD_DIR="$arm64" bash "$root/scripts/package.sh" --arch arm64
    cmake -B "$arm64" -DTORVAFUZZ_REFERENCE_BUILD="$reference" -DTORVAFUZZ_DIST="${TORVAFUZZ_DIST:-$root/dist}" >/dev/null
    cd "$arm64" && exec ctest --output-on-failure --timeout 900 --parallel "$(nproc)"
fi

check="$1" arm64="$(realpath "$2")" reference="$(realpath "$3")" dist="$4"
shift 4
version="$(cat "$arm64/torvafuzz-version.txt")"
artefacts="$arm64/TorvaFuzz_artefacts/Release"
ref_artefacts="$reference/TorvaFuzz_artefacts/Release"
[ -x "$reference/tools/torvafuzz-render" ] || fail "no x86-64 reference build in $reference"
unset QEMU_LD_PREFIX  # the multiarch loader, as the build runs its helpers (see the toolchain file)
aarch64() { qemu-aarch64 "$@"; }
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# wavdiff A B: the largest difference between two float WAV files of the same shape, and
# where it is; fails above $tolerance.
wavdiff() {
    python3 - "$1" "$2" "$tolerance" <<'PY'
import struct, sys
def read(path):
    data = open(path, 'rb').read()
    assert data[:4] == b'RIFF' and data[8:12] == b'WAVE', path + ': not a WAV file'
    pos, fmt, samples = 12, None, None
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack_from('<I', data, pos + 4)[0]
        body = data[pos + 8:pos + 8 + size]
        if tag == b'fmt ':
            fmt = struct.unpack_from('<HHIIHH', body)
        elif tag == b'data':
            samples = body
        pos += 8 + size + (size & 1)
    code, channels, rate, _, _, bits = fmt
    assert (code in (3, 0xFFFE)) and bits == 32, path + ': not 32-bit float'
    return channels, rate, struct.unpack('<%df' % (len(samples) // 4), samples)
(ca, ra, a), (cb, rb, b) = read(sys.argv[1]), read(sys.argv[2])
if (ca, ra, len(a)) != (cb, rb, len(b)):
    sys.exit('shapes differ: %d ch %d Hz %d values, %d ch %d Hz %d values' % (ca, ra, len(a), cb, rb, len(b)))
worst, at = max((abs(x - y), i) for i, (x, y) in enumerate(zip(a, b)))
equal = sum(1 for x, y in zip(a, b) if x == y)
print('largest difference %.3g at sample %d, channel %d (value %.9g); %d of %d values bit-equal'
      % (worst, at // ca, at % ca, a[at], equal, len(a)))
sys.exit(1 if worst > float(sys.argv[3]) else 0)
PY
}

case "$check" in
render)
    format="$1" cpu="$2"
    bundle="TorvaFuzz.$format"
    folder="${format^^}"
    "$reference/tools/torvafuzz-render" --write-demo "$scratch/dry.wav" >/dev/null
    for settings in "on=off" "" "gain=1 diodes=Silicio treble=0.8"; do
        args=()
        for s in $settings; do args+=(--set "$s"); done
        "$reference/tools/torvafuzz-render" --format float32 --plugin "$ref_artefacts/$folder/$bundle" \
            "$scratch/dry.wav" -o "$scratch/x86_64.wav" "${args[@]}" >/dev/null
        QEMU_CPU="$cpu" aarch64 "$arm64/tools/torvafuzz-render" --format float32 \
            --plugin "$artefacts/$folder/$bundle" "$scratch/dry.wav" -o "$scratch/aarch64.wav" "${args[@]}" >/dev/null \
            || fail "the aarch64 renderer failed on $bundle"
        echo -n "$bundle on $cpu, ${settings:-defaults}: "
        wavdiff "$scratch/x86_64.wav" "$scratch/aarch64.wav" || fail "$bundle renders differently on aarch64"
    done
    ;;
metadata)
    diff -r --exclude=libTorvaFuzz.so "$ref_artefacts/LV2/TorvaFuzz.lv2" "$artefacts/LV2/TorvaFuzz.lv2" \
        || fail "the LV2 bundle's data files differ from the x86-64 ones"
    ls "$artefacts/LV2/TorvaFuzz.lv2"/*.ttl | xargs -n 1 basename | tr '\n' ' '
    echo "and the licences equal the x86-64 ones"
    grep -q "pset:Preset" "$artefacts/LV2/TorvaFuzz.lv2/presets.ttl" || fail "the LV2 bundle has no presets"
    diff "$ref_artefacts/VST3/TorvaFuzz.vst3/Contents/Resources/moduleinfo.json" \
         "$artefacts/VST3/TorvaFuzz.vst3/Contents/Resources/moduleinfo.json" || fail "moduleinfo.json differs"
    diff -r "$reference/presets/vst3" "$arm64/presets/vst3" || fail "the .vstpreset files differ"
    echo "moduleinfo.json and $(ls "$arm64/presets/vst3" | grep -c vstpreset) .vstpreset files equal the x86-64 ones"
    ;;
lilv)
    lilv="$(bash "$root/scripts/setup.sh" --arch arm64 | tail -n 1)/usr/bin"
    [ -x "$lilv/lv2info" ] || fail "no aarch64 lv2info in $lilv: run scripts/setup.sh --arch arm64"
    readelf -h "$lilv/lv2info" | grep -q "Machine:.*AArch64" || fail "$lilv/lv2info is not an aarch64 program"
    LV2_PATH="$artefacts/LV2" aarch64 "$lilv/lv2ls" | grep -qxF "$uri" || fail "aarch64 lv2ls does not list $uri"
    # Paths aside, both listings hold the same lines: name, class, ports, parameters, presets.
    # (lilv lists a port's properties and the presets in no fixed order, so lines are sorted.)
    LV2_PATH="$ref_artefacts/LV2" lv2info "$uri" | sed "s|$ref_artefacts/LV2|BUNDLES|g" > "$scratch/x86_64.txt"
    LV2_PATH="$artefacts/LV2" aarch64 "$lilv/lv2info" "$uri" | sed "s|$artefacts/LV2|BUNDLES|g" > "$scratch/aarch64.txt"
    # A label ("Properties:", "Presets:") stands before whichever value comes first, so labels
    # and values are compared as separate lines.
    lines() { sed -E 's/^[[:space:]]+//; s/^([A-Za-z ]+:)[[:space:]]+/\1\n/' "$1" | sort; }
    diff <(lines "$scratch/x86_64.txt") <(lines "$scratch/aarch64.txt") || fail "aarch64 lv2info lists the bundle differently"
    grep -q "Binary:.*TorvaFuzz.lv2/libTorvaFuzz.so" "$scratch/aarch64.txt" || fail "lv2info names no binary"
    presets=$(sed -n '/Presets:/,/Port 0:/p' "$scratch/aarch64.txt" | grep -vc 'Presets:\|Port 0:\|^\s*$')
    [ "$presets" -gt 0 ] || fail "aarch64 lv2info lists no presets"
    echo "aarch64 lv2ls lists $uri; aarch64 lv2info: $(grep -c 'Port [0-9]*:' "$scratch/aarch64.txt") ports," \
         "$presets presets, the same listing as on x86-64"
    ;;
needed)
    binaries=("$artefacts/VST3/TorvaFuzz.vst3/Contents/aarch64-linux/TorvaFuzz.so"
              "$artefacts/LV2/TorvaFuzz.lv2/libTorvaFuzz.so" "$artefacts/CLAP/TorvaFuzz.clap" "$artefacts/Standalone/TorvaFuzz"
              "$arm64/tools/torvafuzz-render" "$arm64/tools/torvafuzz-snapshot" "$arm64/tools/torvafuzz-compare")
    for binary in "${binaries[@]}"; do
        readelf -h "$binary" | grep -q "Machine:.*AArch64" || fail "$binary is not aarch64 code"
    done
    bash "$root/tests/release/check_needed.sh" "$root/README.md" "${binaries[@]}"
    bash "$root/tests/release/check_exports.sh" aarch64-linux-gnu-nm "${binaries[0]}=GetPluginFactory,ModuleEntry,ModuleExit" \
        "${binaries[1]}=lv2_descriptor,lv2ui_descriptor" "${binaries[2]}=clap_entry"
    ;;
package)
    deb="$dist/torvafuzz_${version}_arm64.deb" tarball="$dist/TorvaFuzz-$version-linux-aarch64.tar.gz"
    [ -f "$deb" ] && [ -f "$tarball" ] || fail "no $deb or $tarball: run scripts/package.sh --arch arm64"
    [ "$(dpkg-deb -f "$deb" Architecture)" = arm64 ] || fail "the package is not for arm64"
    dpkg-deb -f "$deb" Package Version Architecture Depends
    # dpkg-deb -c: the path is all after the fifth column (the presets' folder has a space).
    files() { dpkg-deb -c "$1" | awk '{ $1=$2=$3=$4=$5=""; sub(/^ +/, ""); print }' | sed 's|^\./|/|' | grep -v '/$'; }
    files "$deb" | sort > "$scratch/files"
    for f in /usr/lib/vst3/TorvaFuzz.vst3/Contents/aarch64-linux/TorvaFuzz.so /usr/lib/lv2/TorvaFuzz.lv2/libTorvaFuzz.so \
             /usr/lib/lv2/TorvaFuzz.lv2/manifest.ttl /usr/lib/lv2/TorvaFuzz.lv2/presets.ttl /usr/bin/torvafuzz \
             /usr/bin/torvafuzz-render /usr/bin/torvafuzz-snapshot /usr/bin/torvafuzz-compare \
             /usr/lib/clap/TorvaFuzz.clap /usr/share/doc/torvafuzz/copyright /usr/share/man/man1/torvafuzz-render.1.gz \
             "/usr/share/vst3/presets/Lorenzo Brambati/TorvaFuzz/Predefinito.vstpreset"; do
        grep -qxF "$f" "$scratch/files" || fail "the package has no $f"
    done
    ! grep -q x86_64 "$scratch/files" || fail "the arm64 package holds x86-64 paths"
    # The same files as the x86-64 package, where one was built beside it.
    amd64_deb="$dist/torvafuzz_${version}_amd64.deb"
    if [ -f "$amd64_deb" ]; then
        files "$amd64_deb" | sed 's|/x86_64-linux/|/aarch64-linux/|' | sort > "$scratch/amd64-files"
        diff "$scratch/amd64-files" "$scratch/files" || fail "the arm64 package's files differ from the amd64 one's"
        echo "the same $(wc -l < "$scratch/files") files as the amd64 package"
    fi
    mkdir "$scratch/deb"
    dpkg-deb -x "$deb" "$scratch/deb"
    find "$scratch/deb" -type f \( -name '*.so' -o -name '*.clap' -o -path '*/usr/bin/*' \) -exec readelf -h {} + \
        | grep "Machine:" | grep -vq AArch64 && fail "the package holds a binary that is not aarch64 code"
    lintian --fail-on error --no-tag-display-limit "$deb" || fail "lintian reports errors"
    tar -xzf "$tarball" -C "$scratch"
    tree="$scratch/TorvaFuzz-$version-linux-aarch64"
    for f in LICENSE THIRD-PARTY.md INSTALL TorvaFuzz bin/torvafuzz-render TorvaFuzz.lv2/libTorvaFuzz.so TorvaFuzz.clap \
             TorvaFuzz.vst3/Contents/aarch64-linux/TorvaFuzz.so TorvaFuzz.vst3/Contents/Resources/LICENSE; do
        [ -f "$tree/$f" ] || fail "the archive has no $f"
    done
    grep -q aarch64 "$tree/INSTALL" || fail "the archive's INSTALL does not name aarch64"
    aarch64 "$tree/bin/torvafuzz-render" --version | grep -qxF "torvafuzz-render $version" \
        || fail "the archive's renderer does not run"
    echo "archive: $(tar -tzf "$tarball" | grep -vc '/$') files, $(grep -o 'glibc [0-9.]*' "$tree/INSTALL" | head -n 1)"
    ;;
*)
    fail "unknown check $check"
    ;;
esac
