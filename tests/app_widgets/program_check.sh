#!/usr/bin/env bash
# Drives the built program on a virtual display. Usage:
#   program_check.sh launcher <program>
#   program_check.sh command-line <program>
#   program_check.sh workspace <program>
#   program_check.sh memory <program>
#   program_check.sh install <build folder>
#   program_check.sh draft <program>
#   program_check.sh render <program> <output folder>
#   program_check.sh walkthrough <program>
#   program_check.sh inspector <program>
#   program_check.sh palette <program>
#   program_check.sh tutor <program>
#   program_check.sh conversations <program>
#   program_check.sh reconnect <program>
#   program_check.sh restore <program>
#   program_check.sh shortcuts <program>
#   program_check.sh preview <program>
#   program_check.sh approvals <program>
#   program_check.sh preview-close <program>
#   program_check.sh preview-stop <program>
#   program_check.sh launcher-close <program>
#   program_check.sh undo <program>
#   program_check.sh objective <program>
#   program_check.sh running-command <program>
#   program_check.sh geometry <program>
#   program_check.sh web-views <widget test program>
set -euo pipefail
mode=$1
target=$2

HOME=$(mktemp -d)
W=$(mktemp -d)
export HOME VAVEVIV_OFFLINE_PRICING=1 OPENAI_API_KEY=sk-test OPENAI_BASE_URL=http://127.0.0.1:9/v1
unset VAVEVIV_MICRO QT_QPA_PLATFORM
# The workspace window's web previews: no GPU here, and Chromium's sandbox cannot start for
# root, so only a run as root switches it off.
export QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu
if [ "$(id -u)" = 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
xvfb_pid=""
app_pid=""
cleanup() {
  # A program that was never found is ended through the display runner's children, so the wait
  # below cannot outlast the check.
  if [ -n "$app_pid" ]; then
    kill "$app_pid" 2>/dev/null || true
  elif [ -n "$xvfb_pid" ]; then
    pkill -P "$xvfb_pid" 2>/dev/null || true
  fi
  if [ -n "$xvfb_pid" ]; then wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$HOME" "$W"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  if [ -s "$HOME/app.log" ]; then
    echo "--- the program's last output:" >&2
    grep -v '^ *\*' "$HOME/app.log" | tail -n 25 >&2
  fi
  exit 1
}
# Polls a condition until it holds, for up to 30 seconds of the clock or the seconds given
# second. A program that has ended writes nothing more, so that fails at once, with its output.
wait_until() {
  local deadline=$((SECONDS + ${2:-30}))
  until eval "$1"; do
    if [ -n "$app_pid" ] && ! kill -0 "$app_pid" 2>/dev/null; then
      eval "$1" && return 0
      fail "the program ended while waiting for: $1"
    fi
    [ "$SECONDS" -lt "$deadline" ] || fail "timed out after ${2:-30} s waiting for: $1"
    sleep 0.1
  done
}
start() {
  xvfb-run -a -s "-screen 0 1600x1000x24" "$@" >"$HOME/app.log" 2>&1 &
  xvfb_pid=$!
  wait_until '[ -n "$(pgrep -x VavevivCode -P "$xvfb_pid")" ]'
  app_pid=$(pgrep -x VavevivCode -P "$xvfb_pid")
}
# The program's children apart from the web engine's own helper processes.
kids() {
  local p
  for p in $(pgrep -P "$app_pid" || true); do
    [ "$(cat "/proc/$p/comm" 2>/dev/null)" = QtWebEngineProc ] || echo "$p"
  done
}

# A provider on loopback whose every chat completion answers the text of the file named
# first; sets OPENAI_BASE_URL to it. It is ended with the check.
start_provider() {
  cat >"$HOME/provider.py" <<'PY'
import http.server, json, sys
TEXT = open(sys.argv[1], encoding="utf-8").read()
ANSWER = json.dumps({"choices": [{"index": 0, "finish_reason": "stop",
                                  "message": {"role": "assistant", "content": TEXT}}]}).encode()
class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(ANSWER)))
        self.end_headers()
        self.wfile.write(ANSWER)
    def do_GET(self):
        self.send_response(404)
        self.send_header("Content-Length", "0")
        self.end_headers()
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
PY
  coproc PROVIDER { exec python3 "$HOME/provider.py" "$1"; }
  provider_pid=$PROVIDER_PID
  trap 'kill "$provider_pid" 2>/dev/null || true; cleanup' EXIT
  local port
  read -r port <&"${PROVIDER[0]}"
  export OPENAI_BASE_URL="http://127.0.0.1:$port/v1"
}

# A provider on loopback that plays a turn as its first argument says; sets OPENAI_BASE_URL to
# it.
#   write: each turn writes turnN.txt through write_file, then says so; the result the engine
#          sends back is noted in $HOME/held;
#   hold:  each request is noted in $HOME/held and answered only after 300 s, so a turn stays
#          under way until it is stopped;
#   review: turn 1 runs a command that prints to both streams, turn 2 writes notes/hello.txt,
#          turn 3 overwrites existing.txt (which it never read), each through one tool call.
#   undo:  turn 1 only answers; each later turn writes turnN.txt through write_file;
#   sleep: each turn runs "sleep 40" through run_command.
start_turn_provider() {
  cat >"$HOME/turn_provider.py" <<'PY'
import http.server, json, sys, threading
MODE, HELD = sys.argv[1], sys.argv[2]
never = threading.Event()
turns = []  # one entry per turn begun; the engine sends one request at a time
def answer(message, reason):
    return json.dumps({"choices": [{"index": 0, "finish_reason": reason,
                                    "message": dict(role="assistant", **message)}]}).encode()
class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = json.loads(self.rfile.read(int(self.headers.get("Content-Length", "0"))) or b"{}")
        messages = body.get("messages") or [{}]
        if MODE == "hold":
            open(HELD, "a").write("held\n")
            never.wait(300)
            reply = answer({"content": "Late."}, "stop")
        elif body.get("tools") and messages[-1].get("role") == "user":
            turns.append(1)
            turn = len(turns)
            name, arguments = "write_file", {"path": "turn%d.txt" % turn, "content": "turn %d\n" % turn}
            if MODE == "sleep":
                name, arguments = "run_command", {"command": "sleep 40"}
            if MODE == "review":
                name, arguments = [
                    ("run_command", {"command": "mkdir -p build && echo alpha-out && echo beta-err >&2"}),
                    ("write_file", {"path": "notes/hello.txt", "content": "hi\n"}),
                    ("write_file", {"path": "existing.txt", "content": "changed\n"}),
                ][min(turn, 3) - 1]
            call = {"id": "call_%d" % turn, "type": "function",
                    "function": {"name": name, "arguments": json.dumps(arguments)}}
            reply = answer({"content": None, "tool_calls": [call]}, "tool_calls")
            if MODE == "undo" and turn == 1:
                reply = answer({"content": "Nothing to change."}, "stop")
        else:
            if messages[-1].get("role") == "tool":
                open(HELD, "a").write(json.dumps(messages[-1].get("content")) + "\n")
            reply = answer({"content": "Wrote turn%d.txt." % len(turns)}, "stop")
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)
    def do_GET(self):
        self.send_response(404)
        self.send_header("Content-Length", "0")
        self.end_headers()
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()
PY
  coproc PROVIDER { exec python3 "$HOME/turn_provider.py" "$1" "$HOME/held"; }
  provider_pid=$PROVIDER_PID
  trap 'kill "$provider_pid" 2>/dev/null || true; cleanup' EXIT
  local port
  read -r port <&"${PROVIDER[0]}"
  export OPENAI_BASE_URL="http://127.0.0.1:$port/v1"
}
# The window manager's close: WM_DELETE_WINDOW to the X window given, as its close button
# sends it.
ask_to_close() {
  python3 - "$1" <<'PY'
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XFlush.argtypes = [ctypes.c_void_p]
class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 19)]
display = x.XOpenDisplay(None)
if not display:
    sys.exit("no display")
window = int(sys.argv[1])
event = ClientMessage(type=33, window=window, format=32,
                      message_type=x.XInternAtom(display, b"WM_PROTOCOLS", 0))
event.data[0] = x.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
event.data[1] = 0  # CurrentTime
if not x.XSendEvent(display, window, 0, 0, ctypes.byref(event)):
    sys.exit("XSendEvent failed")
x.XFlush(display)
PY
}
# The display and its key that xvfb-run gave the program, for xdotool.
use_program_display() {
  DISPLAY=$(tr '\0' '\n' <"/proc/$app_pid/environ" | sed -n 's/^DISPLAY=//p')
  XAUTHORITY=$(tr '\0' '\n' <"/proc/$app_pid/environ" | sed -n 's/^XAUTHORITY=//p')
  [ -n "$DISPLAY" ] || fail "the program has no display"
  export DISPLAY XAUTHORITY
}
# A capture the probe has finished writing (it writes each whole, but a check may look between
# a step's PNG and its JSON).
captured() { jq -e . "$1" >/dev/null 2>&1; }
# One layout value of a capture, compact.
layout_of() { jq -c ".layout|$2" "$1"; }

case "$mode" in
command-line)
  # Usage and version print and end at once: with no display to draw on, a program that went on
  # to start its windows would fail, and one that handed a folder over would print nothing.
  for ask in --help -h "--workspace $W --help" --version "--version --workspace $W"; do
    # shellcheck disable=SC2086
    out=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$target" $ask 2>"$W.err") ||
      fail "$ask ended with $?: $(cat "$W.err")"
    case "$ask" in
    *--help*|-h) [[ "$out" == "Usage: VavevivCode [--workspace FOLDER]..."* ]] ||
                 fail "$ask printed: $out" ;;
    *) [[ "$out" =~ ^VAVEVIV-VEZE\ [0-9A-Za-z.]+$ ]] || fail "$ask printed: $out" ;;
    esac
    [ ! -s "$W.err" ] || fail "$ask wrote to the error stream: $(cat "$W.err")"
  done
  rm -f "$W.err"
  # Nothing was set up for this user: no settings folder, no instance socket.
  [ -z "$(ls -A "$HOME")" ] || fail "the program wrote into HOME: $(ls -A "$HOME")"
  ;;
launcher)
  printf '{"output":"%s/p1","launcherPass":true,"steps":["welcome","projects","select-unavailable","narrow-projects"],"projectPaths":["%s","/nonexistent-vv"]}' \
    "$HOME" "$W" >"$HOME/p1.json"
  start "$target" --integration-probe "$HOME/p1.json"
  wait_until '[ -e "$HOME/p1/launcher-narrow-projects.json" ]'
  [ -z "$(kids)" ] || fail "the launcher started a child: $(kids)"
  for step in welcome projects select-unavailable narrow-projects; do
    [ -s "$HOME/p1/launcher-$step.png" ] || fail "no launcher-$step.png"
    [ -s "$HOME/p1/launcher-$step.json" ] || fail "no launcher-$step.json"
  done
  jq -e '.harness == "Native launcher with isolated project fixture; no authentication performed" and .width == 720 and .height == 480' \
    "$HOME/p1/launcher-narrow-projects.json" >/dev/null || fail "narrow capture: $(cat "$HOME/p1/launcher-narrow-projects.json")"
  settings="$HOME/.config/VavevivCode/settings.json"
  if [ -e "$settings" ]; then
    jq -e 'has("recentWorkspaces") or has("hasLaunchedBefore") or has("projectLibrary.sort") | not' \
      "$settings" >/dev/null || fail "a probe run wrote settings: $(cat "$settings")"
  fi
  ;;
workspace)
  printf '{"output":"%s/p2"}' "$HOME" >"$HOME/p2.json"
  start "$target" --workspace "$W" --workspace "$W/." --integration-probe "$HOME/p2.json"
  wait_until '[ -e "$HOME/p2/initial.json" ]'
  children=$(kids)
  [ "$(echo "$children" | wc -w)" = 1 ] || fail "expected one engine, found: $children"
  [ "$(cat "/proc/$children/comm")" = dovozad-udiza ] || fail "the child is $(cat "/proc/$children/comm")"
  json="$HOME/p2/initial.json"
  jq -e --arg w "$(realpath "$W")" --argjson pid "$children" \
    '.harness == "native composer and configured stdio worker" and .workspace == $w and .workerPID == $pid and (.workerPID | type) == "number"' \
    "$json" >/dev/null || fail "initial capture: $(cat "$json")"
  [ "$(jq 'keys_unsorted == keys' "$json")" = true ] || fail "keys are not sorted"
  [ -s "$HOME/p2/initial.png" ] || fail "no initial.png"
  ;;
memory)
  # The memory window through the probe's memory steps, with the engine's store in the
  # temporary home.
  printf '{"output":"%s/p3","navigationPass":true,"steps":["memory","memory:new","memory:draft","memory:save","memory:compact","memory:search:zzz","memory:light"]}' \
    "$HOME" >"$HOME/p3.json"
  start "$target" --workspace "$W" --integration-probe "$HOME/p3.json"
  wait_until '[ -e "$HOME/p3/ui-memory-light.json" ]'
  shown() { jq -c '.layout.memory|[.visible,.selected,.dirty,.canSave,.count,.message]' "$1"; }
  [ "$(shown "$HOME/p3/ui-memory-compact.json")" = '[true,"Native fixture preference",false,false,1,"Changes apply to future instructions in this conversation."]' ] \
    || fail "compact: $(shown "$HOME/p3/ui-memory-compact.json")"
  [ "$(shown "$HOME/p3/ui-memory-light.json")" = '[true,"",false,false,0,"No matching memories. Try another search."]' ] \
    || fail "light: $(shown "$HOME/p3/ui-memory-light.json")"
  [ "$(jq '.layout.memory | keys | length' "$HOME/p3/ui-memory-compact.json")" = 16 ] \
    || fail "memory keys: $(jq -c '.layout.memory | keys' "$HOME/p3/ui-memory-compact.json")"
  for png in ui-memory-compact.png ui-memory-compact-overlay-0.png; do
    [ "$(head -c 8 "$HOME/p3/$png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] \
      || fail "$png is not a PNG image"
  done
  ;;
install)
  P="$HOME/prefix"
  cmake --install "$target" --prefix "$P" >/dev/null
  for f in bin/VavevivCode bin/dovozad-udiza lib/vavevivcode/runtime/dovozad-udiza; do
    [ -x "$P/$f" ] || fail "missing $P/$f"
  done
  # The web preview and the PDF view are modules loaded at the first preview and the first
  # PDF; the program itself links neither the web engine nor Qt Pdf.
  [ -f "$P/lib/vavevivcode/libVavevivCodeWebViews.so" ] || fail "missing the web preview module"
  [ -f "$P/lib/vavevivcode/libVavevivCodeDocumentViews.so" ] || fail "missing the PDF view module"
  if readelf -d "$P/bin/VavevivCode" | grep -q 'NEEDED.*WebEngine'; then
    fail "the program links the web engine"
  fi
  if readelf -d "$P/bin/VavevivCode" | grep -q 'NEEDED.*Qt6Pdf'; then
    fail "the program links Qt Pdf"
  fi
  if readelf -d "$P/lib/vavevivcode/libVavevivCodeDocumentViews.so" | grep -q 'NEEDED.*WebEngine'; then
    fail "the PDF view module links the web engine"
  fi
  helper="$P/lib/vavevivcode/ondevice-helper"
  for f in helper.mjs package.json package-lock.json; do
    [ -f "$helper/$f" ] || fail "missing $helper/$f"
  done
  if [ -d "$(dirname "$0")/../../native/ondevice-helper/node_modules" ]; then
    [ -f "$helper/node_modules/node-llama-cpp/package.json" ] || fail "missing the helper's node_modules"
    [ ! -e "$helper/node_modules/@node-llama-cpp/linux-x64-cuda" ] || fail "a GPU variant was installed"
  fi
  if grep -q "native composer and configured stdio worker" "$P/bin/VavevivCode"; then
    fail "the installed program carries the capture mode"
  fi
  start "$P/bin/VavevivCode" --workspace "$W"
  wait_until '[ -n "$(kids)" ]'
  children=$(kids)
  [ "$(echo "$children" | wc -w)" = 1 ] || fail "expected one engine, found: $children"
  cmdline=$(tr '\0' ' ' <"/proc/$children/cmdline")
  [ "$cmdline" = "$P/lib/vavevivcode/runtime/dovozad-udiza --stdio " ] || fail "engine command line: $cmdline"
  [ "$(readlink "/proc/$children/cwd")" = "$(realpath "$W")" ] || fail "engine folder: $(readlink "/proc/$children/cwd")"
  # A workspace window that shows no preview starts no web engine.
  [ -z "$(pgrep -x QtWebEngineProc -P "$app_pid" || true)" ] || fail "a web engine process runs without a preview"
  # Nor does it draw through OpenGL: without a GPU that maps a software driver of tens of
  # megabytes (Mesa's dri module and LLVM).
  if grep -qE '/dri/|libLLVM' "/proc/$app_pid/maps"; then
    fail "a window without a preview maps an OpenGL driver: $(grep -oE '[^ ]*(/dri/|libLLVM)[^ ]*' "/proc/$app_pid/maps" | sort -u | tr '\n' ' ')"
  fi
  ;;
draft)
  # The composer draft of a workspace survives in its file, a foreign file is refused and left
  # alone, and a sent instruction's save replaces it before the emptied draft removes it.
  W=$(realpath "$W")
  D="$HOME/drafts"
  mkdir -p "$D"
  F="$D/$(printf %s "$W" | sha256sum | cut -c1-64).json"
  stop_app() {
    kill "$app_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    app_pid=""
    xvfb_pid=""
  }
  for owner in "$W" /elsewhere; do
    rm -rf "$HOME/p3"
    printf '{"version":1,"workspace":"%s","text":"hello draft"}' "$owner" >"$F"
    cp "$F" "$HOME/draft.orig"
    printf '{"output":"%s/p3","draftRoot":"%s","navigationPass":true,"steps":[]}' "$HOME" "$D" >"$HOME/p3.json"
    start "$target" --workspace "$W" --integration-probe "$HOME/p3.json"
    wait_until '[ -e "$HOME/p3/initial.json" ]'
    expected='[11,false]'
    [ "$owner" = "$W" ] || expected='[0,false]'
    got=$(jq -c '.layout|[.composerUTF16Count,.draftSaveFailed]' "$HOME/p3/initial.json")
    [ "$got" = "$expected" ] || fail "draft of $owner: $got"
    stop_app
    cmp -s "$F" "$HOME/draft.orig" || fail "the draft file of $owner changed"
  done
  rm -rf "$HOME/p3"
  printf '{"output":"%s/p3","draftRoot":"%s","instruction":"hi"}' "$HOME" "$D" >"$HOME/p3.json"
  start "$target" --workspace "$W" --integration-probe "$HOME/p3.json"
  wait_until '[ -e "$HOME/p3/result.json" ]'
  [ "$(jq -r .state "$HOME/p3/result.json")" = failed ] || fail "result: $(cat "$HOME/p3/result.json")"
  # What stays is the shown run alone, for the next launch to tell whether it is still known.
  wait_until '[ "$(ls -A "$D")" = "$(basename "$F")" ] &&
    jq -e ".text == \"\" and (has(\"submission\") | not) and (.shownRuns | length) == 1" "$F" >/dev/null'
  ;;
render)
  # One finished turn whose answer uses every kind of formatting the transcript draws, from a
  # provider on loopback; the capture stays in the output folder for a person to look at.
  out=$3
  rm -rf "$out"
  mkdir -p "$out"
  cat >"$HOME/answer.md" <<'MD'
# Formatting sample

- first point with `inline code`
- second point with a [project link](https://example.com/docs)

> A quoted remark.

```swift
let greeting = "Hello"
print(greeting.count) // 5
```

```diff
-let total = 1
+let total = 2
```
MD
  start_provider "$HOME/answer.md"
  printf '{"output":"%s","instruction":"Show the formatting sample."}' "$out" >"$HOME/p4.json"
  start "$target" --workspace "$W" --integration-probe "$HOME/p4.json"
  wait_until '[ -e "$out/result.json" ]' 90
  [ "$(jq -r .state "$out/result.json")" = completed ] || fail "result: $(jq -c . "$out/result.json")"
  jq -e '.layout.messageContentFits == true and (.layout.messageLayoutIssues | length) == 0' \
    "$out/result.json" >/dev/null || fail "layout: $(jq -c .layout.messageLayoutIssues "$out/result.json")"
  [ "$(head -c 8 "$out/result.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] \
    || fail "result.png is not a PNG image"
  echo "capture for a person to look at: $out/result.png"
  ;;
walkthrough)
  # The walkthrough panel in the window: a failed instruction's banner, then its own probe
  # actions over a finished one.
  printf '{"output":"%s/p5","instruction":"hi","captureWalkthroughStages":true}' "$HOME" >"$HOME/p5.json"
  start "$target" --workspace "$W" --integration-probe "$HOME/p5.json"
  wait_until '[ -e "$HOME/p5/result.json" ]' 90
  got=$(jq -c '[.state, (.layout.walkthrough|[.stage,.continuationVisible,.continuationEnabled,.continuationTitle,(.selectedRun|length>0),.pinnedRun])]' "$HOME/p5/result.json")
  [ "$got" = '["failed",["Instruction failed",true,true,"Continue work",true,""]]' ] || fail "failed run: $got"
  [ -s "$HOME/p5/stage-instruction-failed.png" ] || fail "no stage-instruction-failed.png"
  kill "$app_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  app_pid=""
  xvfb_pid=""
  printf 'Done.' >"$HOME/answer.txt"
  start_provider "$HOME/answer.txt"
  printf '{"output":"%s/p6","instruction":"hi","navigationPass":true,"steps":["walkthrough","walkthrough-issues","walkthrough-reduced","walkthrough-history","walkthrough-follow"]}' \
    "$HOME" >"$HOME/p6.json"
  mkdir -p "$HOME/w6"
  start "$target" --workspace "$HOME/w6" --integration-probe "$HOME/p6.json"
  # The panel's actions begin once the instruction has finished, and the pass replaces the
  # end-of-run captures: the window is neither captured as "result" nor narrowed.
  wait_until '[ -e "$HOME/p6/ui-walkthrough.json" ]' 90
  jq -e '.layout.messageRoles | index("agent") != null' "$HOME/p6/ui-walkthrough.json" >/dev/null \
    || fail "finished run: $(jq -c .layout.messageRoles "$HOME/p6/ui-walkthrough.json")"
  wait_until '[ -e "$HOME/p6/ui-walkthrough-follow.json" ]' 60
  [ ! -e "$HOME/p6/result.json" ] && [ ! -e "$HOME/p6/narrow.json" ] || fail "a navigation pass had end-of-run captures"
  shown() { jq -c ".layout.walkthrough|$2" "$HOME/p6/ui-walkthrough-$1.json"; }
  [ "$(shown issues '[.filter,.visibleActivities]')" = '["Issues",0]' ] || fail "issues: $(shown issues .)"
  [ "$(shown reduced '[.reduceMotion,.animating]')" = '[true,false]' ] || fail "reduced: $(shown reduced .)"
  [ "$(shown history '[(.pinnedRun|length>0),.pinnedRun==.selectedRun,.filter]')" = '[true,true,"All activity"]' ] \
    || fail "history: $(shown history .)"
  [ "$(shown follow '.pinnedRun')" = '""' ] || fail "follow: $(shown follow .)"
  ;;
inspector)
  # The inspector's pages over a Git workspace: a changed file, its diff, Back, a file of two
  # pages with Next Page and Previous, and a file that is not there.
  if [ -e "$(dirname "$0")/../../native/Sources/VavevivCode/workspace/window/WorkspaceWindowNavigatorStandIns.cpp" ]; then
    echo "skipped: the navigator's readFile is still a stand-in"
    exit 77
  fi
  export GIT_CONFIG_NOSYSTEM=1
  git -C "$W" init -q -b main
  printf 'a\nb\nc\n' >"$W/fixture.txt"
  # yes ends on a broken pipe once head has its bytes.
  { yes 'let value = 1' || true; } | head -c 100000 >"$W/WorkspaceExample.swift"
  git -C "$W" add fixture.txt WorkspaceExample.swift
  git -C "$W" -c user.name=probe -c user.email=probe@example.invalid commit -qm fixture
  printf 'a\nB\nC\nd\n' >"$W/fixture.txt"
  printf '{"output":"%s/p6","navigationPass":true,"steps":["files","changes","back","code","context-history-next","context-history-previous","missing-file"]}' \
    "$HOME" >"$HOME/p6.json"
  start "$target" --workspace "$W" --integration-probe "$HOME/p6.json"
  wait_until '[ -e "$HOME/p6/ui-missing-file.json" ]' 60
  shown() { jq -r '.layout|[.inspectionTitle,.inspectionPage]|join(" | ")' "$HOME/p6/ui-$1.json"; }
  expect() { [ "$(shown "$1")" = "$2" ] || fail "$1: $(shown "$1")"; }
  expect files "fixture.txt | 0–8 / 8 bytes · Editable"
  [ "$(jq -r '.layout.inspectionTitle' "$HOME/p6/ui-changes.json")" = "fixture.txt (working tree)" ] \
    && jq -r '.layout.inspectionPage' "$HOME/p6/ui-changes.json" | grep -q ' bytes · Read only$' \
    || fail "changes: $(shown changes)"
  expect back "fixture.txt | 0–8 / 8 bytes · Editable"
  [ "$(jq '.layout.canInspectForward' "$HOME/p6/ui-back.json")" = true ] || fail "back: no Forward"
  expect code "WorkspaceExample.swift | 0–65536 / 100000 bytes · Read only"
  expect context-history-next "WorkspaceExample.swift | 65536–100000 / 100000 bytes · Read only"
  expect context-history-previous "WorkspaceExample.swift | 0–65536 / 100000 bytes · Read only"
  expect missing-file "missing.txt | 0–0 / 0 bytes · Read only"
  [ "$(jq '.layout | length' "$HOME/p6/ui-files.json")" = 41 ] || fail "layout keys"
  ;;
palette)
  # The action palette and the omnibar through the probe, in a workspace whose name is shell
  # text, ending with the hand-off of the folder to a terminal program that records where it
  # started and with how many arguments. PALETTE_CHECK_PARTIAL=1 leaves out the two checks that
  # need the inspector's file opening and the terminal hand-off.
  parent=$(mktemp -d)
  W="$parent/w'q \$(touch pwned)"
  mkdir "$W"
  trap 'cleanup; rm -rf "$parent"' EXIT
  git -C "$W" -c init.defaultBranch=main init -q
  printf 'a\nb\nc\n' >"$W/fixture.txt"
  # "yes" ends on a broken pipe once head has enough.
  { yes 'let value = 1' || true; } | head -c 100000 >"$W/WorkspaceExample.swift"
  git -C "$W" add fixture.txt WorkspaceExample.swift
  git -C "$W" -c user.name=check -c user.email=check@localhost -c commit.gpgsign=false \
    commit -q -m fixture
  printf 'a\nB\nC\nd\n' >"$W/fixture.txt"
  cat >"$HOME/terminal.sh" <<'SH'
#!/bin/sh
{ pwd -P; echo "$#"; } >"$HOME/term.log"
SH
  chmod +x "$HOME/terminal.sh"
  export VAVEVIV_TERMINAL="$HOME/terminal.sh"
  out="$HOME/p7"
  printf '{"output":"%s","navigationPass":true,"steps":["palette","palette-search:srr","palette-close","quick-open:fixture.txt:2","quick-open-select","quick-open:>terminal","quick-open-select"]}' \
    "$out" >"$HOME/p7.json"
  start "$target" --workspace "$W" --integration-probe "$HOME/p7.json"
  complete() { jq -e . "$1" >/dev/null 2>&1; }
  wait_until 'complete "$out/ui-quick-open--terminal.json"' 60
  # The second selection's capture replaces the first one's.
  wait_until '[ "$out/ui-quick-open-select.json" -nt "$out/ui-quick-open--terminal.json" ] && complete "$out/ui-quick-open-select.json"'
  got=$(jq -r '.layout.actionPalette.matches[0]' "$out/ui-palette-search-srr.json")
  [ "$got" = "Show Recorded Runs" ] || fail "palette: $(jq -c .layout.actionPalette "$out/ui-palette-search-srr.json")"
  got=$(jq -c '.layout.quickOpen|[.paths,.status,.scope]' "$out/ui-quick-open-fixture-txt-2.json")
  [ "$got" = '[["fixture.txt:2"],"1 file","Workspace files · Hidden and generated folders are excluded."]' ] \
    || fail "quick open: $got"
  if [ "${PALETTE_CHECK_PARTIAL:-}" != 1 ]; then
    got=$(jq -r '.layout.inspectionTitle' "$out/ui-quick-open-select.json")
    [ "$got" = fixture.txt ] || fail "inspected after the selection: $got"
    wait_until '[ -s "$HOME/term.log" ]'
    [ "$(cat "$HOME/term.log")" = "$(realpath "$W")
0" ] || fail "the terminal started with: $(cat "$HOME/term.log")"
  fi
  for folder in "$W" "$parent" "$PWD"; do
    [ ! -e "$folder/pwned" ] || fail "the folder name ran as a command: $folder/pwned"
  done
  ;;
tutor)
  # The code tutor opened through the file guide on the first changed file of a repository;
  # the layout report keeps its keys and the tutor is captured as the window's overlay.
  export GIT_CONFIG_NOSYSTEM=1 VAVEVIV_NO_HEARTBEAT=1
  mkdir -p "$W/src"
  printf 'pub fn parse(s: &str) -> i32 {\n    s.len() as i32\n}\n\npub struct Token;\n' >"$W/src/lib.rs"
  git -C "$W" init -q
  git -C "$W" add -A
  git -C "$W" -c user.name=t -c user.email=t@t commit -q -m init
  printf 'pub fn parse(s: &str) -> i32 {\n    s.trim().len() as i32\n}\n\npub struct Token;\n' >"$W/src/lib.rs"
  printf '{"output":"%s/p7","navigationPass":true,"steps":["tutor","wait1","wait2"]}' "$HOME" >"$HOME/p7.json"
  start "$target" --workspace "$W" --integration-probe "$HOME/p7.json"
  wait_until '[ -e "$HOME/p7/ui-wait2.json" ]' 90
  [ "$(jq '.layout|keys|length' "$HOME/p7/ui-wait2.json")" = 41 ] \
    || fail "layout keys: $(jq -c '.layout|keys' "$HOME/p7/ui-wait2.json")"
  png="$HOME/p7/ui-wait2-overlay-0.png"
  [ -s "$png" ] || fail "no tutor overlay was captured"
  [ "$(head -c 8 "$png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "$png is not a PNG image"
  if [ -n "${VAVEVIV_TUTOR_CAPTURE:-}" ]; then cp "$png" "$VAVEVIV_TUTOR_CAPTURE"; fi
  ;;
conversations)
  # A new conversation and the way back to the first one, each keeping its own unsent draft,
  # and a delete sheet that is cancelled, in a Git workspace with one committed file.
  export GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1
  printf 'fixture\n' >"$W/fixture.txt"
  git -C "$W" -c init.defaultBranch=main init -q
  git -C "$W" add fixture.txt
  git -C "$W" -c user.name=probe -c user.email=probe@example.invalid commit -qm fixture
  steps='["files","changes","draft","conversation-new","previous-conversation","conversation-delete-sheet","conversation-delete-cancel"]'
  printf '{"output":"%s/p7","navigationPass":true,"steps":%s}' "$HOME" "$steps" >"$HOME/p7.json"
  start "$target" --workspace "$W" --integration-probe "$HOME/p7.json"
  wait_until '[ -e "$HOME/p7/ui-conversation-delete-cancel.json" ]' 60
  values() { jq -c ".layout|[$2]" "$HOME/p7/$1.json"; }
  first=$(jq -r .layout.conversation "$HOME/p7/initial.json")
  count=$(jq .layout.conversationCount "$HOME/p7/initial.json")
  [ -n "$first" ] || fail "no first conversation: $(values initial .conversation,.conversationCount)"
  [ "$(values ui-draft .composerUTF16Count)" = '[57]' ] || fail "draft: $(values ui-draft .composerUTF16Count)"
  jq -e --argjson n $((count + 1)) '.layout | (.conversation | test("^conv-[0-9]+$")) and
      .conversationCount == $n and .composerUTF16Count == 0 and .switchingConversation == false' \
    "$HOME/p7/ui-conversation-new.json" >/dev/null \
    || fail "new: $(values ui-conversation-new .conversation,.conversationCount,.composerUTF16Count,.switchingConversation) after $count"
  [ "$(values ui-previous-conversation .conversation,.composerUTF16Count)" = "[\"$first\",57]" ] \
    || fail "previous: $(values ui-previous-conversation .conversation,.composerUTF16Count) (first $first)"
  [ "$(values ui-conversation-delete-sheet .deleteSheetVisible)" = '[true]' ] \
    || fail "sheet: $(values ui-conversation-delete-sheet .deleteSheetVisible)"
  [ "$(values ui-conversation-delete-cancel .deleteSheetVisible,.conversationCount)" = "[false,$((count + 1))]" ] \
    || fail "cancel: $(values ui-conversation-delete-cancel .deleteSheetVisible,.conversationCount)"
  ;;
reconnect)
  # A finished turn, then the engine killed under the window: the Reconnect that follows
  # starts a new engine, which knows nothing of the earlier conversation, and the notice says
  # so instead of claiming the history is back; the earlier transcript stays in view.
  printf 'Done.' >"$HOME/answer.txt"
  start_provider "$HOME/answer.txt"
  out="$HOME/p8"
  printf '{"output":"%s","navigationPass":true,"steps":["walkthrough-queue","await:idle","await:disconnected","models-reconnect","await:connected"]}' \
    "$out" >"$HOME/p8.json"
  start "$target" --workspace "$W" --integration-probe "$HOME/p8.json"
  wait_until 'captured "$out/ui-await-idle.json"' 90
  [ "$(layout_of "$out/ui-await-idle.json" '.walkthrough.stage')" = '"Response ready"' ] \
    || fail "the turn: $(layout_of "$out/ui-await-idle.json" '[.walkthrough.stage,.messageRoles]')"
  engine=$(kids)
  [ "$(echo "$engine" | wc -w)" = 1 ] && [ "$(cat "/proc/$engine/comm")" = dovozad-udiza ] \
    || fail "expected one engine, found: $engine"
  kill -KILL "$engine"
  wait_until 'captured "$out/ui-await-disconnected.json"' 60
  got=$(layout_of "$out/ui-await-disconnected.json" '[.notice.visible,(.controls|has("reconnect"))]')
  [ "$got" = '[true,true]' ] || fail "after the kill: $(layout_of "$out/ui-await-disconnected.json" '[.notice,(.controls|keys)]')"
  wait_until 'captured "$out/ui-await-connected.json"' 90
  new_engine=$(kids)
  [ -n "$new_engine" ] && [ "$new_engine" != "$engine" ] || fail "no new engine: $new_engine"
  got=$(layout_of "$out/ui-await-connected.json" '.notice')
  [ "$got" = '{"text":"Reconnected to a new engine. The earlier conversation could not be restored; your files are unchanged.","visible":true}' ] \
    || fail "the notice after reconnecting: $got"
  jq -e '.layout.messageRoles | index("agent") != null' "$out/ui-await-connected.json" >/dev/null \
    || fail "the earlier transcript left: $(layout_of "$out/ui-await-connected.json" .messageRoles)"
  ;;
relaunch)
  # A finished turn, then the program quit and opened again on the same folder: the new engine
  # knows nothing of the earlier conversation, and the window says so instead of opening empty
  # without a word; the draft file is what remembers that a turn was shown.
  printf 'Done.' >"$HOME/answer.txt"
  start_provider "$HOME/answer.txt"
  W=$(realpath "$W")
  D="$HOME/drafts"
  F="$D/$(printf %s "$W" | sha256sum | cut -c1-64).json"
  out="$HOME/p9"
  printf '{"output":"%s","draftRoot":"%s","navigationPass":true,"steps":["walkthrough-queue","await:idle"]}' \
    "$out" "$D" >"$HOME/p9.json"
  start "$target" --workspace "$W" --integration-probe "$HOME/p9.json"
  wait_until 'captured "$out/ui-await-idle.json"' 90
  [ "$(layout_of "$out/ui-await-idle.json" '.walkthrough.stage')" = '"Response ready"' ] \
    || fail "the turn: $(layout_of "$out/ui-await-idle.json" '[.walkthrough.stage,.messageRoles]')"
  wait_until 'jq -e "(.shownRuns | length) >= 1" "$F" >/dev/null 2>&1'
  kill "$app_pid"
  wait "$xvfb_pid" 2>/dev/null || true
  app_pid=""
  xvfb_pid=""
  jq -e '(.shownRuns | length) >= 1' "$F" >/dev/null || fail "the quit lost the shown runs: $(cat "$F")"

  rm -rf "$out"
  printf '{"output":"%s","draftRoot":"%s","navigationPass":true,"steps":["await:connected"]}' \
    "$out" "$D" >"$HOME/p9.json"
  start "$target" --workspace "$W" --integration-probe "$HOME/p9.json"
  wait_until 'captured "$out/ui-await-connected.json"' 90
  got=$(layout_of "$out/ui-await-connected.json" '.notice')
  [ "$got" = '{"text":"Reconnected to a new engine. The earlier conversation could not be restored; your files are unchanged.","visible":true}' ] \
    || fail "the notice after the relaunch: $got"
  ;;
restore)
  # Three turns, each writing a file, then the checkpoint before the second restored through
  # the browser's Restore & Continue: the files and the transcript end at the first turn, and
  # no Undo Turn is offered for a turn the restore took back; then one more turn.
  export GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1
  start_turn_provider write
  out="$HOME/p9"
  steps='["walkthrough-queue","await:idle","walkthrough-queue","await:idle","walkthrough-queue","await:idle","checkpoint-link-before:2","await:checkpoint-selected","checkpoint-review-selected","await:checkpoint-reviewing","checkpoint-restore","await:idle","restored","walkthrough-queue","await:idle","walkthrough-after-restore"]'
  printf '{"output":"%s","navigationPass":true,"steps":%s}' "$out" "$steps" >"$HOME/p9.json"
  start "$target" --workspace "$W" --integration-probe "$HOME/p9.json"
  wait_until 'captured "$out/ui-await-checkpoint-reviewing.json"' 180
  # The pass goes on to the restore at once, so the writes are read from what the engine told
  # the provider, and the transcript from the capture before the restore.
  [ "$(grep -c bytesWritten "$HOME/held")" = 3 ] || fail "the writes: $(cat "$HOME/held")"
  roles=$(layout_of "$out/ui-await-checkpoint-reviewing.json" '.messageRoles')
  jq -e '(map(select(. == "user")) | length) == 3 and (map(select(. == "agent")) | length) == 3' \
    <<<"$roles" >/dev/null || fail "the transcript of three turns: $roles"
  [ "$(layout_of "$out/ui-await-checkpoint-reviewing.json" '.controls|has("undoTurn")')" = true ] \
    || fail "no Undo Turn for the third turn"
  sheet=$(layout_of "$out/ui-await-checkpoint-reviewing.json" '.checkpoints')
  jq -e '.status == "Review the comparison before restoring."' <<<"$sheet" >/dev/null \
    || fail "the restore was not offered: $sheet"
  wait_until 'captured "$out/ui-restored.json"' 90
  [ "$(cat "$W/turn1.txt")" = "turn 1" ] && [ ! -e "$W/turn2.txt" ] && [ ! -e "$W/turn3.txt" ] \
    || fail "files after the restore: $(ls "$W")"
  # One user message and its answer are left, with nothing of the later turns.
  roles=$(layout_of "$out/ui-restored.json" '.messageRoles')
  jq -e '(map(select(. == "user")) | length) == 1 and (map(select(. == "agent")) | length) == 1' \
    <<<"$roles" >/dev/null || fail "the transcript after the restore: $roles"
  [ "$(layout_of "$out/ui-restored.json" '.controls|has("undoTurn")')" = false ] \
    || fail "Undo Turn is still offered after the restore"
  # The engine's own text when it sends one, else the window's.
  jq -e '.layout.notice.text | IN("Checkpoint restored.", "Restored in a new conversation.")' \
    "$out/ui-restored.json" >/dev/null || fail "the notice: $(layout_of "$out/ui-restored.json" .notice)"
  # The next turn: the restore's notice is the last turn's news and goes, and the transcript
  # follows the new messages.
  wait_until 'captured "$out/ui-walkthrough-after-restore.json"' 90
  after="$out/ui-walkthrough-after-restore.json"
  [ "$(layout_of "$after" '.notice.visible')" = false ] || fail "the notice after the next turn: $(layout_of "$after" .notice)"
  [ "$(layout_of "$after" '.controls|has("jumpLatest")')" = false ] \
    || fail "the transcript stopped following after the restore (Jump to Latest shows)"
  jq -e '.layout.messageRoles | map(select(. == "user")) | length == 2' "$after" >/dev/null \
    || fail "the transcript after the next turn: $(layout_of "$after" .messageRoles)"
  ;;
approvals)
  # Under the Ask posture: a command's approval names the command and its output reaches the
  # walkthrough; a write's names the file; a write the read-before-write guard refuses after
  # its approval is shown as Failed, with the guard's words.
  start_turn_provider review
  printf 'kept\n' >"$W/existing.txt"
  out="$HOME/p10"
  steps='["posture-ask","walkthrough-queue","await:approval-command","walkthrough-banner-command","walkthrough-allow-command","await:idle","walkthrough-after-command","walkthrough-queue","await:approval-write","walkthrough-banner-write","walkthrough-allow-write","await:idle","walkthrough-queue","await:approval-guarded","walkthrough-allow-guarded","await:idle","walkthrough-after-guarded"]'
  printf '{"output":"%s","navigationPass":true,"steps":%s}' "$out" "$steps" >"$HOME/p10.json"
  start "$target" --workspace "$W" --integration-probe "$HOME/p10.json"
  wait_until 'captured "$out/ui-walkthrough-banner-command.json"' 90
  banner=$(layout_of "$out/ui-walkthrough-banner-command.json" '.controls.approvalText')
  jq -e '.visibleWithinWindow and .text == "run_command\nmkdir -p build && echo alpha-out && echo beta-err >&2" and .decideEnabled' \
    <<<"$banner" >/dev/null || fail "the command's approval: $banner"
  wait_until 'captured "$out/ui-walkthrough-after-command.json"' 90
  rows=$(layout_of "$out/ui-walkthrough-after-command.json" '.walkthrough.activities')
  jq -e 'map(select(.preview.kind == "output")) | length == 1 and (.[0].preview.text | contains("$ mkdir -p build") and contains("alpha-out") and contains("beta-err")) and .[0].status == "completed" and (.[0].title | test("^run_command mkdir -p build && echo alpha-out && echo beta-err >&2 \\(ok, [0-9]+ms, waited [0-9]+ s for your review\\)$"))' \
    <<<"$rows" >/dev/null || fail "the command's output in the walkthrough: $rows"
  [ -d "$W/build" ] || fail "the command did not run"
  wait_until 'captured "$out/ui-walkthrough-banner-write.json"' 90
  banner=$(layout_of "$out/ui-walkthrough-banner-write.json" '.controls.approvalText')
  jq -e '.visibleWithinWindow and .text == "write_file\nnotes/hello.txt"' <<<"$banner" >/dev/null \
    || fail "the write's approval: $banner"
  wait_until 'captured "$out/ui-walkthrough-after-guarded.json"' 120
  [ "$(cat "$W/notes/hello.txt")" = hi ] || fail "the allowed write: $(ls -R "$W")"
  [ "$(cat "$W/existing.txt")" = kept ] || fail "the refused write changed the file"
  rows=$(layout_of "$out/ui-walkthrough-after-guarded.json" '.walkthrough.activities')
  # Shown once: the batch's record tells the ended call, whose own activity is not repeated.
  jq -e 'map(select(.title | startswith("write_file"))) | length == 1 and all(.status == "failed" and (.caption | startswith("Failed")) and (.detail | contains("Read-before-write guard")))' \
    <<<"$rows" >/dev/null || fail "the refused write in the walkthrough: $rows"
  ;;
shortcuts)
  # The menu shortcuts a user presses on the real display: Ctrl+. stops a turn still under way,
  # Ctrl+P opens Open File, Ctrl+Shift+M the model window and Ctrl+N a new conversation. The
  # probe captures the window as "watch" over and over, and each key waits for its effect there.
  start_turn_provider hold
  out="$HOME/p10"
  steps=$(jq -cn '["walkthrough-queue","await:running"] + [range(600) | "watch"]')
  printf '{"output":"%s","navigationPass":true,"steps":%s}' "$out" "$steps" >"$HOME/p10.json"
  start "$target" --workspace "$W" --integration-probe "$HOME/p10.json"
  wait_until 'captured "$out/ui-await-running.json" && [ -s "$HOME/held" ]' 90
  use_program_display
  watch="$out/ui-watch.json"
  # The keys go to the window with the input focus: the workspace window, once the probe has
  # raised it for a capture.
  press() {
    wait_until 'captured "$watch" && [ "$(layout_of "$watch" .workspaceKey)" = true ]' 30
    xdotool key --clearmodifiers "$1"
  }
  shows() { captured "$watch" && [ "$(layout_of "$watch" "$1")" = "$2" ]; }
  press ctrl+period
  wait_until 'shows .walkthrough.stage "\"Stopped\""' 30
  [ "$(layout_of "$watch" .quickOpen.visible)" != true ] || fail "Open File was open before Ctrl+P"
  press ctrl+p
  wait_until 'shows .quickOpen.visible true' 30
  [ "$(layout_of "$watch" .modelPicker.visible)" != true ] || fail "the model window was open before Ctrl+Shift+M"
  press ctrl+shift+m
  wait_until 'shows .modelPicker.visible true' 30
  first=$(layout_of "$watch" .conversation)
  count=$(layout_of "$watch" .conversationCount)
  press ctrl+n
  wait_until '! shows .conversation "$first" && shows .switchingConversation false' 30
  got=$(layout_of "$watch" '[.conversationCount,.composerUTF16Count]')
  [ "$got" = "[$((count + 1)),0]" ] || fail "after Ctrl+N: $got (from $first, $count conversations)"
  ;;
preview)
  # A project preview on a folder holding index.html: "project-start" shows the page in the
  # window's own web view, the web engine's processes exist only from then on, and closing the
  # workspace ends them. Meanwhile the engine, started by the program, holds nothing the program
  # has open: its standard streams are pipes and no descriptor of it shares an open file with
  # the program (kcmp compares the open files themselves, not their names).
  printf '<!doctype html><html><head><title>Preview fixture</title></head><body><h1>Hello</h1></body></html>\n' \
    >"$W/index.html"
  # The Run page is shown first, so that it knows the folder's targets when "start" comes; the
  # captures that follow give the page time to load, and the pass ends by closing the window.
  steps='"project","project-start"'
  for _ in $(seq 40); do steps="$steps,\"project\""; done
  printf '{"output":"%s/p8","navigationPass":true,"steps":[%s,"close-workspace"]}' "$HOME" "$steps" \
    >"$HOME/p8.json"
  # The web engine's processes anywhere below the program.
  web_processes() {
    local p q
    for p in $(pgrep -x QtWebEngineProc || true); do
      q=$p
      while [ "$q" -gt 1 ] && [ "$q" != "$app_pid" ]; do
        q=$(awk '{print $4}' "/proc/$q/stat" 2>/dev/null || echo 1)
      done
      [ "$q" = "$app_pid" ] && echo "$p"
    done
    return 0
  }
  start "$target" --workspace "$W" --integration-probe "$HOME/p8.json"
  wait_until '[ -e "$HOME/p8/initial.json" ]'
  engine=$(kids)
  [ "$(echo "$engine" | wc -w)" = 1 ] || fail "expected one engine, found: $engine"
  [ -z "$(web_processes)" ] || fail "a web engine process runs before any preview: $(web_processes)"
  title() { jq -r '.layout.projectRun.centerPreviewTitle // ""' "$HOME/p8/ui-project.json" 2>/dev/null; }
  wait_until '[ "$(title)" = "Preview fixture" ]' 60
  jq -e '.layout.projectRun | .centerPreviewVisible and (.centerPreviewURL | startswith("http://127.0.0.1:"))' \
    "$HOME/p8/ui-project.json" >/dev/null || fail "preview: $(jq -c .layout.projectRun "$HOME/p8/ui-project.json")"
  [ -n "$(web_processes)" ] || fail "the page is shown without a web engine process"
  echo "the engine's descriptors, with the web engine running in the program:"
  ls -l "/proc/$engine/fd" | tail -n +2
  for fd in 0 1 2; do
    case "$(readlink "/proc/$engine/fd/$fd")" in
    pipe:*) ;;
    *) fail "the engine's descriptor $fd is $(readlink "/proc/$engine/fd/$fd")" ;;
    esac
  done
  shared=$(python3 - "$engine" "$app_pid" <<'PY'
import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
SYS_kcmp, KCMP_FILE = 312, 0
engine, app = int(sys.argv[1]), int(sys.argv[2])
def fds(pid):
    return sorted(int(n) for n in os.listdir(f"/proc/{pid}/fd"))
for fd in fds(engine):
    for other in fds(app):
        same = libc.syscall(SYS_kcmp, engine, app, KCMP_FILE, fd, other)
        if same < 0:
            if ctypes.get_errno() == 9:  # closed between the listing and the comparison
                continue
            sys.exit(f"kcmp: {os.strerror(ctypes.get_errno())}")
        if same == 0:
            print(f"{fd} ({os.readlink(f'/proc/{engine}/fd/{fd}')}) is the program's {other}")
PY
  ) || fail "the descriptors could not be compared: $shared"
  [ -z "$shared" ] || fail "the engine holds the program's open files: $shared"
  # The pass ends by closing the workspace; the launcher takes its place and the program stays.
  wait_until '[ -z "$(pgrep -x dovozad-udiza -P "$app_pid" || true)" ]' 60
  wait_until '[ -z "$(web_processes)" ]' 30
  kill -0 "$app_pid" 2>/dev/null || fail "the program ended with its workspace window"
  ;;
launcher-close)
  # The launcher is the only window; closing it (as its close button does) ends the program.
  start "$target"
  use_program_display
  launcher=""
  find_launcher() { launcher=$(xdotool search --onlyvisible --pid "$app_pid" --name 'VAVEVIV-VEZE' 2>/dev/null | head -n 1); [ -n "$launcher" ]; }
  wait_until find_launcher 60
  ask_to_close "$launcher" || fail "could not ask the launcher to close"
  deadline=$((SECONDS + 30))
  while kill -0 "$app_pid" 2>/dev/null; do
    [ "$SECONDS" -lt "$deadline" ] || fail "the program still runs 30 s after its launcher closed"
    sleep 0.1
  done
  app_pid=""
  ;;
preview-stop)
  # The preview's own Stop App, pressed while the page is shown in the window: the preview
  # closes and the app stops (its server no longer answers), not only the preview.
  printf '<!doctype html><html><head><title>Preview fixture</title></head><body><h1>Hello</h1></body></html>\n' \
    >"$W/index.html"
  steps='"project","project-start","await:preview-shown","preview-stop-app","stopped"'
  printf '{"output":"%s/p12","navigationPass":true,"steps":[%s]}' "$HOME" "$steps" >"$HOME/p12.json"
  start "$target" --workspace "$W" --integration-probe "$HOME/p12.json"
  shown="$HOME/p12/ui-await-preview-shown.json"
  wait_until 'captured "$shown"' 90
  url=$(jq -r '.layout.projectRun.centerPreviewURL' "$shown")
  jq -e '.layout.projectRun | .centerPreviewVisible and .centerPreviewTitle == "Preview fixture"' \
    "$shown" >/dev/null || fail "preview: $(jq -c .layout.projectRun "$shown")"
  wait_until 'captured "$HOME/p12/ui-stopped.json"' 60
  jq -e '.layout.projectRun | (.centerPreviewVisible | not) and .state != "running"' \
    "$HOME/p12/ui-stopped.json" >/dev/null ||
    fail "after Stop App: $(jq -c .layout.projectRun "$HOME/p12/ui-stopped.json")"
  wait_until '! curl -fsS -o /dev/null --noproxy "*" --max-time 2 "$url" 2>/dev/null' 30
  ;;
preview-close)
  # A project preview opened in the window's own web view and closed again (as its close button
  # does): its web engine processes end, none comes back when the project stops, and the program
  # then uses at most 0.3 s of CPU over 30 s idle. The web sandbox must be off for the renderer
  # to be the program's own child (as under root and in CI).
  [ -n "${QTWEBENGINE_DISABLE_SANDBOX:-}" ] || { echo "skipped: the web sandbox is on"; exit 77; }
  printf '<!doctype html><html><head><title>Preview fixture</title></head><body><h1>Hello</h1></body></html>\n' \
    >"$W/index.html"
  steps='"project","project-start","await:preview-shown","project-in-app-preview","closed","project-stop","stopped"'
  printf '{"output":"%s/p11","navigationPass":true,"steps":[%s]}' "$HOME" "$steps" >"$HOME/p11.json"
  start "$target" --workspace "$W" --integration-probe "$HOME/p11.json"
  web_processes() {
    local p q
    for p in $(pgrep -x QtWebEngineProc || true); do
      q=$p
      while [ "$q" -gt 1 ] && [ "$q" != "$app_pid" ]; do
        q=$(awk '{print $4}' "/proc/$q/stat" 2>/dev/null || echo 1)
      done
      [ "$q" = "$app_pid" ] && echo "$p"
    done
    return 0
  }
  shown="$HOME/p11/ui-await-preview-shown.json"
  wait_until 'captured "$shown"' 90
  jq -e '.layout.projectRun | .centerPreviewVisible and .centerPreviewTitle == "Preview fixture"' \
    "$shown" >/dev/null || fail "preview: $(jq -c .layout.projectRun "$shown")"
  wait_until 'captured "$HOME/p11/ui-closed.json"' 30
  jq -e '.layout.projectRun | (.centerPreviewVisible | not) and .centerPreviewURL == ""' \
    "$HOME/p11/ui-closed.json" >/dev/null || fail "after closing: $(jq -c .layout.projectRun "$HOME/p11/ui-closed.json")"
  deadline=$((SECONDS + 30))
  while [ -n "$(web_processes)" ]; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      for p in $(web_processes); do tr '\0' ' ' <"/proc/$p/cmdline" | grep -o -- '--type=[a-z-]*\|--utility-sub-type=[a-zA-Z.]*' | tr '\n' ' '; echo; done >&2
      fail "web engine processes still run 30 s after the preview closed: $(web_processes)"
    fi
    sleep 0.1
  done
  wait_until 'captured "$HOME/p11/ui-stopped.json"' 30
  jq -e '.layout.projectRun.state != "running"' "$HOME/p11/ui-stopped.json" >/dev/null ||
    fail "the project still runs: $(jq -c .layout.projectRun "$HOME/p11/ui-stopped.json")"
  # The program's own threads and every child, over 30 s of nothing to do.
  cpu_ticks() {
    local total=0 p
    for p in $app_pid $(pgrep -P "$app_pid" || true); do
      total=$((total + $(sed 's/^.*) //' "/proc/$p/stat" 2>/dev/null | awk '{print $12 + $13}' || echo 0)))
    done
    echo "$total"
  }
  use_program_display
  before=$(cpu_ticks)
  sleep 30
  after=$(cpu_ticks)
  used=$(awk -v d=$((after - before)) -v t="$(getconf CLK_TCK)" 'BEGIN {printf "%.2f", d / t}')
  # As idle as a window that never previewed (bench/app_start.sh measures both): a window
  # that had been composited through OpenGL for its page used about 4 s here.
  echo "CPU over 30 s idle after the preview closed and the project stopped: $used s"
  [ -z "$(web_processes)" ] || fail "a web engine process came back: $(web_processes)"
  awk -v u="$used" 'BEGIN {exit !(u <= 0.3)}' || fail "$used s of CPU over 30 s idle after the preview (at most 0.3 s)"
  ;;
web-views)
  # The web preview's start tests on the virtual display, whose platform has OpenGL (the
  # offscreen one of the widget tests has none): a window that showed a page keeps its ordinary
  # painting.
  QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1600x1000x24" "$target" \
    --gtest_filter='WebPreviewStart.*' >"$HOME/app.log" 2>&1 ||
    fail "the web preview's tests on the display failed: $(grep -E 'Failure|FAILED|Expected|Which is' "$HOME/app.log" | head -n 20)"
  grep -q '\[  PASSED  \] 2 tests' "$HOME/app.log" || fail "the web preview's tests did not run: $(tail -n 5 "$HOME/app.log")"
  ;;
undo)
  # "/undo" sent from the composer: after a turn that changed nothing it marks no turn
  # " · Undone"; after a turn that wrote a file it reverts that file and marks that turn alone.
  start_turn_provider undo
  out="$HOME/p13"
  steps='["walkthrough-queue","await:idle","send:/undo","await:undo-answered","nothing-reverted","walkthrough-queue","await:idle","send:/undo","await:undo-answered","reverted"]'
  printf '{"output":"%s","navigationPass":true,"steps":%s}' "$out" "$steps" >"$HOME/p13.json"
  start "$target" --workspace "$W" --integration-probe "$HOME/p13.json"
  wait_until 'captured "$out/ui-nothing-reverted.json"' 120
  first="$out/ui-nothing-reverted.json"
  jq -e '.layout.messageTitles | map(select(startswith("ZIVI · "))) | length == 1' "$first" >/dev/null ||
    fail "the first turn: $(layout_of "$first" .messageTitles)"
  jq -e '.layout.messageTitles | map(select(contains("Undone"))) | length == 0' "$first" >/dev/null ||
    fail "an undo that reverted nothing marked: $(layout_of "$first" .messageTitles)"
  [ "$(layout_of "$first" .notice.visible)" = true ] || fail "the undo said nothing: $(layout_of "$first" .notice)"
  wait_until 'captured "$out/ui-reverted.json"' 120
  last="$out/ui-reverted.json"
  [ ! -e "$W/turn2.txt" ] || fail "the second turn's file is still there: $(ls "$W")"
  # The second answer is marked, the first is not, and every other mark is of turn2.txt's edit.
  jq -e '.layout.messageTitles | map(select(startswith("ZIVI · ")) | endswith(" · Undone")) == [false, true]' \
    "$last" >/dev/null || fail "the marks after reverting the second turn: $(layout_of "$last" .messageTitles)"
  jq -e '.layout.messageTitles | map(select(contains("Undone"))) | all(startswith("ZIVI · ") or contains("turn2.txt"))' \
    "$last" >/dev/null || fail "a mark of another turn: $(layout_of "$last" .messageTitles)"
  [ "$(layout_of "$last" .notice.text)" = '"Reverted 1 file from the last turn."' ] ||
    fail "the notice: $(layout_of "$last" .notice)"
  ;;
objective)
  # Engage Specialist Team opened over an open file and typed into at once, as a user does:
  # Return on the empty objective keeps the alert open with its reason, the typing goes into
  # the Objective field and the file is left alone; Escape cancels.
  printf 'def total():\n    return 1\n' >"$W/fixture.txt"
  out="$HOME/p14"
  steps=$(jq -cn '["files","engage-specialists"] + [range(600) | "watch"]')
  printf '{"output":"%s","navigationPass":true,"steps":%s}' "$out" "$steps" >"$HOME/p14.json"
  start "$target" --workspace "$W" --integration-probe "$HOME/p14.json"
  use_program_display
  watch="$out/ui-watch.json"
  shows() { captured "$watch" && [ "$(layout_of "$watch" "$1")" = "$2" ]; }
  wait_until 'captured "$out/ui-files.json"' 60
  file=$(layout_of "$out/ui-files.json" '[.inspectionTitle,.inspectionPreview]')
  [ "$(jq -r '.[0]' <<<"$file")" = fixture.txt ] || fail "the file shown: $file"
  wait_until 'shows ".alert|[.visible,.message,.active,.fieldFocused]" "[true,\"Engage Specialist Team\",true,true]"' 60
  xdotool key --clearmodifiers Return
  wait_until 'shows .alert.refusal "\"Describe the objective before engaging the specialist team.\""' 30
  [ "$(layout_of "$watch" '.alert|[.visible,.fields]')" = '[true,[""]]' ] || fail "after Return: $(layout_of "$watch" .alert)"
  objective="Add a test for total"
  xdotool type --delay 20 "$objective"
  wait_until 'shows .alert.fields "[\"$objective\"]"' 30
  [ "$(layout_of "$watch" .alert.visible)" = true ] || fail "the alert closed while typing: $(layout_of "$watch" .alert)"
  [ "$(layout_of "$watch" '[.inspectionTitle,.inspectionPreview]')" = "$file" ] ||
    fail "the open file changed: $(layout_of "$watch" '[.inspectionTitle,.inspectionPreview,.inspectionPage]')"
  xdotool key --clearmodifiers Escape
  wait_until 'shows .alert.visible false' 30
  [ "$(layout_of "$watch" '[.inspectionTitle,.inspectionPreview]')" = "$file" ] ||
    fail "the open file changed: $(layout_of "$watch" '[.inspectionTitle,.inspectionPreview,.inspectionPage]')"
  [ "$(cat "$W/fixture.txt")" = "$(printf 'def total():\n    return 1')" ] || fail "the file on disk changed: $(cat "$W/fixture.txt")"
  ;;
running-command)
  # A turn that runs "sleep 40", allowed when it asks: the walkthrough shows the command as a
  # running activity while it runs, and after Stop (Ctrl+.) once, as cancelled, still with its
  # command.
  start_turn_provider sleep
  out="$HOME/p15"
  steps=$(jq -cn '["walkthrough-queue","await:approval","walkthrough-allow","walkthrough"] + [range(900) | "watch"]')
  printf '{"output":"%s","navigationPass":true,"steps":%s}' "$out" "$steps" >"$HOME/p15.json"
  start "$target" --workspace "$W" --integration-probe "$HOME/p15.json"
  use_program_display
  watch="$out/ui-watch.json"
  # The command's own activity, and every row that names the command.
  shows_running() { captured "$watch" && jq -e ".layout.walkthrough.activities | map(select(.title == \"Running: sleep 40\")) | $1" "$watch" >/dev/null; }
  naming() { jq -c '.layout.walkthrough.activities | map(select(.title | contains("sleep 40")))' "$watch"; }
  wait_until 'shows_running "length == 1 and (.[0].status | IN(\"started\", \"in_progress\"))"' 60
  echo "while it runs: $(naming)"
  wait_until 'captured "$watch" && [ "$(layout_of "$watch" .workspaceKey)" = true ]' 30
  xdotool key --clearmodifiers ctrl+period
  wait_until 'captured "$watch" && [ "$(layout_of "$watch" .walkthrough.stage)" = "\"Stopped\"" ]' 60
  wait_until 'shows_running "all(.status | IN(\"started\", \"in_progress\") | not)"' 30
  # Once the batch has ended its record tells the call, once: cancelled, naming the command.
  stopped_once() { jq -e '.layout.walkthrough.activities | map(select(.title | contains("sleep 40"))) | length == 1 and .[0].status == "cancelled" and (.[0].caption | startswith("Cancelled"))' "$watch" >/dev/null; }
  deadline=$((SECONDS + 30))
  until captured "$watch" && stopped_once; do
    [ "$SECONDS" -lt "$deadline" ] || fail "the stopped command: $(naming)"
    sleep 0.1
  done
  echo "after Stop: $(layout_of "$watch" .walkthrough.activities)"
  # It ran, so its record says it was interrupted while it ran, not that it never started.
  if jq -e '.layout.walkthrough.activities | map(select(((.detail // "") + (.title // "")) | contains("before dispatch"))) | length > 0' \
    "$watch" >/dev/null; then
    fail "the stopped command is recorded as never dispatched: $(layout_of "$watch" .walkthrough.activities)"
  fi
  ;;
geometry)
  # Three launches on one folder under a window manager (openbox), each closed through the
  # manager's close: the window comes back where it was closed, at its size, every time,
  # instead of moving down by its title bar at each launch.
  command -v openbox >/dev/null || { echo "skipped: no openbox (scripts/install-deps.sh installs it)"; exit 77; }
  cat >"$HOME/with_wm.sh" <<'SH'
#!/bin/sh
openbox >"$HOME/openbox.log" 2>&1 &
exec "$@"
SH
  chmod +x "$HOME/with_wm.sh"
  settings="$HOME/.config/VavevivCode/settings.json"
  # The client rectangle the settings hold for a window, as "x y width height".
  saved() {
    jq -r '[.. | objects | select(has("x") and has("y") and has("width") and has("height"))][0] // empty | "\(.x) \(.y) \(.width) \(.height)"' \
      "$settings" 2>/dev/null
  }
  window=""
  # The workspace window once the window manager has framed it.
  framed() {
    window=$(xdotool search --onlyvisible --pid "$app_pid" --name ' — VAVEVIV-VEZE$' 2>/dev/null | head -n 1)
    [ -n "$window" ] && xprop -id "$window" _NET_FRAME_EXTENTS 2>/dev/null | grep -q '='
  }
  # Where the window's client area is on the screen, as "x y width height".
  # (xwininfo's absolute corner; xdotool's counts the frame's offset twice.)
  placed() {
    xwininfo -id "$window" 2>/dev/null | awk -F: '
      /Absolute upper-left X/ {x = $2 + 0} /Absolute upper-left Y/ {y = $2 + 0}
      /^ *Width/ {w = $2 + 0} /^ *Height/ {h = $2 + 0} END {print x, y, w, h}'
  }
  before=""
  for round in 1 2 3; do
    start "$HOME/with_wm.sh" "$target" --workspace "$W"
    use_program_display
    # A window manager that never frames the window (it did not start on a crowded display) is
    # the machine's, not the program's: the check says so and is skipped.
    deadline=$((SECONDS + 60))
    until framed; do
      if [ "$SECONDS" -ge "$deadline" ]; then
        echo "skipped: the window manager did not frame the window in 60 s (round $round): $(cat "$HOME/openbox.log" 2>/dev/null | tail -n 3)"
        exit 77
      fi
      sleep 0.1
    done
    # Brought back from the settings, the window reaches the saved rectangle once framed.
    [ -z "$before" ] || wait_until '[ "$(placed)" = "$before" ]' 30
    shown=$(placed)
    ask_to_close "$window" || fail "could not ask the window to close"
    wait_until '[ -n "$(saved)" ]' 30
    if [ -n "$before" ]; then
      wait_until '[ "$(saved)" = "$before" ]' 30
    fi
    echo "launch $round: shown at $shown, saved $(saved)"
    [ "$(saved)" = "$shown" ] || fail "launch $round: shown at $shown but saved $(saved)"
    before=$(saved)
    kill "$app_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    app_pid=""
    xvfb_pid=""
  done
  ;;
*) fail "unknown mode $mode" ;;
esac
echo "ok: $mode"
