# Sourced by the application's benchmark scripts (bench/app_start.sh, bench/app/preview_memory.sh):
# a scratch folder `$work` with a home and a workspace, the program's environment for a virtual
# display, and `start_virtual_display`, which gives the script an Xvfb display of its own. The
# processes the script adds to `bench_pids`, the display and `$work` go when the script exits.
work=$(mktemp -d)
display_pid=""
bench_pids=()
bench_cleanup() {
  local p
  for p in "${bench_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${bench_pids[@]}"; do wait "$p" 2>/dev/null || true; done
  if [[ -n "$display_pid" ]]; then
    kill "$display_pid" 2>/dev/null || true
    wait "$display_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap bench_cleanup EXIT
mkdir -p "$work/home" "$work/workspace"
export HOME="$work/home" VAVEVIV_OFFLINE_PRICING=1 OPENAI_API_KEY=sk-test
unset QT_QPA_PLATFORM VAVEVIV_MICRO
export QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu
if [[ "$(id -u)" = 0 ]]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi

# Xvfb writes the number of the display it took; DISPLAY names it once it is up.
start_virtual_display() {
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  display_pid=$!
  local deadline=$((SECONDS + 30))
  until [[ -s "$work/display" ]] || ((SECONDS > deadline)); do sleep 0.1; done
  [[ -s "$work/display" ]] || { echo "Xvfb did not start" >&2; exit 2; }
  export DISPLAY=":$(head -n 1 "$work/display")"
}
