#!/usr/bin/env bash
# Builds everything and runs every test. Needs nothing installed beforehand (root or sudo
# for the packages); a second run reuses the JUCE cache, ccache and the build folders.
#
# Four builds: the release build with every test, then the Debian package and the portable
# archive built, installed and checked (tests/release/package_test.sh); the same release
# cross-built for arm64 and checked under qemu-user (tests/release/arm64_test.sh); a Debug
# build with JUCE's assertions on, AddressSanitizer and UndefinedBehaviorSanitizer, for the
# class tests and the fuzz targets (libFuzzer, a minute or less each: saved states and host
# calls, audio files, the LV2 and the CLAP plug-in); and a ThreadSanitizer
# build for the thread test.
#
# The log ends with one line a stage: its wall time and the user+system CPU time of everything
# it ran (what the machine's other work does not change).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TORVAFUZZ_BUILD_DIR:-$root/build}"
jobs="$(nproc)"

timings=()
began="$(date +%s.%N)"
times_file="$(mktemp)"
cpu_now() { # CPU: user+system seconds of the finished children so far, from bash's own times
    times > "$times_file"
    CPU="$(tail -n 1 "$times_file" | awk '{ split ($1, u, /[ms]/); split ($2, s, /[ms]/); printf "%.1f", u[1] * 60 + u[2] + s[1] * 60 + s[2] }')"
}
stage() { # name, command...
    local name="$1" start cpu
    shift
    start="$(date +%s.%N)"
    cpu_now
    cpu="$CPU"
    echo "test: stage '$name'"
    "$@"
    cpu_now
    timings+=("$(awk -v n="$name" -v s="$start" -v e="$(date +%s.%N)" -v c0="$cpu" -v c1="$CPU" \
        'BEGIN { printf "%-30s %6.0f s wall %7.0f s cpu", n, e - s, c1 - c0 }')")
}
report() {
    echo "test: time per stage (wall, user+system CPU)"
    printf '  %s\n' "${timings[@]}"
    cpu_now
    awk -v s="$began" -v e="$(date +%s.%N)" -v c="$CPU" 'BEGIN { printf "  %-30s %6.0f s wall %7.0f s cpu\n", "all", e - s, c }'
}
trap 'report; rm -f "$times_file"' EXIT

release_tests() { (cd "$build" && ctest --output-on-failure --timeout 900 --parallel "$jobs"); }
stage "set-up and release build" bash "$root/scripts/build.sh"
stage "release tests (with Ardour)" release_tests

# The release as users get it: the package and the archive, installed and used, then purged.
dist="${TORVAFUZZ_DIST:-$root/dist}"
version="$(cat "$build/torvafuzz-version.txt")"
package_and_test() {
    TORVAFUZZ_DIST="$dist" bash "$root/scripts/package.sh"
    bash "$root/tests/release/package_test.sh" "$dist/torvafuzz_${version}_$(dpkg --print-architecture).deb" \
        "$dist/TorvaFuzz-$version-linux-$(uname -m).tar.gz" "$build"
}
stage "package and its test" package_and_test
# The same release cross-built for arm64 (build-arm64) and checked under qemu-user against it.
stage "arm64 cross build and checks" env TORVAFUZZ_DIST="$dist" bash "$root/tests/release/arm64_test.sh" "$build"

juce_dir="$(bash "$root/scripts/setup.sh" --print-juce-dir | tail -n 1)"
highway_dir="$(bash "$root/scripts/setup.sh" --print-highway-dir | tail -n 1)"
clap_dir="$(bash "$root/scripts/setup.sh" --print-clap-dir | tail -n 1)"
checked() { # folder, sanitizers, targets...
    local dir="$1" sanitizers="$2"
    shift 2
    cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DTORVAFUZZ_JUCE_DIR="$juce_dir" -DTORVAFUZZ_HIGHWAY_DIR="$highway_dir" \
        -DTORVAFUZZ_CLAP_DIR="$clap_dir" -DTORVAFUZZ_SANITIZE="$sanitizers" >/dev/null
    cmake --build "$dir" --parallel "$jobs" --target "$@"
    (cd "$dir" && ctest --output-on-failure --timeout 600 --parallel "$jobs")
}

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
stage "sanitizer build and tests" checked "$build-asan" "address,undefined" torvafuzz_tests torvafuzz_thread_tests torvafuzz_engine_tests torvafuzz_fuzz torvafuzz_fuzz_replay \
    torvafuzz_audio_fuzz torvafuzz_audio_fuzz_replay TorvaFuzz_LV2 torvafuzz_lv2_fuzz torvafuzz_lv2_fuzz_replay torvafuzz_rig_tests \
    TorvaFuzz_CLAP torvafuzz_clap_fuzz torvafuzz_clap_fuzz_replay
stage "thread-sanitizer build" checked "$build-tsan" "thread" torvafuzz_thread_tests torvafuzz_engine_tests torvafuzz_rig_tests
