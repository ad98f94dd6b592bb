#!/usr/bin/env bash
# Sets up what is missing, builds, and makes the release ZIP of the plugin's
# folder (build/Vantrel-<version>-far170-x86.zip), then checks what is in it:
# the plugin's files, and the language, help and read-me files with CR LF
# line ends, byte for byte as in the source tree.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
cd build
cpack

name=$(sed -n 's/^set(CPACK_PACKAGE_FILE_NAME "\(.*\)")$/\1/p' CPackConfig.cmake)
zip="$PWD/$name.zip"
[ -n "$name" ] && [ -f "$zip" ] || { echo "package.sh: no package $zip" >&2; exit 1; }

bad=0
listed=$(unzip -Z1 "$zip" | grep -v '/$' | sort)
expected=$(printf '%s\n' Vantrel/Vantrel.dll Vantrel/ReadMe.txt Vantrel/VantrelEng.lng \
  Vantrel/VantrelRus.lng Vantrel/VantrelEng.hlf Vantrel/VantrelRus.hlf | sort)
if [ "$listed" != "$expected" ]; then
  echo "package.sh: the package holds" $listed "instead of" $expected >&2
  bad=1
fi
# Every LF preceded by CR, no CR alone, the last line ended too; and the
# same bytes as the file in the source tree.
source_of() {
  case "$1" in
    Vantrel/ReadMe.txt) echo ../docs/ReadMe.txt ;;
    *) echo "../plugin/lang/${1#Vantrel/}" ;;
  esac
}
for f in $(echo "$listed" | grep -Ei '\.(lng|hlf|txt)$'); do
  if ! unzip -p "$zip" "$f" | perl -0777 -ne 'exit(/\r(?!\n)|(?<!\r)\n/ || !/\r\n\z/ ? 1 : 0)'; then
    echo "package.sh: $f in the package does not have CR LF line ends" >&2
    bad=1
  fi
  if ! unzip -p "$zip" "$f" | cmp -s - "$(source_of "$f")"; then
    echo "package.sh: $f in the package differs from $(source_of "$f")" >&2
    bad=1
  fi
done
[ "$bad" = 0 ] || exit 1
echo "Checked $zip: plugin files and CR LF line ends"
