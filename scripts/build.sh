#!/usr/bin/env bash
# Builds build/kestrovane with its man pages and shell completions, installing
# the Debian packages it needs when missing; `cmake --install build` then
# installs them. Extra arguments are passed to CMake's configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTROVANE_TESTS=OFF "$@" >/dev/null
cmake --build build
