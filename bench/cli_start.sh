#!/usr/bin/env bash
# Start-up cost of the command line against `git --version`, measured in one run that
# interleaves them: each round times 10 runs of `git --version`, then 10 each of `--version`,
# `providers --json` and `context --json`; the figures are the medians over the rounds of the
# time of one run.
#
#   bench/cli_start.sh [build folder] [rounds]     (default: build, 15 rounds; at least 7)
#
# Goals: `--version` takes at most 3x the time of `git --version`, and `providers --json`,
# which builds no engine either, at most 10x. `context --json` is printed for comparison.
# Exits 1 when a goal is missed. The program runs with a home folder of its own and offline
# pricing.
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
rounds=${2:-15}
(( rounds >= 7 )) || rounds=7
program="$build/src/dovozad-udiza"
[[ -x "$program" ]] || { echo "missing $program: build the default preset first" >&2; exit 2; }
command -v git >/dev/null || { echo "git is needed for the comparison" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/workspace"
export HOME="$work/home" VAVEVIV_OFFLINE_PRICING=1 NO_COLOR=1
unset OPENAI_API_KEY ANTHROPIC_API_KEY GEMINI_API_KEY
cd "$work/workspace"

runs=10
# Microseconds of one run of the command, the mean of `runs` runs; output and status ignored.
time_runs() {
  local t0=${EPOCHREALTIME/[.,]/}
  for ((i = 0; i < runs; i++)); do "$@" >/dev/null 2>&1 || true; done
  local t1=${EPOCHREALTIME/[.,]/}
  echo $(( (t1 - t0) / runs ))
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

: >"$work/git" ; : >"$work/version" ; : >"$work/providers" ; : >"$work/context"
for ((r = 0; r < rounds; r++)); do
  time_runs git --version >>"$work/git"
  time_runs "$program" --version >>"$work/version"
  time_runs "$program" providers --json >>"$work/providers"
  time_runs "$program" context --json >>"$work/context"
done
git_us=$(median <"$work/git")
version_us=$(median <"$work/version")
providers_us=$(median <"$work/providers")
context_us=$(median <"$work/context")
(( git_us > 0 )) || git_us=1

ms() { awk -v a="$1" 'BEGIN { printf "%.2f", a / 1000 }'; }
ratio() { awk -v a="$1" -v b="$git_us" 'BEGIN { printf "%.2f", a / b }'; }
printf '%-20s median %6s ms a run over %d rounds of %d runs\n' "git --version" "$(ms "$git_us")" "$rounds" "$runs"
printf '%-20s median %6s ms  (%sx git)\n' "--version" "$(ms "$version_us")" "$(ratio "$version_us")"
printf '%-20s median %6s ms  (%sx git)\n' "providers --json" "$(ms "$providers_us")" "$(ratio "$providers_us")"
printf '%-20s median %6s ms  (%sx git)\n' "context --json" "$(ms "$context_us")" "$(ratio "$context_us")"

status=0
if (( version_us > 3 * git_us )); then
  echo "goal missed: --version takes more than 3x git --version" >&2
  status=1
fi
if (( providers_us > 10 * git_us )); then
  echo "goal missed: providers --json takes more than 10x git --version" >&2
  status=1
fi
exit $status
