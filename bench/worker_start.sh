#!/usr/bin/env bash
# Start-up cost of the JSON-lines worker against `git --version`, measured in one run that
# interleaves them: each round times one `git --version`, one worker from its start to the
# `hello` reply in an empty workspace with the home folder the earlier rounds left, and one
# with a home folder just made empty (as on a first start, when the state folders are made);
# the figures are the medians over the rounds.
#
#   bench/worker_start.sh [build folder] [rounds]     (default: build, 31 rounds; at least 7)
#
# Goal: the median worker start stays within 3x the median of `git --version`, with either
# home folder. Nothing
# before the ready line waits for a workspace capture or the network. Exits 1 when the goal
# is missed. The worker runs with a home folder of its own, offline pricing and a test key.
# Times are read from bash's clock, without starting a process to read them.
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
rounds=${2:-31}
(( rounds >= 7 )) || rounds=7
program="$build/src/dovozad-udiza"
[[ -x "$program" ]] || { echo "missing $program: build the default preset first" >&2; exit 2; }
command -v git >/dev/null || { echo "git is needed for the comparison" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/workspace"
export HOME="$work/home" VAVEVIV_OFFLINE_PRICING=1 NO_COLOR=1 OPENAI_API_KEY=sk-test
unset ANTHROPIC_API_KEY GEMINI_API_KEY
cd "$work/workspace"

hello='{"v":1,"kind":"request","id":"h","workspace":"","session":"","method":"hello","params":{}}'

# Microseconds of one run of `git --version`.
git_once() {
  local t0=${EPOCHREALTIME/[.,]/}
  git --version >/dev/null
  local t1=${EPOCHREALTIME/[.,]/}
  echo $((t1 - t0))
}

# Microseconds from the start of the worker to its hello reply (the second line); the
# worker's input is kept open until then, so the time is not the time to its end.
worker_once() {
  local line count=0
  [[ "${1:-}" == fresh ]] && { rm -rf "$HOME"; mkdir -p "$HOME"; }
  local t0=${EPOCHREALTIME/[.,]/}
  coproc WORKER { "$program" --stdio --cwd "$work/workspace" 2>/dev/null; }
  printf '%s\n' "$hello" >&"${WORKER[1]}"
  while IFS= read -r line <&"${WORKER[0]}"; do
    count=$((count + 1))
    (( count == 2 )) && break
  done
  local t1=${EPOCHREALTIME/[.,]/}
  exec {WORKER[1]}>&-
  wait "$WORKER_PID" 2>/dev/null || true
  echo $((t1 - t0))
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

: >"$work/git" ; : >"$work/worker" ; : >"$work/fresh"
for ((r = 0; r < rounds; r++)); do
  git_once >>"$work/git"
  worker_once >>"$work/worker"
  worker_once fresh >>"$work/fresh"
done
git_us=$(median <"$work/git")
worker_us=$(median <"$work/worker")
fresh_us=$(median <"$work/fresh")
(( git_us > 0 )) || git_us=1

ms() { awk -v a="$1" 'BEGIN { printf "%.2f", a / 1000 }'; }
printf '%-22s median %6s ms over %d rounds\n' "git --version" "$(ms "$git_us")" "$rounds"
printf '%-22s median %6s ms  (%sx git)\n' "worker start to hello" "$(ms "$worker_us")" \
  "$(awk -v a="$worker_us" -v b="$git_us" 'BEGIN { printf "%.2f", a / b }')"

printf '%-22s median %6s ms  (%sx git)\n' "same, fresh home" "$(ms "$fresh_us")" \
  "$(awk -v a="$fresh_us" -v b="$git_us" 'BEGIN { printf "%.2f", a / b }')"

if (( worker_us > 3 * git_us || fresh_us > 3 * git_us )); then
  echo "goal missed: the worker takes more than 3x git --version to answer hello" >&2
  exit 1
fi
