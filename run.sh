#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it on its default log
# (~/.local/share/kfz-nutzung/fahrten.sqlite). Arguments are passed on, e.g. --database FILE.
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target kfz-nutzung
exec build/kfz-nutzung "$@"
