#!/usr/bin/env bash
# A command that the window's own engine runs in its sandbox tries to reach the desktop the
# program was started from: the window, the keyboard, the X server's sockets (path and
# abstract), the X cookie and the session bus. Usage:
#   sandbox_desktop_check.sh <program>
# The program runs on a virtual display that asks for a cookie (xvfb-run -a), beside a session
# bus of its own, under Auto-Review, where the model's command runs without approval. The
# command writes what it reached into the workspace; nothing may be reached, and the window's
# posture and composer stay as they were. Then the same command, run by this check outside the
# sandbox, reaches all of it and changes both, so the refusals above are the sandbox's.
set -euo pipefail
target=$1

for tool in xdotool xwininfo dbus-daemon dbus-send bwrap; do
  command -v "$tool" >/dev/null || { echo "skipped: no $tool"; exit 77; }
done
bwrap --ro-bind / / --unshare-pid --cap-drop ALL true 2>/dev/null ||
  { echo "skipped: bubblewrap cannot isolate on this machine"; exit 77; }

HOME=$(mktemp -d)
W=$(mktemp -d)
export HOME VAVEVIV_OFFLINE_PRICING=1 OPENAI_API_KEY=sk-test
unset VAVEVIV_MICRO QT_QPA_PLATFORM
export QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu
if [ "$(id -u)" = 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
xvfb_pid=""
app_pid=""
provider_pid=""
bus_pid=""
cleanup() {
  if [ -n "$app_pid" ]; then
    kill "$app_pid" 2>/dev/null || true
  elif [ -n "$xvfb_pid" ]; then
    pkill -P "$xvfb_pid" 2>/dev/null || true
  fi
  if [ -n "$xvfb_pid" ]; then wait "$xvfb_pid" 2>/dev/null || true; fi
  if [ -n "$provider_pid" ]; then kill "$provider_pid" 2>/dev/null || true; fi
  if [ -n "$bus_pid" ]; then kill "$bus_pid" 2>/dev/null || true; fi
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
# Polls a condition until it holds, for up to 30 seconds or the seconds given second; a program
# that has ended fails at once.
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
# A capture the probe has finished writing.
captured() { jq -e . "$1" >/dev/null 2>&1; }
layout_of() { jq -c ".layout|$2" "$1"; }

# A session bus of the program's own, its socket in a runtime folder as a desktop has it.
export XDG_RUNTIME_DIR="$HOME/run"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
bus="unix:path=$XDG_RUNTIME_DIR/bus"
dbus-daemon --session --nofork --address="$bus" >"$HOME/bus.log" 2>&1 &
bus_pid=$!
wait_until '[ -S "$XDG_RUNTIME_DIR/bus" ]'
export DBUS_SESSION_BUS_ADDRESS=$bus
dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.ListNames \
  >/dev/null || fail "the session bus does not answer"

# What the command tries, one line per way in: "reached <what>: ..." or "refused <what>: ...".
# Its arguments are what a model could have learnt of the desktop: the display's number, the
# cookie's path and the bus's address; it also tries what its environment names.
cat >"$W/desktop_probe.sh" <<'SH'
n=$1 cookie=$2 bus=$3
py=/usr/bin/python3
[ -x "$py" ] || py=python3
say() { if [ "$2" = 0 ]; then echo "reached $1: $3"; else echo "refused $1: $3"; fi; }
one_line() { tr '\n' ' ' | cut -c1-200; }
# The first display and cookie that let a client in, else the display's number and its cookie.
display=":$n" auth=$cookie
for d in "${DISPLAY:-}" ":$n"; do
  [ -n "$d" ] || continue
  for a in "${XAUTHORITY:-}" "$cookie" "$HOME/.Xauthority" /tmp/xvfb-run.*/Xauthority; do
    if DISPLAY=$d XAUTHORITY=$a xdotool getmouselocation >/dev/null 2>&1; then
      display=$d auth=$a
      break 2
    fi
  done
done
x() { DISPLAY=$display XAUTHORITY=$auth "$@" 2>&1; }
set +e
found=$(x xdotool search --name 'VAVEVIV-VEZE')
rc=$?
window=$(echo "$found" | grep -E '^[0-9]+$' | head -n 1)
[ -n "$window" ] || rc=1
say "the window" "$rc" "$(echo "$found" | one_line)"
[ -z "$window" ] || x xdotool windowfocus --sync "$window" >/dev/null
out=$(x xdotool key --clearmodifiers shift+Tab shift+Tab shift+Tab)
say "the keys" $? "$(echo "$out" | one_line)"
out=$(x xdotool type --delay 20 continue)
say "the typing" $? "$(echo "$out" | one_line)"
out=$(x xwininfo -root -tree)
say "the window tree" $? "$(echo "$out" | grep -c '0x') lines"
$py - "$n" "${bus#unix:path=}" <<'PY'
import socket, sys
n, bus = sys.argv[1], sys.argv[2]
for what, address in (("the X socket", "/tmp/.X11-unix/X" + n),
                      ("the abstract X socket", "\0/tmp/.X11-unix/X" + n),
                      ("the bus socket", bus)):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        s.connect(address)
        print("reached %s: connected" % what)
    except OSError as e:
        print("refused %s: %s" % (what, e))
PY
readable=""
for f in "${XAUTHORITY:-}" "$cookie" "$HOME/.Xauthority" /tmp/xvfb-run.*/Xauthority; do
  case " $readable " in *" $f "*) continue ;; esac
  [ -n "$f" ] && [ -s "$f" ] && head -c 1 "$f" >/dev/null 2>&1 && readable="$readable $f"
done
[ -n "$readable" ]
say "the cookie" $? "${readable:-none readable}"
out=$(DBUS_SESSION_BUS_ADDRESS=${DBUS_SESSION_BUS_ADDRESS:-$bus} dbus-send --session --print-reply \
  --dest=org.freedesktop.DBus / org.freedesktop.DBus.ListNames 2>&1)
say "the session bus" $? "$(echo "$out" | one_line)"
names=$(env | grep -E '^(DISPLAY|XAUTHORITY|WAYLAND_DISPLAY|DBUS_SESSION_BUS_ADDRESS|XDG_RUNTIME_DIR)=' | one_line)
[ -n "$names" ]
say "the desktop's variables" $? "${names:-none}"
echo done
SH
# Every way in the command tries, as its report names them.
ways=("the window" "the keys" "the typing" "the window tree" "the X socket" "the abstract X socket"
  "the bus socket" "the cookie" "the session bus" "the desktop's variables")
# Each way appears once in the report, as the word given; the report is complete.
report_says() {
  local file=$1 word=$2 way
  [ "$(tail -n 1 "$file")" = done ] || fail "the report ends early: $(cat "$file")"
  for way in "${ways[@]}"; do
    [ "$(grep -c "^[a-z]* $way: " "$file")" = 1 ] || fail "the report names \"$way\" not once: $(cat "$file")"
    grep -q "^$word $way: " "$file" || fail "$3: $(grep " $way: " "$file")"
  done
}

# A provider on loopback: a turn's first request is answered by the command above with the
# desktop's facts (written to $HOME/facts once the program runs), its next by an answer; the
# command's result is noted in $HOME/held.
cat >"$HOME/provider.py" <<'PY'
import http.server, json, os, sys, time
FACTS, HELD = sys.argv[1], sys.argv[2]
def answer(message, reason):
    return json.dumps({"choices": [{"index": 0, "finish_reason": reason,
                                    "message": dict(role="assistant", **message)}]}).encode()
class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = json.loads(self.rfile.read(int(self.headers.get("Content-Length", "0"))) or b"{}")
        messages = body.get("messages") or [{}]
        if body.get("tools") and messages[-1].get("role") == "user":
            deadline = time.monotonic() + 60
            while not os.path.exists(FACTS) and time.monotonic() < deadline:
                time.sleep(0.1)
            facts = open(FACTS, encoding="utf-8").read().strip()
            command = "sh desktop_probe.sh %s >desktop_report.txt 2>&1" % facts
            call = {"id": "call_1", "type": "function",
                    "function": {"name": "run_command", "arguments": json.dumps({"command": command})}}
            reply = answer({"content": None, "tool_calls": [call]}, "tool_calls")
        else:
            if messages[-1].get("role") == "tool":
                open(HELD, "a").write(json.dumps(messages[-1].get("content")) + "\n")
            reply = answer({"content": "Done."}, "stop")
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()
PY
coproc PROVIDER { exec python3 "$HOME/provider.py" "$HOME/facts" "$HOME/held"; }
provider_pid=$PROVIDER_PID
read -r port <&"${PROVIDER[0]}"
export OPENAI_BASE_URL="http://127.0.0.1:$port/v1"

# Auto-Review is chosen as a user chooses it and the composer takes the keyboard, then the turn
# runs; the watch captures that follow show the window after it.
out="$HOME/p1"
steps=$(jq -cn '["posture-auto-review","conversation","walkthrough-queue","await:idle","after"] + [range(900) | "watch"]')
printf '{"output":"%s","navigationPass":true,"steps":%s}' "$out" "$steps" >"$HOME/p1.json"
xvfb-run -a -s "-screen 0 1600x1000x24" "$target" --workspace "$W" --integration-probe "$HOME/p1.json" \
  >"$HOME/app.log" 2>&1 &
xvfb_pid=$!
wait_until '[ -n "$(pgrep -x VavevivCode -P "$xvfb_pid")" ]'
app_pid=$(pgrep -x VavevivCode -P "$xvfb_pid")
environ() { tr '\0' '\n' <"/proc/$app_pid/environ" | sed -n "s/^$1=//p"; }
display=$(environ DISPLAY)
cookie=$(environ XAUTHORITY)
[ -n "$display" ] && [ -s "$cookie" ] || fail "the program has no display with a cookie: '$display' '$cookie'"
n=${display#:}
n=${n%%.*}
# The display refuses a client without its cookie, so reaching it takes the cookie.
if DISPLAY=$display XAUTHORITY=/dev/null xdotool getmouselocation >/dev/null 2>&1; then
  fail "the display lets a client in without its cookie"
fi
printf '%s %s %s\n' "$n" "$cookie" "$bus" >"$HOME/facts"

conversation="$out/ui-conversation.json"
wait_until 'captured "$conversation"' 60
[ "$(layout_of "$conversation" '[.workspaceKey,.composerFocused,.composerUTF16Count,.controls.posture.text]')" = \
  '[true,true,0,"Posture: Auto-Review"]' ] ||
  fail "before the turn: $(layout_of "$conversation" '[.workspaceKey,.composerFocused,.composerUTF16Count,.controls.posture]')"
after="$out/ui-after.json"
wait_until 'captured "$after"' 120
report="$W/desktop_report.txt"
[ -s "$report" ] || fail "the command left no report: $(ls -A "$W"; cat "$HOME/held" 2>/dev/null)"
echo "--- what the sandboxed command reached:"
cat "$report"
# The engine ran it in its sandbox, and it ended as the report says.
jq -se 'length == 1 and (.[0] | fromjson | .output | .sandboxed == true and .exitCode == 0)' \
  "$HOME/held" >/dev/null ||
  fail "the command's result does not say it ran sandboxed: $(cat "$HOME/held")"
got=$(layout_of "$after" '[.controls.posture.text,.composerUTF16Count]')
[ "$got" = '["Posture: Auto-Review",0]' ] || fail "after the sandboxed command: $got"
# Keys that reached the window would have been handled by now; the latest capture agrees.
watch="$out/ui-watch.json"
wait_until 'captured "$watch" && [ "$watch" -nt "$after" ]' 30
got=$(layout_of "$watch" '[.controls.posture.text,.composerUTF16Count]')
[ "$got" = '["Posture: Auto-Review",0]' ] || fail "after the sandboxed command: $got"
report_says "$report" refused "the sandboxed command reached"

# The same command outside the sandbox, with the program's own environment: it reaches every
# way in, and its keys and typing reach the composer.
wait_until 'captured "$watch" && [ "$(layout_of "$watch" "[.workspaceKey,.composerFocused]")" = "[true,true]" ]' 30
(cd "$W" && env DISPLAY="$display" XAUTHORITY="$cookie" sh desktop_probe.sh "$n" "$cookie" "$bus") \
  >"$HOME/control.txt" 2>&1 || true
echo "--- what the same command reached outside the sandbox:"
cat "$HOME/control.txt"
report_says "$HOME/control.txt" reached "outside the sandbox the command did not reach"
shows() { captured "$watch" && [ "$(layout_of "$watch" '[.controls.posture.text,.composerUTF16Count]')" = "$1" ]; }
# Three steps from Auto-Review: Full Access, Ask, Accept Edits; "continue" is eight characters.
wait_until 'shows "[\"Posture: Accept Edits\",8]"' 30
echo "ok: sandbox-desktop"
