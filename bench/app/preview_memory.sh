#!/usr/bin/env bash
# What the first web preview costs in memory, and what of it stays after the preview closed:
#
#   bench/app/preview_memory.sh [build folder]     (default: build)
#
# One workspace window on a virtual display is driven through the integration probe (so the
# build needs VAVEVIV_TEST_HOOKS=ON): the Run page is shown, then the folder's static site runs
# in the window's own web view, then the preview is closed and the project stopped. At each of
# the three points it prints the program's own resident memory, split into anonymous memory
# (heaps, the web engine's own state) and file pages (mapped libraries, which the kernel may
# drop and read back), and the whole tree's (the engine, the project's server, the web
# engine's helper processes). It reports figures only: no goal, no time limit of its own beyond
# waiting for each point.
#
# Measured on a virtual display with Qt 6.4.2 (December 2026): 63 MB before the first preview,
# 212 MB with it shown, 201 MB after it closed with no web engine process left. The page, its
# profile and its view are deleted with the preview; what stays is the web engine's own part of
# the program, which Qt starts once and ends only with the program: about 32 MB of anonymous
# memory (returning freed heap to the system after the close gave back 4 MB of it) and about
# 106 MB of mapped library pages (libQt6WebEngineCore 57 MB, the software OpenGL it loads, Mesa's
# llvmpipe, 49 MB), clean pages the kernel may drop under pressure.
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
program="$build/native/VavevivCode"
[[ -x "$program" ]] || { echo "missing $program: build the VavevivCode target first" >&2; exit 2; }
grep -q '^VAVEVIV_TEST_HOOKS:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null ||
  { echo "the probe needs a build with VAVEVIV_TEST_HOOKS=ON" >&2; exit 2; }
for tool in Xvfb python3; do
  command -v "$tool" >/dev/null || { echo "$tool is needed: run scripts/install-deps.sh" >&2; exit 2; }
done

# shellcheck source=bench/virtual_display.sh
source "$(dirname "${BASH_SOURCE[0]}")/../virtual_display.sh"
export OPENAI_BASE_URL=http://127.0.0.1:9/v1

start_virtual_display

printf '<!doctype html><html><head><title>Preview</title></head><body><h1>Hello</h1></body></html>\n' \
  >"$work/workspace/index.html"
# Each "project" step is one more capture of the Run page: the repeats hold a point long enough
# for the figures to settle and be read.
hold() { local i out=""; for i in $(seq "$1"); do out="$out,\"project\""; done; echo "${out#,}"; }
steps="$(hold 30),\"project-start\",\"await:preview-shown\",$(hold 30)"
steps="$steps,\"project-in-app-preview\",\"closed\",\"project-stop\",\"stopped\""
printf '{"output":"%s/probe","navigationPass":true,"steps":[%s]}' "$work" "$steps" >"$work/probe.json"
"$program" --workspace "$work/workspace" --integration-probe "$work/probe.json" >"$work/program.log" 2>&1 &
app_pid=$!
bench_pids+=("$app_pid")

tree() {
  local p
  echo "$1"
  for p in $(pgrep -P "$1" || true); do tree "$p"; done
}
field_kb() { awk -v f="$2:" '$1 == f {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }
tree_kb() {
  local total=0 p kb
  for p in $(tree "$1"); do
    kb=$(field_kb "$p" VmRSS)
    total=$((total + ${kb:-0}))
  done
  echo "$total"
}
web_processes() { for p in $(tree "$app_pid"); do cat "/proc/$p/comm" 2>/dev/null; done | grep -c QtWebEngineProc || true; }
# The probe writes a capture for each step it reaches.
wait_for() {
  local deadline=$((SECONDS + ${2:-120}))
  until [[ -s "$work/probe/$1" ]]; do
    kill -0 "$app_pid" 2>/dev/null || { echo "the program ended: $(tail -n 20 "$work/program.log")" >&2; exit 2; }
    ((SECONDS < deadline)) || { echo "timed out waiting for $1" >&2; exit 2; }
    sleep 0.2
  done
}
report() {
  printf '%-28s program %4d MB (anonymous %4d MB, file pages %4d MB), with its children %4d MB, %d web engine processes\n' \
    "$1" $(($(field_kb "$app_pid" VmRSS) / 1024)) $(($(field_kb "$app_pid" RssAnon) / 1024)) \
    $(($(field_kb "$app_pid" RssFile) / 1024)) $(($(tree_kb "$app_pid") / 1024)) "$(web_processes)"
}

wait_for ui-project.json
sleep 1
report "before the first preview:"
wait_for ui-await-preview-shown.json
sleep 3
report "with the preview shown:"
wait_for ui-stopped.json
deadline=$((SECONDS + 30))
until [[ "$(web_processes)" = 0 ]] || ((SECONDS > deadline)); do sleep 0.2; done
sleep 5
report "after it closed:"
# Which files those pages belong to: the web engine's library (and the software OpenGL it made
# the program load) stay mapped while its context lives, which is until the program ends.
echo "the program's largest file pages after it closed:"
awk '/^[0-9a-f]+-[0-9a-f]+ / {file = substr($6, 1, 1) == "/" ? $6 : ""} /^Rss:/ && file != "" {kb[file] += $2} END {for (f in kb) printf "%6d MB  %s\n", kb[f] / 1024, f}' \
  "/proc/$app_pid/smaps" | sort -rn | head -n 4
