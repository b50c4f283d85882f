#!/usr/bin/env bash
# Installs what TorvaFuzz needs to build and test, and brings three Debian source packages into
# a cache outside the clone: JUCE 8.0.6 (Debian's patches and the project's own, patches/juce/),
# Highway 1.0.3, whose runtime is linked into the plug-ins so they need no libhwy, and the CLAP
# 1.1.1 headers from dpf-plugins (only those headers are kept).
# Idempotent: a second run finds everything in place and prints nothing.
# Prints the JUCE (Highway, CLAP headers) source folder on its last line when asked with
# --print-juce-dir (--print-highway-dir, --print-clap-dir). --arch arm64 adds what the aarch64
# cross build needs (below).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
JUCE_VERSION="8.0.6+ds-2"
HIGHWAY_VERSION="1.0.3-3+deb12u1"
DPF_PLUGINS_VERSION="1.6+ds-2"
CACHE_ROOT="${TORVAFUZZ_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/torvafuzz}"
JUCE_DIR="$CACHE_ROOT/juce-8.0.6"
HIGHWAY_DIR="$CACHE_ROOT/highway-1.0.3"
CLAP_DIR="$CACHE_ROOT/clap-1.1.1"
CLAP_HEADERS=dpf/distrho/src/clap  # where dpf-plugins keeps CLAP's headers

die() { echo "setup: $*" >&2; exit 1; }

PACKAGES=(
  build-essential cmake pkg-config ccache dpkg-dev
  libasound2-dev libfreetype-dev libfontconfig1-dev
  libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev libxcomposite-dev
  libpng-dev libjpeg-dev zlib1g-dev libexpat1-dev
  libgtest-dev
  clang
  libclang-rt-dev
  fonts-liberation2 fonts-dancingscript
  libjack-jackd2-dev
  jackd2
  lilv-utils
  liblilv-dev
  lv2-dev
  libsndfile1-dev
  xvfb
  libxtst-dev
  lintian man-db desktop-file-utils
  devscripts gdb
  sordi
  ardour
  qtractor
  audacity
)
# On x86-64 the engine's tests are also cross-built for aarch64 and run under qemu-user.
if [ "$(dpkg --print-architecture)" = amd64 ]; then
  PACKAGES+=(g++-aarch64-linux-gnu qemu-user)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  echo "setup: installing ${missing[*]}" >&2
  ${SUDO:-} apt-get update -qq >/dev/null || die "apt-get update failed"
  DEBIAN_FRONTEND=noninteractive ${SUDO:-} apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null \
    || die "could not install: ${missing[*]}"
fi

# fetch_source PACKAGE VERSION SUITE DEST [PATCH_DIR] [KEEP]
# Brings Debian's source package PACKAGE=VERSION from SUITE into DEST, unpacked by dpkg-source
# with Debian's patches applied, then the project's own patches from PATCH_DIR (applied after
# Debian's, through the package's own patch series). The deb-src entry is the machine's own first
# deb822 stanza with the suite replaced. The downloaded files stay in the cache, so a change
# to the project's patches unpacks the tree afresh without the network. KEEP, a folder inside the
# package, keeps that folder alone (at DEST/KEEP).
# Mirrors have served a package's .dsc and .orig tarball without its Debian tarball: then the
# .orig alone is unpacked, once its SHA-256 equals the one the .dsc gives (without Debian's
# patches, so only for packages that are used unpatched).
fetch_source() {
  local package="$1" version="$2" suite="$3" dest="$4" patches="${5:-}" keep="${6:-}"
  local stamp="$package $version${keep:+ $keep}" kept="$CACHE_ROOT/sources/$package-$version"
  if [ -n "$patches" ] && [ -d "$patches" ]; then
    stamp="$stamp $(cd "$patches" && cat series $(cat series) | sha256sum | cut -c1-16)"
  fi
  [ -f "$dest/.complete" ] && [ "$(cat "$dest/.complete")" = "$stamp" ] && return 0

  if ! ls "$kept"/*.dsc >/dev/null 2>&1; then
    echo "setup: fetching $package $version" >&2
    local work="$CACHE_ROOT/apt"
    rm -rf "$work" "$kept"
    mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/parts" "$kept.part"
    eval "$(apt-config shell ETC Dir::Etc/d PARTS Dir::Etc::sourceparts/d)"
    [ -n "${PARTS:-}" ] || PARTS=/etc/apt/sources.list.d
    case "$PARTS" in /*) ;; *) PARTS="${ETC:-/etc/apt}/$PARTS" ;; esac
    if [ -f "$PARTS/debian.sources" ]; then
      awk 'BEGIN{RS="";ORS="\n\n"} NR==1{print; exit}' "$PARTS/debian.sources" \
        | sed -e 's/^Types:.*/Types: deb-src/' -e "s/^Suites:.*/Suites: $suite/" \
        > "$work/parts/src.sources"
    else
      # One-line sources (Debian installed from its installer, Raspberry Pi OS): the first
      # Debian "deb" line's mirror.
      local list="${ETC:-/etc/apt}/sources.list" uri
      uri=$(awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z+]+:\/\//) { print $i; exit } }' \
        "$list" 2>/dev/null | grep -m1 . || true)
      [ -n "$uri" ] || die "no $PARTS/debian.sources or deb line in $list to derive a deb-src entry from"
      printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: main\n' "$uri" "$suite" > "$work/parts/src.sources"
    fi
    local aptopts=(-o "Dir::Etc::sourcelist=/dev/null" -o "Dir::Etc::sourceparts=$work/parts"
                   -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache" -o APT::Sandbox::User=root -qq)
    apt-get "${aptopts[@]}" update >/dev/null || die "apt-get update for the $package sources failed"
    if ! (cd "$kept.part" && apt-get "${aptopts[@]}" source --download-only "$package=$version" >/dev/null 2>&1); then
      # What came down may still be enough: the .dsc and a matching .orig (checked below).
      local dsc
      dsc=$(ls "$kept.part"/*.dsc 2>/dev/null | head -n 1)
      [ -n "$dsc" ] && verified_orig "$dsc" >/dev/null \
        || die "apt-get source $package=$version failed, and no .dsc with a matching .orig came down"
      echo "setup: the mirror has no Debian tarball for $package $version; using the checked .orig alone" >&2
    fi
    rm -rf "$work"
    mv "$kept.part" "$kept"
  fi
  local dsc
  dsc=$(ls "$kept"/*.dsc | head -n 1)
  echo "setup: unpacking $package $version into $dest" >&2
  rm -rf "$dest.part" "$dest.full"
  if all_files_of "$dsc"; then
    dpkg-source --no-check -x "$dsc" "$dest.part" >/dev/null || die "dpkg-source could not unpack $dsc"
  else
    [ -z "$patches" ] || die "$package needs Debian's tarball for the project's patches, and the mirror has none"
    local orig
    orig=$(verified_orig "$dsc") || die "the .orig tarball of $package $version does not match its .dsc"
    mkdir -p "$dest.part"
    tar -xf "$orig" -C "$dest.part" --strip-components=1 ${keep:+--wildcards "*/$keep/*"} \
      || die "could not unpack $orig"
  fi
  if [ -n "$keep" ]; then
    [ -d "$dest.part/$keep" ] || die "$package $version has no $keep"
    mv "$dest.part" "$dest.full"
    mkdir -p "$dest.part/$(dirname "$keep")"
    mv "$dest.full/$keep" "$dest.part/$keep"
    rm -rf "$dest.full"
  fi
  if [ -n "$patches" ] && [ -f "$patches/series" ]; then
    local name
    while read -r name; do
      [ -n "$name" ] || continue
      cp "$patches/$name" "$dest.part/debian/patches/$name"
      echo "$name" >> "$dest.part/debian/patches/series"
    done < "$patches/series"
    (cd "$dest.part" && dpkg-source --before-build . >/dev/null) || die "the project's patches to $package do not apply"
  fi
  rm -rf "$dest"
  mv "$dest.part" "$dest"
  echo "$stamp" > "$dest/.complete"
}

# dsc_files DSC: the .dsc's Checksums-Sha256 lines (checksum, size, name).
dsc_files() { sed -n '/^Checksums-Sha256:/,/^[^ ]/{/^ /p}' "$1"; }

# all_files_of DSC: true if every file the .dsc lists lies beside it.
all_files_of() {
  local name
  for name in $(dsc_files "$1" | awk '{ print $3 }'); do
    [ -f "$(dirname "$1")/$name" ] || return 1
  done
}

# verified_orig DSC: prints the .orig tarball beside the .dsc if its SHA-256 is the .dsc's.
verified_orig() {
  local line name sum
  line=$(dsc_files "$1" | grep -m1 '\.orig\.tar\.' || true)
  [ -n "$line" ] || return 1
  sum=$(awk '{ print $1 }' <<<"$line") name=$(awk '{ print $3 }' <<<"$line")
  [ -f "$(dirname "$1")/$name" ] || return 1
  [ "$(sha256sum "$(dirname "$1")/$name" | cut -d' ' -f1)" = "$sum" ] || return 1
  echo "$(dirname "$1")/$name"
}

fetch_source juce "$JUCE_VERSION" trixie "$JUCE_DIR" "$ROOT/patches/juce"
[ -f "$JUCE_DIR/CMakeLists.txt" ] || die "unpacked JUCE has no CMakeLists.txt"
fetch_source highway "$HIGHWAY_VERSION" bookworm "$HIGHWAY_DIR"
[ -f "$HIGHWAY_DIR/CMakeLists.txt" ] || die "unpacked Highway has no CMakeLists.txt"
fetch_source dpf-plugins "$DPF_PLUGINS_VERSION" bookworm "$CLAP_DIR" "" "$CLAP_HEADERS"
[ -f "$CLAP_DIR/$CLAP_HEADERS/entry.h" ] || die "the CLAP headers have no entry.h"

# --arch arm64 (on a machine of another architecture): what the aarch64 cross build needs
# (cmake/toolchains/aarch64-linux-gnu.cmake, scripts/package.sh --arch arm64 and
# tests/release/arm64_test.sh): the cross compiler, qemu-user, JUCE's libraries as :arm64
# packages through multiarch, and Debian's lv2ls and lv2info for arm64, unpacked into the
# cache (lilv-utils cannot be installed for two architectures at once). Prints the folder
# that holds those tools under usr/bin on its last line. On an arm64 machine nothing is
# foreign: the packages above build natively, and the tools are the system's.
ARM64_PACKAGES=(
  libasound2-dev libfreetype-dev libfontconfig1-dev libexpat1-dev
  libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev libxcomposite-dev
  libpng-dev libjpeg-dev zlib1g-dev libjack-jackd2-dev liblilv-0-0
)
setup_arm64() {
  if [ "$(dpkg --print-architecture)" = arm64 ]; then echo /; return 0; fi
  local wanted=(g++-aarch64-linux-gnu qemu-user python3-minimal "${ARM64_PACKAGES[@]/%/:arm64}") missing=() p
  for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}" >&2
    dpkg --print-foreign-architectures | grep -qx arm64 || ${SUDO:-} dpkg --add-architecture arm64
    ${SUDO:-} apt-get update -qq >/dev/null || die "apt-get update failed"
    # :arm64 libraries move in step with their amd64 twins, so this may upgrade those too.
    DEBIAN_FRONTEND=noninteractive ${SUDO:-} apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null \
      || die "could not install: ${missing[*]}"
  fi
  local tools="$CACHE_ROOT/lilv-utils-arm64" version
  version="$(dpkg-query -W -f='${Version}' liblilv-0-0:arm64)"
  if [ ! -f "$tools/.complete" ] || [ "$(cat "$tools/.complete")" != "$version" ]; then
    echo "setup: unpacking lilv-utils $version for arm64 into $tools" >&2
    rm -rf "$tools" "$tools.part" && mkdir -p "$tools.part"
    (cd "$tools.part" && apt-get -qq -o APT::Sandbox::User=root download "lilv-utils:arm64=$version" >/dev/null) \
      || die "could not download lilv-utils:arm64 $version"
    dpkg-deb -x "$tools.part"/lilv-utils_*_arm64.deb "$tools.part" && rm "$tools.part"/*.deb
    mv "$tools.part" "$tools"
    echo "$version" > "$tools/.complete"
  fi
  echo "$tools"
}

case "${1:-}" in
  --print-juce-dir) echo "$JUCE_DIR" ;;
  --print-highway-dir) echo "$HIGHWAY_DIR" ;;
  --print-clap-dir) echo "$CLAP_DIR/$(dirname "$CLAP_HEADERS")" ;;
  --arch)
    case "${2:-}" in
      arm64) setup_arm64 ;;
      *) die "--arch knows arm64 only, not '${2:-}'" ;;
    esac ;;
esac
