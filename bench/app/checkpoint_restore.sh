#!/usr/bin/env bash
# How long a checkpoint restore of five files takes in the window, from the click on
# "Restore & Continue" to the window being idle again, through the real engine worker:
#
#   bench/app/checkpoint_restore.sh [build folder] [runs]     (defaults: build, 3)
#
# One workspace window on a virtual display is driven through the integration probe (so the
# build needs VAVEVIV_TEST_HOOKS=ON). A loopback provider answers the first turn with five
# write_file calls (a 2,000-line file each) and the second with one more; the checkpoint taken
# before the second turn is then reviewed and restored. Goal: at most 1 s on this machine.
# Prints each run and the best; exits 1 when the best misses the goal.
#
# The window's requests to the worker are read off an strace of the program (write calls
# only), which also slows it a little: from its checkpoint.restore request to the conversation
# list it asks for when the restore is confirmed, the last thing the restore does before the
# window takes input again.
#
# Measured in December 2026 on the shared 15-core machine: about 0.23 s (the engine's
# checkpoint.restore about 110 ms, the confirming snapshot a few ms, the rest the window's
# rebuild of the transcript and its reads of the restored runs' activity).
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
runs=${2:-3}
program="$build/native/VavevivCode"
[[ -x "$program" ]] || { echo "missing $program: build the VavevivCode target first" >&2; exit 2; }
grep -q '^VAVEVIV_TEST_HOOKS:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null ||
  { echo "the probe needs a build with VAVEVIV_TEST_HOOKS=ON" >&2; exit 2; }
for tool in xvfb-run python3 jq strace; do
  command -v "$tool" >/dev/null || { echo "$tool is needed: run scripts/install-deps.sh" >&2; exit 2; }
done
goal_ms=1000

one_run() {
  local home work out provider_pid app_runner port
  home=$(mktemp -d)
  work=$(mktemp -d)
  out="$home/probe"
  export HOME="$home" VAVEVIV_OFFLINE_PRICING=1 OPENAI_API_KEY=sk-test
  export GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1
  unset VAVEVIV_MICRO QT_QPA_PLATFORM
  cat >"$home/provider.py" <<'PY'
import http.server, json, sys
turns = []
def answer(message, reason):
    return json.dumps({"choices": [{"index": 0, "finish_reason": reason,
                                    "message": dict(role="assistant", **message)}]}).encode()
class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = json.loads(self.rfile.read(int(self.headers.get("Content-Length", "0"))) or b"{}")
        messages = body.get("messages") or [{}]
        if body.get("tools") and messages[-1].get("role") == "user":
            turns.append(1)
            turn = len(turns)
            count = 5 if turn == 1 else 1
            calls = [{"id": "call_%d_%d" % (turn, k), "type": "function",
                      "function": {"name": "write_file", "arguments": json.dumps(
                          {"path": "file%d_%d.txt" % (turn, k), "content": "line\n" * 2000})}}
                     for k in range(count)]
            reply = answer({"content": None, "tool_calls": calls}, "tool_calls")
        else:
            reply = answer({"content": "Wrote the files."}, "stop")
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
  coproc PROVIDER { exec python3 "$home/provider.py"; }
  provider_pid=$PROVIDER_PID
  read -r port <&"${PROVIDER[0]}"
  export OPENAI_BASE_URL="http://127.0.0.1:$port/v1"
  # The restore of the checkpoint before the second turn puts the five files of the first
  # back as they were and takes the second turn's file away. Two captures with nothing
  # between them give the capture's own cost.
  local steps='["walkthrough-queue","await:idle","walkthrough-queue","await:idle","checkpoint-link-before:2","await:checkpoint-selected","checkpoint-review-selected","await:checkpoint-reviewing","checkpoint-restore","await:idle"]'
  printf '{"output":"%s","navigationPass":true,"steps":%s}' "$out" "$steps" >"$home/probe.json"
  xvfb-run -a -s "-screen 0 1600x1000x24" strace -f -ttt -e trace=write -s 100 -o "$home/trace" \
    "$program" --workspace "$work" --integration-probe "$home/probe.json" >"$home/app.log" 2>&1 &
  app_runner=$!
  local deadline=$((SECONDS + 180))
  until [[ -s "$out/ui-await-idle.json" ]] && jq -e . "$out/ui-await-idle.json" >/dev/null 2>&1 &&
    [[ "$out/ui-await-idle.json" -nt "$out/ui-checkpoint-restore.json" ]] &&
    [[ -e "$out/ui-checkpoint-restore.json" ]]; do
    if ((SECONDS > deadline)) || ! kill -0 "$app_runner" 2>/dev/null; then
      echo "the restore did not finish; the program said:" >&2
      tail -n 20 "$home/app.log" >&2
      kill "$provider_pid" 2>/dev/null || true
      pkill -P "$app_runner" 2>/dev/null || true
      rm -rf "$home" "$work"
      return 1
    fi
    sleep 0.05
  done
  # From the window's checkpoint.restore request to the conversation list it asks for once the
  # restore is confirmed (the last step of the restore, just before the window takes input).
  python3 - "$home/trace" <<'PY'
import sys
start = done = None
for line in open(sys.argv[1], errors="replace"):
    if "write(" not in line or '\\"kind\\":\\"request\\"' not in line:
        continue
    at = float(line.split()[1])
    if start is None and '\\"method\\":\\"checkpoint.restore\\"' in line:
        start = at
    elif start is not None and '\\"method\\":\\"conversation.list\\"' in line:
        done = at
        break
if start is None or done is None:
    sys.exit("the trace holds no restore and its conversation list")
print(f"{(done - start) * 1000:.0f}")
PY
  ls "$work" >"$home/files"
  grep -q '^file2_0.txt$' "$home/files" && echo "the restore left the second turn's file" >&2
  kill "$provider_pid" 2>/dev/null || true
  pkill -P "$app_runner" 2>/dev/null || true
  wait "$app_runner" 2>/dev/null || true
  rm -rf "$home" "$work"
}

best=""
for ((run = 1; run <= runs; ++run)); do
  ms=$(one_run)
  echo "run $run: restore ${ms} ms"
  if [[ -z "$best" || "$ms" -lt "$best" ]]; then best=$ms; fi
done
echo "best: ${best} ms (goal ${goal_ms} ms)"
[[ "$best" -le "$goal_ms" ]]
