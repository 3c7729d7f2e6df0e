#!/usr/bin/env bash
# word-class-data.sh <source folder>: the committed English word classes and their WordNet notice are,
# byte for byte, what dictel/tools/word-classes/generate.py and wordnet_notice.py write from the
# installed wordnet-base.
set -euo pipefail
source="$1"
tools="$source/dictel/tools/word-classes"
committed="$source/dictel/src/itn/en"
fresh="$(mktemp -d)"
trap 'rm -rf "$fresh"' EXIT

status=0
check() { # <generator> <file>
    /usr/bin/python3 "$tools/$1" >"$fresh/$2"
    if ! cmp "$fresh/$2" "$committed/$2"; then
        echo "$committed/$2 is not what $tools/$1 writes: run it again and commit its output" >&2
        status=1
    fi
}
check generate.py WordClassData.inc
check wordnet_notice.py WordNet-NOTICE.txt
exit "$status"
