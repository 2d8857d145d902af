#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite (offscreen, with a
# throwaway PostgreSQL server that the tests start themselves).
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build
ctest --test-dir build --output-on-failure -j "$(nproc)"
