#!/usr/bin/env bash
# The on-device model helper's overhead: 50 `choose` calls through the agent's model client on
# the real node-llama-cpp helper, each call's round trip against the generation time the helper
# reports for the same call (same run).
#
#   bench/ondevice_helper.sh [build folder] [model.gguf]
#
# Goal (on the generated test model, one thread): transport and process overhead under 10 % of
# the round trip plus 2 ms; exits 1 when missed. With a user's GGUF (the second argument, else
# VAVEVIV_ONDEVICE_GGUF) it also prints tokens per second and one decision's wall time, which
# have no goal. Needs the helper's packages (scripts/install-deps.sh installs them).
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
driver="$build/bench/ondevice_helper"
helper="$build/native/ondevice-helper"
[[ -x "$driver" ]] || { echo "missing $driver: build the default preset first" >&2; exit 2; }
[[ -e "$helper/node_modules/node-llama-cpp/package.json" ]] ||
  { echo "the helper's packages are missing: run scripts/install-deps.sh" >&2; exit 2; }

model="${2:-${VAVEVIV_ONDEVICE_GGUF:-}}"
if [[ -z "$model" ]]; then
  model="$build/test-fixtures/tiny-llama.gguf"
  [[ -e "$model" ]] || "$build/tests/app/OnDeviceTinyModel" "$model"
  # The generated model answers in a few tokens; one thread keeps its timing steady.
  export VAVEVIV_ONDEVICE_THREADS="${VAVEVIV_ONDEVICE_THREADS:-1}"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work"
"$driver" "$helper" "$model" 50
