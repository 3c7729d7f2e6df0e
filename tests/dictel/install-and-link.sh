#!/usr/bin/env bash
# install-and-link.sh <build folder> <C program>: installs dictel into a temporary prefix, builds the
# program with pkg-config as a new user would, runs it, and checks that the library exports nemo_* only
# and that the licence notice of the word lists it is built from comes with it.
set -euo pipefail
build="$1"
program="$2"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" --component dictel >/dev/null
pc="$(dirname "$(find "$prefix" -name dictel.pc | head -n1)")"
export PKG_CONFIG_PATH="$pc"
test "$(pkg-config --modversion dictel)" = "0.3.0"

"${CC:-cc}" -std=c99 -Wall -Wextra -Werror -pedantic -o "$prefix/uses_dictel" "$program" \
    $(pkg-config --cflags --libs dictel)
libdir="$(pkg-config --variable=libdir dictel)"
output="$(LD_LIBRARY_PATH="$libdir" "$prefix/uses_dictel")"
test "$output" = "0.3.0 I have two apples."

exported="$(nm -D --defined-only "$libdir/libdictel.so" | awk '{print $3}')"
if echo "$exported" | grep -v '^nemo_'; then
    echo "libdictel.so exports more than nemo_*" >&2
    exit 1
fi
echo "$exported" | grep -qx nemo_tn_fst
grep -q "WordNet 3.0 Copyright" "$prefix/share/doc/dictel/WordNet-NOTICE.txt"
echo "installed, linked and ran: $output"
