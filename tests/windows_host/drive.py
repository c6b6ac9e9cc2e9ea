#!/usr/bin/python3
"""Drives the Windows module in a real Windows libobs under wine, against the
companion stand-in, and checks the whole dialogue.

usage: drive.py --wine WINE --host HOST_EXE --obs-bin OBS_BIN_WIN_PATH
                --module MODULE_WIN_PATH --companion COMPANION_CLI --out DIR

Three runs of the host, each to its own end: libobs alone (the allocation
baseline), the module with no companion listening, and the module with the
stand-in, through register, activation, subscription, status reports, all 24
invocations, a flood of malformed frames and obs_shutdown. Exit 0 when every
check holds; the figures go to stdout.
"""

import argparse
import json
import os
import re
import subprocess
import sys
import threading
import time

# No bytecode caches in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "e2e"))
import frames  # noqa: E402  (the end-to-end test's frame checks)

INTEGRATION_GUID = "6f1c2a9e-3b7d-4e58-9a41-0c2d8e7f5b13"
INSTANCE_GUID = "b2e4d6f8-1a3c-4e5f-8b7d-9c0e2f4a6b81"

# What the real obs-frontend-api.dll logs, at error level, for every call it
# cannot carry out without a front end; anything else at warning level or
# above fails the run.
NO_FRONTEND = re.compile(r"^Tried to call (obs_frontend_\w+) with no callbacks!$")

# Per action: the parameters sent, and the front-end calls whose log lines
# show that it ran. None for the audio channels (libobs has no audio device
# here, so their handlers find no source and call nothing that logs), and
# none that the status thread makes too, every second.
ACTION_PARAMS = {
    "obs_collection_activate": {"collection_name": "Untitled"},
    "obs_scene_activate": {"scene_name": "Scene"},
    "obs_source_activate": {"scene_name": "Scene", "source_name": "Camera"},
    "obs_source_deactivate": {"scene_name": "Scene", "source_name": "Camera"},
    "obs_source_toggle": {"scene_name": "Scene", "source_name": "Camera"},
    "obs_mixer_mute": {"scene_name": "Scene", "mixer_name": "Mic"},
    "obs_mixer_unmute": {"scene_name": "Scene", "mixer_name": "Mic"},
    "obs_mixer_mute_toggle": {"scene_name": "Scene", "mixer_name": "Mic"},
}


def expected_calls(action_id):
    for prefix, control in (("obs_stream_", "streaming"),
                            ("obs_recording_", "recording"),
                            ("obs_buffer_", "replay_buffer")):
        if action_id.startswith(prefix):
            verb = action_id[len(prefix):]
            if verb == "save":
                return ["obs_frontend_replay_buffer_save"]
            calls = []
            if control == "replay_buffer":
                calls.append("obs_frontend_replay_buffer_active")
            if verb != "stop":
                calls.append("obs_frontend_%s_start" % control)
            return calls
    if action_id == "obs_collection_activate":
        return ["obs_frontend_set_current_scene_collection"]
    if action_id in ACTION_PARAMS:
        return ["obs_frontend_get_scenes"]
    return []


class Failed(Exception):
    pass


def expect(cond, message):
    if not cond:
        raise Failed(message)


class Process:
    """A child whose output lines are kept, stamped, in order, and waited on
    with deadlines. They are read from its stdout (and copied, stamped, to
    log_path), or, given report_path, from the file it writes them to while
    its stdout and stderr go to log_path as they are."""

    def __init__(self, argv, log_path, report_path=None):
        self.lines = []
        self.cond = threading.Condition()
        if report_path:
            self.log = None
            with open(log_path, "wb") as log:
                self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE,
                                             stdout=log, stderr=log)
            target = lambda: self._tail(report_path)  # noqa: E731
        else:
            self.log = open(log_path, "w", encoding="utf-8")
            self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE,
                                         stderr=subprocess.STDOUT)
            target = lambda: self._read(self.proc.stdout)  # noqa: E731
        self.reader = threading.Thread(target=target, daemon=True)
        self.reader.start()

    def _add(self, raw):
        line = raw.decode("utf-8", "replace").rstrip("\r\n")
        stamp = time.time()
        with self.cond:
            self.lines.append((stamp, line))
            if self.log:
                self.log.write("%.3f %s\n" % (stamp, line))
                self.log.flush()
            self.cond.notify_all()

    def _end(self):
        with self.cond:
            self.lines.append((time.time(), None))
            self.cond.notify_all()

    def _read(self, stream):
        for raw in stream:
            self._add(raw)
        self._end()

    def _tail(self, path):
        pending = b""
        f = None
        while True:
            ended = self.proc.poll() is not None
            if f is None and os.path.exists(path):
                f = open(path, "rb")
            chunk = f.read() if f else b""
            pending += chunk
            while b"\n" in pending:
                raw, pending = pending.split(b"\n", 1)
                self._add(raw)
            if ended and not chunk:
                break
            if not chunk:
                time.sleep(0.02)
        if f:
            f.close()
        self._end()

    def snapshot(self):
        with self.cond:
            return [l for _, l in self.lines if l is not None]

    def wait_for(self, pred, seconds, what, count=1):
        """The count-th line that meets pred, waiting for it if need be."""
        deadline = time.monotonic() + seconds
        with self.cond:
            seen = 0
            checked = 0
            while True:
                for _, line in self.lines[checked:]:
                    checked += 1
                    if line is not None and pred(line):
                        seen += 1
                        if seen >= count:
                            return line
                ended = self.lines and self.lines[-1][1] is None
                left = deadline - time.monotonic()
                if ended or left <= 0:
                    tail = [l for _, l in self.lines[-8:] if l is not None]
                    raise Failed("%s: not seen within %gs%s; last lines:\n  %s" % (
                        what, seconds, " (output ended)" if ended else "",
                        "\n  ".join(tail) or "(none)"))
                self.cond.wait(min(left, 0.2))

    def count(self, pred):
        with self.cond:
            return sum(1 for _, l in self.lines if l is not None and pred(l))

    def send(self, data):
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def finish(self, seconds, what):
        try:
            rc = self.proc.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise Failed("%s did not end within %gs" % (what, seconds))
        self.reader.join(5)
        if self.log:
            self.log.close()
        return rc

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def value_of(lines, word):
    for line in lines:
        if line.startswith(word + " "):
            return line[len(word) + 1:]
    return None


def log_text(line):
    """The message of a host LOG line, or None."""
    m = re.match(r"^LOG \d+ (.*)$", line)
    return m.group(1) if m else None


def calls_of(name):
    text = "Tried to call %s with no callbacks!" % name
    return lambda line: log_text(line) == text


def frontend_calls(host):
    return host.count(lambda l: NO_FRONTEND.match(log_text(l) or "") is not None)


def check_log(lines, module_path):
    """libobs loaded every module asked for, and warned of nothing but the
    absent front end."""
    loading = [l for l in lines if l.startswith("LOG ") and "Loading module: " in l]
    if module_path:
        expect(any(l.endswith("Loading module: " + module_path) for l in loading),
               "libobs never logged that it loaded %s" % module_path)
    warnings = []
    for line in lines:
        m = re.match(r"^LOG (\d+) (.*)$", line)
        if m and int(m.group(1)) <= 200 and not NO_FRONTEND.match(m.group(2)):
            warnings.append(line)
    expect(not warnings, "libobs warned:\n  " + "\n  ".join(warnings))


def start_host(args, modules, name):
    report = os.path.join(args.out, name + ".report")
    return Process([args.wine, args.host, winpath(report), args.obs_bin] + modules,
                   os.path.join(args.out, name + ".log"), report_path=report)


def winpath(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def finish_host(host, args, what):
    rc = host.finish(60, what)
    lines = host.snapshot()
    expect(rc == 0 and value_of(lines, "EXIT") == "0",
           "%s exited %s (EXIT line %r)" % (what, rc, value_of(lines, "EXIT")))
    allocs = value_of(lines, "ALLOCS")
    expect(allocs is not None, "%s reported no ALLOCS line" % what)
    return lines, int(allocs), int(value_of(lines, "UI_TASKS") or -1)


def init_ms(lines, module_path):
    line = value_of(lines, "INIT")
    expect(line is not None, "no INIT line")
    ok, ms, path = line.split(" ", 2)
    expect(ok == "1" and path == module_path,
           "obs_init_module failed or was for another path: %s" % line)
    opened = value_of(lines, "OPEN")
    expect(opened == "0 " + module_path, "obs_open_module: %s" % opened)
    return float(ms)


def run_alone(args, modules, name):
    host = start_host(args, modules, name)
    try:
        host.wait_for(lambda l: l == "READY", 60, name + ": READY")
        host.send(b"stop\n")
        host.proc.stdin.close()
        return finish_host(host, args, name)
    finally:
        host.kill()


def malformed_frames():
    """(command, bytes) pairs for the stand-in: every way a frame can fail
    to be an invocation for us, and a few that must change nothing."""
    invoke = frames.INVOKE
    guid = INTEGRATION_GUID
    texts = [
        "not json", "{", "}", "[]", "null", "42", '"text"', "{}",
        '{"verb":1,"path":[],"payload":{}}',
        '{"verb":"BROADCAST","path":"%s"}' % invoke,
        '{"verb":"BROADCAST","path":"%s","payload":null}' % invoke,
        '{"verb":"BROADCAST","path":"%s","payload":"x"}' % invoke,
        '{"verb":"BROADCAST","path":"%s","payload":{"integrationGuid":7}}' % invoke,
        '{"verb":"BROADCAST","path":"%s","payload":{"integrationGuid":"%s"}}' % (invoke, guid),
        '{"verb":"BROADCAST","path":"%s","payload":{"integrationGuid":"%s","actionId":5}}'
        % (invoke, guid),
        '{"verb":"BROADCAST","path":"%s","payload":{"integrationGuid":"%s","actionId":"obs_nope",'
        '"parameters":{}}}' % (invoke, guid),
        # Parameters that are not all strings are refused whole.
        '{"verb":"BROADCAST","path":"%s","payload":{"integrationGuid":"%s",'
        '"actionId":"obs_scene_activate","parameters":{"scene_name":1}}}' % (invoke, guid),
        '{"verb":"BROADCAST","path":"%s","payload":{"integrationGuid":"%s",'
        '"actionId":"obs_stream_start","parameters":[]}}' % (invoke, guid),
        # Addressed to another integration.
        '{"verb":"BROADCAST","path":"%s","payload":{"integrationGuid":"other",'
        '"actionId":"obs_stream_start","parameters":{}}}' % invoke,
        # A failed result, and a second activation that must not replace
        # the GUIDs already stored.
        '{"verb":"BROADCAST","path":"%s","result":{"code":"FAILURE"},"payload":'
        '{"integrationGuid":"%s","actionId":"obs_stream_start","parameters":{}}}' % (invoke, guid),
        '{"verb":"SET","path":"%s","payload":{"integrationGuid":"x","instanceGuid":"y"}}'
        % frames.ACTIVATE,
        "[" * 5000 + "]" * 5000,
        '{"a":"' + "x" * 65536 + '"}',
    ]
    out = [b"SEND " + t.encode() + b"\n" for t in texts]
    # Not UTF-8: only as binary frames, since a text frame that is not
    # UTF-8 makes the WebSocket library itself end the connection (1007).
    out += [b"SENDBIN \xff\xfe{\"verb\":\"\xc3\"}\n",
            b"SENDBIN \x00\x01\x02binary\n",
            b"SENDBIN " + frames_invocation("obs_stream_start").encode() + b"\n"]
    return out


def frames_invocation(action_id, params=None):
    return json.dumps({"verb": "BROADCAST", "path": frames.INVOKE,
                       "payload": {"integrationGuid": INTEGRATION_GUID,
                                   "actionId": action_id,
                                   "parameters": params or {}}},
                      separators=(",", ":"))


def run_dialogue(args, out, baseline_ui_tasks):
    comp_log = os.path.join(out, "companion.log")
    companion = Process([args.companion], comp_log)
    host = None
    try:
        companion.wait_for(lambda l: l.startswith("LISTENING "), 20,
                           "stand-in listening")
        host = start_host(args, [args.module], "host-companion")
        host.wait_for(lambda l: l == "READY", 60, "host READY")
        companion.wait_for(lambda l: l.startswith("OPEN "), 5, "connection")
        # Post-load has sent its four requests; the subscription is the last.
        frames.wait(comp_log, 5, 1, frames.INVOKE, [])
        frames.check_startup(comp_log, INTEGRATION_GUID, INSTANCE_GUID)
        print("frames at start-up:")
        for f in frames.read_frames(comp_log)[:4]:
            print("  " + frames.describe(f))

        first_status = frames.wait(comp_log, 5, 5, frames.STATUS, [])
        gaps = frames.check_status_rate(comp_log, first_status, 4)
        status = frames.read_frames(comp_log)[first_status - 1]
        payload = frames.payload_of(status)
        # No front end: nothing streams or records, and no names are known.
        expect(payload.get("currentState") == "IDLE" and payload.get("uptime") == "00:00:00"
               and payload.get("bitrate") == 0 and payload.get("framerate") == 0
               and payload.get("inStudioMode") is False
               and not {"activeProfile", "activeCollection", "activeScene"} & set(payload),
               "status report is off: %s" % status["text"])
        print("status: %s; gaps %s s" % (frames.describe(status), gaps))

        # Every action in vocabulary order. Invocations run one at a time on
        # the client thread, so the log lines of the next action with any
        # show that the quiet ones before it returned.
        refused_before = frontend_calls(host)
        actions = [a for a, _ in frames.PLAIN_ACTIONS] + [a for a, _, _ in frames.PARAM_ACTIONS]
        expect(len(actions) == 24, "the action list has %d entries" % len(actions))
        for action_id in actions:
            before = {c: host.count(calls_of(c)) for c in expected_calls(action_id)}
            companion.send(b"SEND " + frames_invocation(
                action_id, ACTION_PARAMS.get(action_id)).encode() + b"\n")
            for call, n in before.items():
                host.wait_for(calls_of(call), 10, "%s: call of %s" % (action_id, call),
                              count=n + 1)
        print("invocations: all 24 carried out; obs-frontend-api.dll refused %d "
              "front-end calls meanwhile (status reports' included)"
              % (frontend_calls(host) - refused_before))

        flood = malformed_frames() * 10
        frames_before = len(frames.read_frames(comp_log))
        for line in flood:
            companion.send(line)
        # Still alive and still addressed: one more invocation runs.
        saves = calls_of("obs_frontend_replay_buffer_save")
        n = host.count(saves)
        companion.send(b"SEND " + frames_invocation("obs_buffer_save").encode() + b"\n")
        host.wait_for(saves, 20, "invocation after the flood", count=n + 1)
        after = frames.wait(comp_log, 5, frames_before + 1, frames.STATUS, [])
        print("flood: %d malformed frames; the module still carries out "
              "invocations and reports (frame #%d)" % (len(flood), after))

        host.send(b"stop\n")
        host.proc.stdin.close()
        deactivation = frames.wait(comp_log, 30, after + 1, frames.DEACTIVATE, [])
        deact = frames.read_frames(comp_log)[deactivation - 1]
        expect(frames.payload_of(deact) == {"instanceGuid": INSTANCE_GUID,
                                            "integrationIdentifier": "varn_obs_plugin",
                                            "sdkType": "ACTION"},
               "deactivation is off: %s" % deact["text"])
        closed = companion.wait_for(lambda l: l.startswith("CLOSED "), 30, "connection close")
        code = int(closed.split()[2])
        seen = companion.snapshot()
        expect(seen.index(closed) > next(i for i, l in enumerate(seen)
                                         if l.startswith("RECV ") and frames.DEACTIVATE in l),
               "the connection closed before the deactivation arrived")
        print("exit: %s; then %s" % (frames.describe(deact), closed))
        # A normal closure from the module, not a dropped connection (1006).
        expect(code == 1000, "the connection ended with code %d, not 1000" % code)
        lines, allocs, ui_tasks = finish_host(host, args, "host with companion")
        check_log(lines, args.module)
        # The 8 parameterised invocations went through libobs's UI queue to
        # the host's UI thread.
        expect(ui_tasks >= baseline_ui_tasks + 8,
               "only %d UI tasks ran (libobs alone: %d)" % (ui_tasks, baseline_ui_tasks))
        return lines, allocs, ui_tasks
    finally:
        if host:
            host.kill()
        if companion.proc.poll() is None:
            companion.send(b"QUIT\n")
        try:
            companion.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            companion.kill()


def main():
    parser = argparse.ArgumentParser()
    for name in ("wine", "host", "obs-bin", "module", "companion", "out"):
        parser.add_argument("--" + name, required=True)
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    try:
        lines, base_allocs, base_ui = run_alone(args, [], "host-alone")
        check_log(lines, None)
        version = int(value_of(lines, "VERSION").split()[-1], 16)
        dotted = "%d.%d.%d" % (version >> 24, (version >> 16) & 0xFF, version & 0xFFFF)
        print("libobs %s alone: ALLOCS %d after obs_shutdown, %d UI tasks" % (
            dotted, base_allocs, base_ui))
        expect(version >> 24 == 31, "libobs is not 31: %s" % dotted)

        lines, alone_allocs, _ = run_alone(args, [args.module],
                                           "host-no-companion")
        check_log(lines, args.module)
        ms_alone = init_ms(lines, args.module)
        print("module, no companion: obs_init_module %.1f ms, ALLOCS %d" % (
            ms_alone, alone_allocs))

        lines, allocs, ui_tasks = run_dialogue(args, args.out, base_ui)
        ms_companion = init_ms(lines, args.module)
        print("module with companion: obs_init_module %.1f ms, ALLOCS %d, "
              "%d UI tasks" % (ms_companion, allocs, ui_tasks))
        # A refused connection and an accepted one both end the start-up
        # wait as soon as they happen; the second is only the bound.
        expect(ms_alone < 100, "init without companion took %.1f ms" % ms_alone)
        expect(ms_companion < 900, "init with companion took %.1f ms" % ms_companion)
        expect(alone_allocs <= base_allocs and allocs <= base_allocs,
               "the module leaves allocations: %d and %d, libobs alone %d" % (
                   alone_allocs, allocs, base_allocs))
    except (Failed, frames.CheckFailed) as error:
        print("FAILED: %s" % error, file=sys.stderr)
        return 1
    print("OK: the module ran in libobs %s under wine" % dotted)
    return 0


if __name__ == "__main__":
    sys.exit(main())
