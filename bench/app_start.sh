#!/usr/bin/env bash
# How light the desktop application is, against a minimal Qt Widgets window (a QMainWindow with a
# label, built here with g++ and pkg-config) on the same virtual display in the same run:
#
#   bench/app_start.sh [build folder]     (default: build)
#
# It measures the launch to the first mapped window, the resident memory of the program and all
# its children with one idle workspace window, the CPU they use over 30 s idle with the composer
# focused, over 30 s of a turn waiting on a provider that never answers (a loopback server
# here), and over 30 s idle after a project preview was opened in the window and closed again.
# Goals, each printed as met or missed: first window <= 2.5x the minimal window's; memory
# <= 4x the minimal's, with no QtWebEngine process running; idle CPU <= 0.3 s; waiting turn
# <= 1.5 s; idle after the preview <= 0.3 s (as before it) with no QtWebEngine process left.
# The preview pass drives the window through the integration probe, so it needs a build with
# VAVEVIV_TEST_HOOKS=ON and is reported as skipped otherwise. Exits 1 when a goal is missed.
# Needs Xvfb, xdotool and the Qt development files (scripts/install-deps.sh installs them).
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
program="$build/native/VavevivCode"
[[ -x "$program" ]] || { echo "missing $program: build the VavevivCode target first" >&2; exit 2; }
for tool in Xvfb xdotool g++ pkg-config python3; do
  command -v "$tool" >/dev/null || { echo "$tool is needed: run scripts/install-deps.sh" >&2; exit 2; }
done

# shellcheck source=bench/virtual_display.sh
source "$(dirname "${BASH_SOURCE[0]}")/virtual_display.sh"

# The reference window.
cat >"$work/minimal.cpp" <<'CPP'
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setCentralWidget(new QLabel("A minimal window"));
    window.resize(800, 600);
    window.show();
    return app.exec();
}
CPP
# shellcheck disable=SC2046
g++ -std=c++17 -O2 -fPIC "$work/minimal.cpp" -o "$work/minimal" $(pkg-config --cflags --libs Qt6Widgets)

start_virtual_display

# A provider on loopback that takes every request and never answers it; it notes each one.
cat >"$work/silent.py" <<'PY'
import http.server, sys, threading
seen = sys.argv[1]
class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with open(seen, "a") as out:
            out.write(self.path + "\n")
        threading.Event().wait(600)
    def do_GET(self):
        self.do_POST()
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()
PY
coproc SILENT { exec python3 "$work/silent.py" "$work/requests"; }
bench_pids+=("$SILENT_PID")
read -r silent_port <&"${SILENT[0]}"

ticks=$(getconf CLK_TCK)
now() { date +%s.%N; }
# The process and all its descendants.
tree() {
  local p
  echo "$1"
  for p in $(pgrep -P "$1" || true); do tree "$p"; done
}
# Resident kilobytes of a process tree.
rss_kb() {
  local total=0 p kb
  for p in $(tree "$1"); do
    kb=$(awk '/^VmRSS:/ {print $2}' "/proc/$p/status" 2>/dev/null || true)
    total=$((total + ${kb:-0}))
  done
  echo "$total"
}
# CPU ticks (user and system) used so far by a process tree.
cpu_ticks() {
  local total=0 p t
  for p in $(tree "$1"); do
    t=$(sed 's/^.*) //' "/proc/$p/stat" 2>/dev/null | awk '{print $12 + $13}' || true)
    total=$((total + ${t:-0}))
  done
  echo "$total"
}
# Seconds of CPU a process tree uses over the next 30 s.
cpu_over_30s() {
  local before after
  before=$(cpu_ticks "$1")
  sleep 30
  after=$(cpu_ticks "$1")
  awk -v d=$((after - before)) -v t="$ticks" 'BEGIN {printf "%.2f", d / t}'
}
# Starts a program, waits for its first mapped window and prints "pid window seconds".
launch() {
  local start pid window
  start=$(now)
  "$@" >>"$work/programs.log" 2>&1 &
  pid=$!
  bench_pids+=("$pid")
  # Polled here every 10 ms: "xdotool search --sync" looks only every half second, which made
  # every first window about 0.5 s and the ratio meaningless.
  local deadline=$((SECONDS + 60))
  window=""
  while [[ -z "$window" ]] && ((SECONDS < deadline)); do
    window=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n 1) || true
    [[ -n "$window" ]] || sleep 0.01
  done
  [[ -n "$window" ]] || { echo "no window from $1" >&2; tail -n 20 "$work/programs.log" >&2; exit 2; }
  echo "$pid $window $(awk -v a="$start" -v b="$(now)" 'BEGIN {printf "%.3f", b - a}')"
}
stop() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
# Lets a fresh window settle before it is measured.
settle() { sleep 5; }

# The first window, as the median of a few launches of each program taken in turn: on a busy
# machine one launch of either can take several times its usual time.
median() { printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
min_starts=()
app_starts=()
for _ in 1 2 3 4 5; do
  read -r pid _ seconds < <(launch "$work/minimal")
  stop "$pid"
  min_starts+=("$seconds")
  read -r pid _ seconds < <(launch "$program" --workspace "$work/workspace")
  stop "$pid"
  app_starts+=("$seconds")
done
min_start=$(median "${min_starts[@]}")
app_start=$(median "${app_starts[@]}")

read -r min_pid _ _ < <(launch "$work/minimal")
settle
min_rss=$(rss_kb "$min_pid")
stop "$min_pid"

export OPENAI_BASE_URL="http://127.0.0.1:$silent_port/v1"
read -r app_pid app_window _ < <(launch "$program" --workspace "$work/workspace")
settle
app_rss=$(rss_kb "$app_pid")
web_processes=$(for p in $(tree "$app_pid"); do cat "/proc/$p/comm" 2>/dev/null; done | grep -c QtWebEngineProc || true)
xdotool windowfocus --sync "$app_window" 2>/dev/null || true
idle_cpu=$(cpu_over_30s "$app_pid")

# A turn that waits: an instruction typed into the composer and sent.
xdotool type --delay 20 "Say hello" && xdotool key Return
deadline=$((SECONDS + 30))
until [[ -s "$work/requests" ]] || ((SECONDS > deadline)); do sleep 0.2; done
if [[ -s "$work/requests" ]]; then
  waiting_cpu=$(cpu_over_30s "$app_pid")
else
  waiting_cpu="n/a"
fi
stop "$app_pid"

# A preview opened and closed: the probe shows the Run page, runs the folder's static site in
# the window's centre preview, waits for the page, closes the preview and stops the project;
# then the program should idle as before.
preview_cpu="n/a"
preview_web="n/a"
if grep -q '^VAVEVIV_TEST_HOOKS:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
  mkdir -p "$work/preview"
  printf '<!doctype html><html><head><title>Preview</title></head><body><h1>Hello</h1></body></html>\n' \
    >"$work/preview/index.html"
  printf '{"output":"%s/probe","navigationPass":true,"steps":["project","project-start","await:preview-shown","project-in-app-preview","closed","project-stop","stopped"]}' \
    "$work" >"$work/preview.json"
  read -r app_pid app_window _ < <(launch "$program" --workspace "$work/preview" --integration-probe "$work/preview.json")
  deadline=$((SECONDS + 120))
  until [[ -s "$work/probe/ui-stopped.json" ]] || ((SECONDS > deadline)); do sleep 0.2; done
  if [[ -s "$work/probe/ui-stopped.json" ]]; then
    web_left() { for p in $(tree "$app_pid"); do cat "/proc/$p/comm" 2>/dev/null; done | grep -c QtWebEngineProc || true; }
    deadline=$((SECONDS + 30))
    until [[ "$(web_left)" = 0 ]] || ((SECONDS > deadline)); do sleep 0.2; done
    xdotool windowfocus --sync "$app_window" 2>/dev/null || true
    preview_cpu=$(cpu_over_30s "$app_pid")
    preview_web=$(web_left)
  fi
  stop "$app_pid"
fi

verdict() { if awk -v v="$1" -v g="$2" 'BEGIN {exit !(v != "n/a" && v <= g)}'; then echo met; else echo missed; fi; }
start_ratio=$(awk -v a="$app_start" -v m="$min_start" 'BEGIN {printf "%.2f", a / m}')
rss_ratio=$(awk -v a="$app_rss" -v m="$min_rss" 'BEGIN {printf "%.2f", a / m}')
printf 'first window, median of 5: %s s (minimal %s s), %sx: %s (goal <= 2.5x)\n' "$app_start" \
  "$min_start" "$start_ratio" "$(verdict "$start_ratio" 2.5)"
printf '  launches: %s (minimal %s)\n' "${app_starts[*]}" "${min_starts[*]}"
memory=$(verdict "$rss_ratio" 4)
[[ "$web_processes" = 0 ]] || memory=missed
printf 'resident memory: %s MB (minimal %s MB), %sx, %s web engine processes: %s (goal <= 4x, none)\n' \
  $((app_rss / 1024)) $((min_rss / 1024)) "$rss_ratio" "$web_processes" "$memory"
printf 'idle CPU over 30 s, composer focused: %s s: %s (goal <= 0.3 s)\n' "$idle_cpu" "$(verdict "$idle_cpu" 0.3)"
printf 'CPU over 30 s of a waiting turn: %s s: %s (goal <= 1.5 s)\n' "$waiting_cpu" "$(verdict "$waiting_cpu" 1.5)"
if [[ "$preview_cpu" = n/a && "$preview_web" = n/a ]] && ! grep -q '^VAVEVIV_TEST_HOOKS:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
  printf 'idle CPU over 30 s after a preview was closed: skipped (needs VAVEVIV_TEST_HOOKS=ON)\n'
  preview=met
else
  preview=$(verdict "$preview_cpu" 0.3)
  [[ "$preview_web" = 0 ]] || preview=missed
  printf 'idle CPU over 30 s after a preview was closed: %s s (before the preview %s s), %s web engine processes left: %s (goal <= 0.3 s, none)\n' \
    "$preview_cpu" "$idle_cpu" "$preview_web" "$preview"
fi
results="$(verdict "$start_ratio" 2.5) $memory $(verdict "$idle_cpu" 0.3) $(verdict "$waiting_cpu" 1.5) $preview"
[[ "$results" != *missed* ]]
