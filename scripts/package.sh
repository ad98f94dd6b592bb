#!/usr/bin/env bash
# Sets up what is missing, builds, and makes the release ZIP of the plugin's
# folder (build/Vantrel-<version>-far170-x86.zip).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
cd build
cpack
