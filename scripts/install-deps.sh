#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Safe to run again:
# apt-get runs only when something is missing.
set -euo pipefail

packages=(
  # toolchain
  g++ cmake ninja-build ccache make git pkg-config lld
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # the reference of the patch-application benchmark
  patch
  # the reference of the snapshot-object benchmark
  openssl
  # the reference of the workspace search benchmark
  ripgrep
  # engine libraries
  libfmt-dev nlohmann-json3-dev libcurl4-openssl-dev libpcre2-dev libssl-dev zlib1g-dev
  libasio-dev libcpp-httplib-dev libicu-dev
  # the shell sandbox
  bubblewrap
  # the port-occupant lookup of the project runner
  lsof
  # the static preview benchmark and its reference server
  wrk python3
  # the documentation skill's scripts, their node tests and the CI gate's checker
  nodejs
  # the desktop application (widgets, D-Bus, QtTest, SVG icons), its capture runs under a
  # virtual display, and the program checks
  qt6-base-dev qt6-svg-dev xvfb xauth jq curl
  # the application's start benchmark (finding its window and typing into it) and the menu
  # shortcut check
  xdotool x11-utils
  # the check that a sandboxed command reaches no desktop session bus
  dbus-daemon dbus-bin
  # a window manager on the virtual display, for the check that relaunches keep the window's place
  openbox
  # the in-app web preview of a running project
  qt6-webengine-dev
  # the inspector's PDF view
  qt6-pdf-dev
  # the pinned font of the transcript layout tests and benchmarks
  fonts-dejavu-core
)

# The on-device model helper's npm package (node-llama-cpp with its prebuilt CPU binary), from
# its committed lock. No install script runs; nothing is built. Needs Node.js 20 or newer.
# The helper is optional: when it cannot be installed (offline, a proxy in the way, no npm),
# a warning says what is missing and everything else is still built and tested.
ondevice_helper_missing() {
  echo "Warning: the on-device model helper is not installed ($1); everything else is built," >&2
  echo "  and the application says on-device models are unavailable. Install it later with:" >&2
  echo "  (cd native/ondevice-helper && npm ci --ignore-scripts --no-audit --no-fund)" >&2
  return 0
}

install_ondevice_helper() {
  local helper
  helper="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/native/ondevice-helper"
  [[ -d "$helper/node_modules/node-llama-cpp" ]] && return 0
  local major
  major=$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0)
  if ((major < 20)); then
    ondevice_helper_missing "it needs Node.js 20 or newer; found: $(node --version 2>/dev/null || echo none)"
    return 0
  fi
  if ! command -v npm >/dev/null; then
    ondevice_helper_missing "it needs npm, with Node.js $(node --version)"
    return 0
  fi
  echo "Installing the on-device model helper's packages (npm ci)"
  if ! (cd "$helper" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error); then
    ondevice_helper_missing "npm ci failed: the npm registry may be unreachable"
  fi
}

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  if [[ "$status" != "install ok installed" ]]; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  install_ondevice_helper
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
install_ondevice_helper
