#!/usr/bin/env bash
# Installs what TorvaFuzz needs to build and test, and brings JUCE 8.0.6 (Debian's
# source package, with Debian's patches applied) into a cache outside the clone.
# Idempotent: a second run finds everything in place and prints nothing.
# Prints the JUCE source folder on its last line when asked with --print-juce-dir.
set -euo pipefail

JUCE_VERSION="8.0.6+ds-2"
CACHE_ROOT="${TORVAFUZZ_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/torvafuzz}"
JUCE_DIR="$CACHE_ROOT/juce-8.0.6"

die() { echo "setup: $*" >&2; exit 1; }

PACKAGES=(
  build-essential cmake pkg-config ccache dpkg-dev
  libasound2-dev libfreetype-dev libfontconfig1-dev
  libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev libxcomposite-dev
  libpng-dev libjpeg-dev zlib1g-dev
  libgtest-dev
  clang
  libclang-rt-dev
  libhwy-dev
  fonts-liberation2 fonts-dancingscript
  libjack-jackd2-dev
  jackd2
  lilv-utils
  liblilv-dev
  lv2-dev
  libsndfile1-dev
  xvfb
  libxtst-dev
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

if [ ! -f "$JUCE_DIR/.complete" ]; then
  echo "setup: fetching JUCE $JUCE_VERSION into $JUCE_DIR" >&2
  work="$CACHE_ROOT/apt"
  rm -rf "$work" "$JUCE_DIR"
  mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/parts" "$work/src"

  # The machine's own first deb822 stanza, turned into a deb-src entry for Debian stable.
  eval "$(apt-config shell ETC Dir::Etc/d PARTS Dir::Etc::sourceparts/d)"
  [ -n "${PARTS:-}" ] || PARTS=/etc/apt/sources.list.d
  case "$PARTS" in /*) ;; *) PARTS="${ETC:-/etc/apt}/$PARTS" ;; esac
  [ -f "$PARTS/debian.sources" ] || die "no $PARTS/debian.sources to derive a deb-src entry from"
  awk 'BEGIN{RS="";ORS="\n\n"} NR==1{print; exit}' "$PARTS/debian.sources" \
    | sed -e 's/^Types:.*/Types: deb-src/' -e 's/^Suites:.*/Suites: trixie/' \
    > "$work/parts/juce-src.sources"

  aptopts=(-o "Dir::Etc::sourcelist=/dev/null" -o "Dir::Etc::sourceparts=$work/parts"
           -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache" -o APT::Sandbox::User=root -qq)
  apt-get "${aptopts[@]}" update >/dev/null || die "apt-get update for the JUCE sources failed"
  (cd "$work/src" && apt-get "${aptopts[@]}" source --download-only "juce=$JUCE_VERSION" >/dev/null) \
    || die "apt-get source juce=$JUCE_VERSION failed"
  dsc=$(ls "$work"/src/juce_*.dsc 2>/dev/null | head -n 1)
  [ -n "$dsc" ] || die "no juce .dsc downloaded"
  dpkg-source --no-check -x "$dsc" "$JUCE_DIR" >/dev/null || die "dpkg-source could not unpack $dsc"
  [ -f "$JUCE_DIR/CMakeLists.txt" ] || die "unpacked JUCE has no CMakeLists.txt"
  rm -rf "$work"
  touch "$JUCE_DIR/.complete"
fi

if [ "${1:-}" = "--print-juce-dir" ]; then echo "$JUCE_DIR"; fi
