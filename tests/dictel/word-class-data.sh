#!/usr/bin/env bash
# word-class-data.sh <source folder>: the committed English word classes and their WordNet notice are,
# byte for byte, what dictel/tools/word-classes/generate.py writes from the installed wordnet-base.
set -euo pipefail
source="$1"
generator="$source/dictel/tools/word-classes/generate.py"
committed="$source/dictel/src/itn/en"
fresh="$(mktemp -d)"
trap 'rm -rf "$fresh"' EXIT

/usr/bin/python3 "$generator" >"$fresh/WordClassData.inc"
/usr/bin/python3 "$generator" --notice >"$fresh/WordNet-NOTICE.txt"
status=0
for file in WordClassData.inc WordNet-NOTICE.txt; do
    if ! cmp "$fresh/$file" "$committed/$file"; then
        echo "$committed/$file is not what $generator writes: run it again and commit its output" >&2
        status=1
    fi
done
exit "$status"
