#!/usr/bin/env bash
# Sets up what is missing, builds, and runs the whole test suite under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
. scripts/wine-session.sh
start_wine_session
cd build
ctest --output-on-failure "$@"
