#!/usr/bin/env bash
# check_exports.sh [NM] BINARY=SYMBOL,SYMBOL... ...
# Each plug-in binary's dynamic symbol table defines exactly its format's entry points
# (nm -D --defined-only): any other defined symbol, or a missing entry point, fails. One
# argument per binary; a binary that was not built is skipped with a line saying so. NM is the
# nm to use (a cross build's), nm if the first argument names no program.
set -euo pipefail
nm=nm
if [ $# -gt 0 ] && [[ "$1" != *=* ]]; then nm="$1"; shift; fi

status=0
for row in "$@"; do
    binary="${row%%=*}" expected="$(tr ',' '\n' <<<"${row#*=}" | sort)"
    if [ ! -f "$binary" ]; then echo "$(basename "$binary"): not built, skipped"; continue; fi
    defined="$("$nm" -D --defined-only "$binary" | awk '{ print $NF }' | sort)"
    if [ "$defined" = "$expected" ]; then
        echo "$(basename "$binary"): exports $(echo $defined)"
        continue
    fi
    status=1
    echo "$(basename "$binary"): exports $(wc -l <<<"$defined") symbols, not only its entry points" >&2
    comm -23 <(echo "$defined") <(echo "$expected") | sed 's/^/  exported: /' | head -n 40 >&2
    comm -13 <(echo "$defined") <(echo "$expected") | sed 's/^/  missing: /' >&2
done
exit $status
