#!/usr/bin/env python3
"""Drives the real JSON-lines worker (`dovozad-udiza --stdio`) for the benchmarks that measure
what the application meets: one long-lived worker, requests written to its input, answers and
events read from its output.

  worker_bench.py turns <program> <tree> <endpoint> <runs> <limit turn>
      One-word turns (`task.submit`, timed from the request to the run's final state), each
      after one file of the tree changed and followed by two `git status --porcelain`, timed
      alike: <runs> below the store's retention limit, then, once <limit turn> turns were
      made, <runs> past it. Prints one line per figure: "<name> <ms> <ms> ...".
  worker_bench.py paging <program> <folder> <file> <page bytes> <rounds> [<method>]
      Pages <file> through `files.readBinary` (or <method>, e.g. `files.read`) from offset 0
      to its end, <rounds> times, each
      beside one read + SHA-256 of the file in this process. The worker's processor time is
      read from /proc (the sum of its threads' run time), not from this client. Prints
      "paging <ns> ..." and "reference <ns> ...".
"""
import hashlib
import json
import os
import subprocess
import sys
import time


class Worker:
    def __init__(self, argv):
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, bufsize=0)
        self.next_id = 0
        self.buffered = b""
        self.request("hello", {})

    def send(self, method, params):
        self.next_id += 1
        request_id = f"b{self.next_id}"
        line = json.dumps({"v": 1, "kind": "request", "id": request_id, "workspace": "",
                           "session": "", "method": method, "params": params})
        self.proc.stdin.write(line.encode() + b"\n")
        return request_id

    def line(self):
        while b"\n" not in self.buffered:
            chunk = os.read(self.proc.stdout.fileno(), 1 << 20)
            if not chunk:
                raise SystemExit("the worker ended early")
            self.buffered += chunk
        line, _, self.buffered = self.buffered.partition(b"\n")
        return line

    # The answer to one request; events before it are passed over.
    def request(self, method, params):
        request_id = self.send(method, params)
        while True:
            frame = json.loads(self.line())
            if frame.get("kind") == "response" and frame.get("id") == request_id:
                if "error" in frame:
                    raise SystemExit(f"{method} failed: {frame['error']}")
                return frame.get("result")

    # Seconds from the submission of a one-word turn to its run's final state.
    def turn(self):
        start = time.perf_counter()
        result = self.request("task.submit", {"text": "hi"})
        run = result["run"]["id"]
        while True:
            frame = json.loads(self.line())
            payload = frame.get("payload")
            if frame.get("type") == "run.state" and isinstance(payload, dict) and payload.get("id") == run:
                state = payload.get("state")
                if state in ("completed", "failed", "cancelled"):
                    if state != "completed":
                        raise SystemExit(f"the turn ended {state}")
                    return time.perf_counter() - start

    # Nanoseconds the worker's threads have run, from /proc.
    def cpu_ns(self):
        total = 0
        base = f"/proc/{self.proc.pid}/task"
        for task in os.listdir(base):
            try:
                with open(f"{base}/{task}/schedstat") as f:
                    total += int(f.read().split()[0])
            except (FileNotFoundError, ProcessLookupError):
                pass # a thread that ended between the listing and the read
        return total

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=60)


def ms(seconds):
    return str(round(seconds * 1000, 1))


def git_status_twice(tree):
    start = time.perf_counter()
    for _ in range(2):
        subprocess.run(["git", "-C", tree, "status", "--porcelain"], stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


def change_one_file(tree, tag):
    with open(os.path.join(tree, "pkg00", "mod000", "file00.cc"), "a") as f:
        f.write(f"// {tag}\n")


def turns(program, tree, endpoint, runs, limit_turn):
    worker = Worker([program, "--stdio", "--cwd", tree, "--endpoint", endpoint, "--wire", "chat"])
    done = 0
    figures = {"below": [], "below_status": [], "past": [], "past_status": []}

    def timed(turn_key, status_key):
        nonlocal done
        change_one_file(tree, f"turn-{done}")
        figures[turn_key].append(worker.turn())
        done += 1
        figures[status_key].append(git_status_twice(tree))

    worker.turn() # warm-up: the first capture stores every file
    done = 1
    for _ in range(runs):
        timed("below", "below_status")
    while done < limit_turn:
        change_one_file(tree, f"turn-{done}")
        worker.turn()
        done += 1
    for _ in range(runs):
        timed("past", "past_status")
    worker.close()
    for key, values in figures.items():
        print(key, " ".join(ms(v) for v in values))


def paging(program, folder, file, page, rounds, method="files.readBinary"):
    worker = Worker([program, "--stdio", "--cwd", folder])
    path = os.path.join(folder, file)
    passes, references = [], []
    for _ in range(rounds):
        start = time.process_time_ns()
        with open(path, "rb") as f:
            hashlib.sha256(f.read()).hexdigest()
        references.append(time.process_time_ns() - start)
        before = worker.cpu_ns()
        offset = 0
        while True:
            page_answer = worker.request(method, {"path": file, "offset": offset, "limit": page})
            following = page_answer.get("nextOffset", 0)
            if not page_answer.get("more") or following <= offset:
                break
            offset = following
        passes.append(worker.cpu_ns() - before)
    worker.close()
    print("paging", " ".join(str(v) for v in passes))
    print("reference", " ".join(str(v) for v in references))


if __name__ == "__main__":
    mode = sys.argv[1] if len(sys.argv) > 1 else ""
    if mode == "turns" and len(sys.argv) == 7:
        turns(sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]), int(sys.argv[6]))
    elif mode == "paging" and len(sys.argv) in (7, 8):
        paging(sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]), int(sys.argv[6]), *sys.argv[7:])
    else:
        raise SystemExit(__doc__)
