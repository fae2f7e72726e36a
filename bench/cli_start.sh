#!/usr/bin/env bash
# Start-up cost of the command line against `git --version`, in the same run: 50 runs each
# of `--version`, `providers --json` and `context --json`, timed as a whole.
#
#   bench/cli_start.sh [build folder]     (default: build)
#
# Goal: `--version` and `providers --json`, which build no engine, each take at most 10x
# the time of `git --version`. `context --json` is printed for comparison. Exits 1 when a
# goal is missed. The program runs with a home folder of its own and offline pricing.
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
program="$build/src/dovozad-udiza"
[[ -x "$program" ]] || { echo "missing $program: build the default preset first" >&2; exit 2; }
command -v git >/dev/null || { echo "git is needed for the comparison" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/workspace"
export HOME="$work/home" VAVEVIV_OFFLINE_PRICING=1 NO_COLOR=1
unset OPENAI_API_KEY ANTHROPIC_API_KEY GEMINI_API_KEY
cd "$work/workspace"

runs=50
now_ns() { date +%s%N; }
# Total milliseconds of `runs` runs of the command; its output and status are ignored.
time_runs() {
  local t
  t=$(now_ns)
  for ((i = 0; i < runs; i++)); do "$@" >/dev/null 2>&1 || true; done
  echo $(( ($(now_ns) - t) / 1000000 ))
}

git_ms=$(time_runs git --version)
version_ms=$(time_runs "$program" --version)
providers_ms=$(time_runs "$program" providers --json)
context_ms=$(time_runs "$program" context --json)
(( git_ms > 0 )) || git_ms=1

ratio() { awk -v a="$1" -v b="$git_ms" 'BEGIN { printf "%.1f", a / b }'; }
printf '%-20s %6s ms for %d runs\n' "git --version" "$git_ms" "$runs"
printf '%-20s %6s ms  (%sx git)\n' "--version" "$version_ms" "$(ratio "$version_ms")"
printf '%-20s %6s ms  (%sx git)\n' "providers --json" "$providers_ms" "$(ratio "$providers_ms")"
printf '%-20s %6s ms  (%sx git)\n' "context --json" "$context_ms" "$(ratio "$context_ms")"

status=0
for pair in "--version:$version_ms" "providers --json:$providers_ms"; do
  name=${pair%:*} ms=${pair##*:}
  if (( ms > 10 * git_ms )); then
    echo "goal missed: $name takes more than 10x git --version" >&2
    status=1
  fi
done
exit $status
