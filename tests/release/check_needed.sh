#!/usr/bin/env bash
# check_needed.sh README BINARY...
# Every NEEDED entry of every binary must be on the README's allow-list (the lines between
# the allowed-libraries markers); libhwy never is. Prints each binary's list.
set -euo pipefail
readme="$1"; shift
allowed=$(sed -n '/<!-- allowed-libraries -->/,/<!-- \/allowed-libraries -->/p' "$readme" \
    | grep -o '\b\(lib\|ld-linux\)[A-Za-z0-9_+.-]*\.so[0-9.]*' | sort -u)
[ -n "$allowed" ] || { echo "no allow-list between the allowed-libraries markers in $readme" >&2; exit 1; }

status=0
for binary in "$@"; do
    [ -f "$binary" ] || { echo "missing: $binary" >&2; status=1; continue; }
    needed=$(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
    echo "$(basename "$binary"): $(echo $needed)"
    for lib in $needed; do
        case "$lib" in libhwy*) echo "  needs Highway's shared library: $lib" >&2; status=1; continue ;; esac
        grep -qxF "$lib" <<<"$allowed" || { echo "  not on the allow-list: $lib" >&2; status=1; }
    done
done
exit $status
