#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only when one is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libcurl4-openssl-dev zlib1g-dev nlohmann-json3-dev libcli11-dev
  libgtest-dev libgmock-dev libbenchmark-dev tmux
  libssl-dev openssl ca-certificates libsqlite3-dev
  # Man pages, the Debian package and the checks of both (lintian), and of the completions.
  dpkg-dev file man-db lintian zsh fish
  # The end-to-end test that renders the HTML report in a headless browser.
  chromium
)
if [[ "${1:-}" == "--dev" ]]; then
  # Fuzzing and benchmarks: clang's libFuzzer, curl for the comparison run, GNU time for peak RSS.
  packages+=(clang libclang-rt-14-dev curl time python3)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing missing packages: ${missing[*]}" >&2
sudo_cmd=()
[[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
