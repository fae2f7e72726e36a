#!/usr/bin/env bash
# Cost of a slash command in a one-shot run against the context report: 30 runs each of
# `run "/stats"` and `context --json` in one workspace, interleaved, timed one by one.
#
#   bench/slash_latency.sh [build folder]     (default: build)
#
# Goal: the median of `run "/stats"` stays within 1.5x the median of `context --json`; both
# build the same engine, and the command adds no model call and no workspace capture. Exits 1
# when the goal is missed. The program runs with a home folder of its own, offline pricing,
# a test key and an endpoint on a closed loopback port, so that a request would fail at once.
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
program="$build/src/dovozad-udiza"
[[ -x "$program" ]] || { echo "missing $program: build the default preset first" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/workspace"
export HOME="$work/home" VAVEVIV_OFFLINE_PRICING=1 NO_COLOR=1 OPENAI_API_KEY=x
export OPENAI_BASE_URL=http://127.0.0.1:9/v1
unset ANTHROPIC_API_KEY GEMINI_API_KEY
cd "$work/workspace"

runs=30
now_ns() { date +%s%N; }

# Microseconds of one run of the command; its output is dropped and a failure ends the bench.
once_us() {
  local t
  t=$(now_ns)
  "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 2; }
  echo $(( ($(now_ns) - t) / 1000 ))
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

stats_file="$work/stats" context_file="$work/context"
for ((i = 0; i < runs; i++)); do
  once_us "$program" --provider openai run "/stats" >>"$stats_file"
  once_us "$program" --provider openai context --json >>"$context_file"
done
stats_us=$(median <"$stats_file")
context_us=$(median <"$context_file")
(( context_us > 0 )) || context_us=1

printf '%-24s median %8s us over %d runs\n' 'context --json' "$context_us" "$runs"
printf '%-24s median %8s us  (%sx context)\n' 'run "/stats"' "$stats_us" \
  "$(awk -v a="$stats_us" -v b="$context_us" 'BEGIN { printf "%.2f", a / b }')"

if (( 2 * stats_us > 3 * context_us )); then
  echo 'goal missed: run "/stats" takes more than 1.5x context --json' >&2
  exit 1
fi
