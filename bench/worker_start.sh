#!/usr/bin/env bash
# Start-up cost of the JSON-lines worker against `git --version`: 30 runs each, timed from
# the start of the program to the `hello` reply, in an empty workspace.
#
#   bench/worker_start.sh [build folder]     (default: build)
#
# Goal: the median worker start stays within 20x the median of `git --version`. Nothing
# before the ready line waits for a workspace capture or the network. Exits 1 when the goal
# is missed. The worker runs with a home folder of its own, offline pricing and a test key.
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
program="$build/src/dovozad-udiza"
[[ -x "$program" ]] || { echo "missing $program: build the default preset first" >&2; exit 2; }
command -v git >/dev/null || { echo "git is needed for the comparison" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/workspace"
export HOME="$work/home" VAVEVIV_OFFLINE_PRICING=1 NO_COLOR=1 OPENAI_API_KEY=sk-test
unset ANTHROPIC_API_KEY GEMINI_API_KEY
cd "$work/workspace"

runs=30
hello='{"v":1,"kind":"request","id":"h","workspace":"","session":"","method":"hello","params":{}}'
now_ns() { date +%s%N; }

# Milliseconds of one run of `git --version`.
git_once() {
  local t
  t=$(now_ns)
  git --version >/dev/null
  echo $(( ($(now_ns) - t) / 1000000 ))
}

# Milliseconds from the start of the worker to its hello reply (the second line); the
# worker's input is kept open until then, so the time is not the time to its end.
worker_once() {
  local t line count=0
  t=$(now_ns)
  coproc WORKER { "$program" --stdio --cwd "$work/workspace" 2>/dev/null; }
  printf '%s\n' "$hello" >&"${WORKER[1]}"
  while IFS= read -r line <&"${WORKER[0]}"; do
    count=$((count + 1))
    (( count == 2 )) && break
  done
  local ms=$(( ($(now_ns) - t) / 1000000 ))
  exec {WORKER[1]}>&-
  wait "$WORKER_PID" 2>/dev/null || true
  echo "$ms"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

git_ms=$(for ((i = 0; i < runs; i++)); do git_once; done | median)
worker_ms=$(for ((i = 0; i < runs; i++)); do worker_once; done | median)
(( git_ms > 0 )) || git_ms=1

printf '%-22s median %5s ms over %d runs\n' "git --version" "$git_ms" "$runs"
printf '%-22s median %5s ms  (%sx git)\n' "worker start to hello" "$worker_ms" \
  "$(awk -v a="$worker_ms" -v b="$git_ms" 'BEGIN { printf "%.1f", a / b }')"

if (( worker_ms > 20 * git_ms )); then
  echo "goal missed: the worker takes more than 20x git --version to answer hello" >&2
  exit 1
fi
