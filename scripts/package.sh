#!/usr/bin/env bash
# Builds the release and writes, into ./dist (or $TORVAFUZZ_DIST):
#   torvafuzz_<version>_<arch>.deb            the Debian package (dpkg-deb from a staged tree,
#                                             Depends computed by dpkg-shlibdeps)
#   torvafuzz-dbgsym_<version>_<arch>.deb     its binaries' debug information, by build id
#   TorvaFuzz-<version>-linux-<cpu>.tar.gz    the portable archive: plug-ins, app, tools, licences
# The version is the one set in CMakeLists.txt.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TORVAFUZZ_BUILD_DIR:-$root/build}"
dist="${TORVAFUZZ_DIST:-$root/dist}"
packaging="$root/packaging"

targets=(TorvaFuzz_VST3 TorvaFuzz_LV2 TorvaFuzz_CLAP TorvaFuzz_Standalone torvafuzz-render torvafuzz-snapshot torvafuzz-compare
         torvafuzz_vst3_presets)
# --arch arm64 on an amd64 machine cross-builds for aarch64 in build-arm64: the toolchain file,
# the :arm64 libraries that setup.sh --arch arm64 installs, qemu-user for the build's helpers.
arch="$(dpkg --print-architecture)"
[ "${1:-}" != --arch ] || arch="${2:?--arch needs a Debian architecture}"
cross=""
if [ "$arch" = "$(dpkg --print-architecture)" ]; then
    bash "$root/scripts/build.sh" --target "${targets[@]}"
elif [ "$arch" = arm64 ] && [ "$(dpkg --print-architecture)" = amd64 ]; then
    bash "$root/scripts/setup.sh" --arch arm64 >/dev/null
    build="${TORVAFUZZ_ARM64_BUILD_DIR:-$root/build-arm64}"
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/aarch64-linux-gnu.cmake" \
        -DTORVAFUZZ_JUCE_DIR="$(bash "$root/scripts/setup.sh" --print-juce-dir | tail -n 1)" \
        -DTORVAFUZZ_HIGHWAY_DIR="$(bash "$root/scripts/setup.sh" --print-highway-dir | tail -n 1)" \
        -DTORVAFUZZ_CLAP_DIR="$(bash "$root/scripts/setup.sh" --print-clap-dir | tail -n 1)" >/dev/null
    cmake --build "$build" --parallel "$(nproc)" --target "${targets[@]}"
    cross=aarch64-linux-gnu-
    export DEB_HOST_ARCH=arm64  # dpkg-shlibdeps and dpkg-gencontrol package for arm64
else
    echo "package: builds for $(dpkg --print-architecture), and on amd64 for arm64; not for $arch" >&2
    exit 2
fi

version="$(cat "$build/torvafuzz-version.txt")"
cpu="$(dpkg-architecture -qDEB_HOST_GNU_CPU -a"$arch" 2>/dev/null)"
artefacts="$build/TorvaFuzz_artefacts/Release"
presets="$build/presets/vst3"
vendor="Lorenzo Brambati"
tools=(torvafuzz-render torvafuzz-snapshot torvafuzz-compare)
# Reproducible dates: the last commit's.
export SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$dist"

# --- the Debian package -------------------------------------------------------------------
stage="$work/src/debian/torvafuzz"
install -d "$stage/usr/bin" "$stage/usr/lib/vst3" "$stage/usr/lib/lv2" "$stage/usr/lib/clap" "$stage/usr/share/man/man1" \
    "$stage/usr/share/applications" "$stage/usr/share/icons/hicolor/scalable/apps" \
    "$stage/usr/share/doc/torvafuzz" "$stage/usr/share/vst3/presets/$vendor/TorvaFuzz"
cp -R "$artefacts/VST3/TorvaFuzz.vst3" "$stage/usr/lib/vst3/"
cp -R "$artefacts/LV2/TorvaFuzz.lv2" "$stage/usr/lib/lv2/"
cp "$artefacts/CLAP/TorvaFuzz.clap" "$stage/usr/lib/clap/"
# In the package the licences live in /usr/share/doc/torvafuzz, as Debian keeps them.
rm -f "$stage/usr/lib/vst3/TorvaFuzz.vst3/Contents/Resources/"{LICENSE,THIRD-PARTY.md} \
      "$stage/usr/lib/lv2/TorvaFuzz.lv2/"{LICENSE,THIRD-PARTY.md}
install -m 755 "$artefacts/Standalone/TorvaFuzz" "$stage/usr/bin/torvafuzz"
for tool in "${tools[@]}"; do install -m 755 "$build/tools/$tool" "$stage/usr/bin/$tool"; done
for page in torvafuzz "${tools[@]}"; do
    gzip -9n < "$packaging/man/$page.1" > "$stage/usr/share/man/man1/$page.1.gz"
done
install -m 644 "$packaging/deb/torvafuzz.desktop" "$stage/usr/share/applications/"
install -m 644 "$packaging/deb/torvafuzz.svg" "$stage/usr/share/icons/hicolor/scalable/apps/"
install -m 644 "$presets"/*.vstpreset "$stage/usr/share/vst3/presets/$vendor/TorvaFuzz/"
install -m 644 "$packaging/deb/copyright" "$root/THIRD-PARTY.md" "$stage/usr/share/doc/torvafuzz/"

# Binaries stripped as Debian's dh_strip strips them, their debug information kept for the
# -dbgsym package under /usr/lib/debug/.build-id/, where debuggers look for a binary's build id
# (and named in a debug link); modes as policy wants them.
dbgsym="$work/src/debian/torvafuzz-dbgsym"
build_ids=()
while IFS= read -r -d '' binary; do
    id="$(readelf -n "$binary" | sed -n 's/^ *Build ID: *//p')"
    [ -n "$id" ] || { echo "package: $binary carries no build id" >&2; exit 1; }
    debug="$dbgsym/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug"
    install -d "$(dirname "$debug")"
    "${cross}objcopy" --only-keep-debug --compress-debug-sections "$binary" "$debug"
    chmod 644 "$debug"
    "${cross}strip" --strip-unneeded --remove-section=.comment --remove-section=.note "$binary"
    "${cross}objcopy" --add-gnu-debuglink="$debug" "$binary"
    build_ids+=("$id")
done < <(find "$stage/usr" -type f \( -name '*.so' -o -name '*.clap' -o -path '*/usr/bin/*' \) -print0 | sort -z)
find "$stage/usr/lib" -type f \( -name '*.so' -o -name '*.clap' \) -exec chmod 644 {} +
find "$stage" -type d -exec chmod 755 {} +

# debian/ for dpkg's tools: the control file and a changelog entry for this version.
mkdir -p "$work/src/debian"
cp "$packaging/deb/control" "$work/src/debian/control"
cat > "$work/src/debian/changelog" <<CHANGELOG
torvafuzz ($version) unstable; urgency=medium

  * Release $version: the pedal as VST3, LV2 and CLAP plug-ins with factory
    presets, the standalone app for JACK or ALSA, and the render, snapshot and
    compare tools.

 -- $(sed -n 's/^Maintainer: //p' "$packaging/deb/control")  $(date -u -R -d "@$SOURCE_DATE_EPOCH")
CHANGELOG
gzip -9n < "$work/src/debian/changelog" > "$stage/usr/share/doc/torvafuzz/changelog.gz"
(
    cd "$work/src"
    mkdir -p "$stage/DEBIAN"  # (dpkg-shlibdeps finds the package's root by it)
    mapfile -t binaries < <(find debian/torvafuzz/usr -type f \( -name '*.so' -o -name '*.clap' -o -path '*/usr/bin/*' \))
    dpkg-shlibdeps -Tdebian/torvafuzz.substvars "${binaries[@]/#/-e}"
    echo "misc:Depends=" >> debian/torvafuzz.substvars
    dpkg-gencontrol -ptorvafuzz -P"$stage" -Tdebian/torvafuzz.substvars
)
(cd "$stage" && find usr -type f -print0 | sort -z | xargs -0 md5sum > DEBIAN/md5sums)
chmod 644 "$stage/DEBIAN/control" "$stage/DEBIAN/md5sums"
deb="$dist/torvafuzz_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null
echo "$deb"

# The -dbgsym package beside it, with the fields dh_gencontrol gives one.
install -d "$dbgsym/DEBIAN" "$dbgsym/usr/share/doc"
ln -s torvafuzz "$dbgsym/usr/share/doc/torvafuzz-dbgsym"
(
    cd "$work/src"
    dpkg-gencontrol -ptorvafuzz -P"$dbgsym" -Tdebian/torvafuzz.substvars -DPackage=torvafuzz-dbgsym -DSection=debug -DPriority=optional \
        "-DDepends=torvafuzz (= \${binary:Version})" "-DDescription=debug symbols for torvafuzz" \
        -DAuto-Built-Package=debug-symbols "-DBuild-Ids=${build_ids[*]}" -USuggests -UHomepage
)
find "$dbgsym" -type d -exec chmod 755 {} +
(cd "$dbgsym" && find usr -type f -print0 | sort -z | xargs -0 md5sum > DEBIAN/md5sums)
chmod 644 "$dbgsym/DEBIAN/control" "$dbgsym/DEBIAN/md5sums"
dbgsym_deb="$dist/torvafuzz-dbgsym_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Zxz --build "$dbgsym" "$dbgsym_deb" >/dev/null
echo "$dbgsym_deb"

# --- the portable archive -----------------------------------------------------------------
name="TorvaFuzz-$version-linux-$cpu"
tree="$work/$name"
mkdir -p "$tree/bin" "$tree/man" "$tree/presets"
cp -R "$artefacts/VST3/TorvaFuzz.vst3" "$artefacts/LV2/TorvaFuzz.lv2" "$artefacts/CLAP/TorvaFuzz.clap" "$tree/"
install -m 755 "$artefacts/Standalone/TorvaFuzz" "$tree/TorvaFuzz"
for tool in "${tools[@]}"; do install -m 755 "$build/tools/$tool" "$tree/bin/$tool"; done
cp "$packaging/man/"*.1 "$tree/man/"
cp -R "$presets" "$tree/presets/vst3"
cp "$packaging/deb/torvafuzz.desktop" "$packaging/deb/torvafuzz.svg" "$root/LICENSE" "$root/THIRD-PARTY.md" "$tree/"
find "$tree" -type f \( -name '*.so' -o -name '*.clap' -o -path "$tree/bin/*" -o -path "$tree/TorvaFuzz" \) \
    -exec "${cross}strip" --strip-unneeded --remove-section=.comment --remove-section=.note {} +
# The newest glibc symbol version any binary asks for is the oldest glibc it runs on.
glibc=$(find "$tree" -type f \( -name '*.so' -o -name '*.clap' -o -perm -u+x \) -exec "${cross}objdump" -T {} + 2>/dev/null \
    | grep -o 'GLIBC_[0-9.]*' | sed 's/GLIBC_//' | sort -Vu | tail -n 1)
sed -e "s/@VERSION@/$version/g" -e "s/@GLIBC@/$glibc/g" -e "s/@CPU@/$cpu/g" \
    "$packaging/INSTALL.in" > "$tree/INSTALL"
tarball="$dist/$name.tar.gz"
tar --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$SOURCE_DATE_EPOCH" \
    -C "$work" -cf - "$name" | gzip -9n > "$tarball"
echo "$tarball"
