#!/usr/bin/env bash
# Sets up what is missing, builds into build/, and prints what a filter run
# costs next to the floor for the same work (tools/bench). Figures only: it
# checks nothing. Arguments go to the benchmark (--reps N, --only NAME,...).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
export WINEDEBUG=-all
# The Russian locale (OEM 866, ANSI 1251): the UTF-8 case's text is Cyrillic.
# The cases in the editor's own bytes convert nothing, so it leaves them alone.
export LC_ALL=ru_RU.UTF-8
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target vantrel-bench
. scripts/wine-session.sh
# Module, floor and server on one vCPU, so the figures hold still.
start_wine_session "$(first_cpu)"
cd build/bin
wine_on_cpu wine vantrel-bench.exe "$@"
