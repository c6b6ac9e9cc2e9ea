#!/usr/bin/python3
"""Reads what the companion stand-in saw during the end-to-end run.

The input is the stand-in's output with each line prefixed by the wall-clock
time of its arrival ("1767243600.123 RECV 1 {...}"), as run-e2e records it.
Frames are numbered from 1 in order of arrival (RECV lines only).

  frames.py stamp                         stdin to stdout, prefixing times
  frames.py count FILE                    number of frames so far
  frames.py show FILE [FROM [TO]]         one readable line per frame
  frames.py wait FILE SECONDS FROM PATH [COND...]
        waits for the first frame numbered >= FROM whose "path" is PATH and
        whose payload meets every COND (KEY=TEXT, KEY==JSON, KEY>NUMBER,
        KEY:plain, KEY:param); prints its number. COND keys name payload
        members.
  frames.py wait-line FILE SECONDS WORD   waits for a stand-in line
                                          (LISTENING, OPEN, CLOSED ...)
  frames.py check-startup FILE INTEGRATION_GUID INSTANCE_GUID [--late]
        the four post-load frames; with --late the plain registration
        carries empty GUIDs (the activation reply came after the wait)
  frames.py check-resend FILE DELAY_MS SLACK_MS INTEGRATION_GUID INSTANCE_GUID
        the activation reply went out DELAY_MS after the activation
        request: a parameterised registration with empty GUIDs came before
        the reply, and one with both GUIDs arrives at most SLACK_MS after
        it; prints that one's number, its lag after the reply in
        seconds and the earlier one's number
  frames.py check-ids FILE                the msgIds run 1, 2, 3... in order
  frames.py check-lists FILE N COLLECTION INTEGRATION_GUID INSTANCE_GUID
        checks the parameterised registration numbered N against the
        fixture's collection COLLECTION
  frames.py registered FILE N             what the parameterised registration
                                          numbered N lists, in short: JSON
                                          {"collections":[..],"scenes":..,
                                          "video":..,"audio":..} (counts of
                                          scenes and of placed sources)
  frames.py check-status-rate FILE FROM COUNT
        the COUNT status reports from FROM on come about once a second
  frames.py check-stream FILE FROM TO
        the STREAMING status reports numbered FROM to TO: uptime counts on
        with the clock, no bitrate or framerate below 0 or above three
        times its median; prints the medians
  frames.py check-exit FILE SECONDS FROM INSTANCE_GUID
        waits for the end of the module's connection: from frame FROM on,
        one deactivation for INSTANCE_GUID, no frame after it, then a
        closing handshake with code 1000
  frames.py summary FILE                  JSON counts of frames by path

Exit 0 when the check holds, 1 with a message on stderr when it does not.
"""

import base64
import os
import json
import sys
import time

REGISTER = "/api/v1/integration/register"
ACTIVATE = "/api/v1/integration/activate"
ACTIONS = "/api/v1/actions/register"
INVOKE = "/api/v1/integration/sdk/action/invoke"
STATUS = "/api/v1/integration/obs/status"
DEACTIVATE = "/api/v1/integration/deactivate"

PLAIN_ACTIONS = [
    ("obs_stream_start", "APPLET_OBS_START_STREAM"),
    ("obs_stream_stop", "APPLET_OBS_STOP_STREAM"),
    ("obs_stream_toggle", "APPLET_OBS_TOGGLE_STREAM"),
    ("obs_recording_start", "APPLET_OBS_START_RECORDING"),
    ("obs_recording_stop", "APPLET_OBS_STOP_RECORDING"),
    ("obs_recording_toggle", "APPLET_OBS_TOGGLE_RECORDING"),
    ("obs_buffer_start", "APPLET_OBS_START_BUFFER"),
    ("obs_buffer_stop", "APPLET_OBS_STOP_BUFFER"),
    ("obs_buffer_toggle", "APPLET_OBS_TOGGLE_BUFFER"),
    ("obs_buffer_save", "APPLET_OBS_SAVE_BUFFER"),
    ("obs_desktop_mute", "APPLET_OBS_DESKTOP_MUTE"),
    ("obs_desktop_unmute", "APPLET_OBS_DESKTOP_UNMUTE"),
    ("obs_desktop_mute_toggle", "APPLET_OBS_DESKTOP_MUTE_TOGGLE"),
    ("obs_mic_mute", "APPLET_OBS_MIC_MUTE"),
    ("obs_mic_unmute", "APPLET_OBS_MIC_UNMUTE"),
    ("obs_mic_mute_toggle", "APPLET_OBS_MIC_MUTE_TOGGLE"),
]

# (action id, display key, list kind)
PARAM_ACTIONS = [
    ("obs_collection_activate", "APPLET_OBS_COLLECTION_ACTIVATE", "collection"),
    ("obs_scene_activate", "APPLET_OBS_SCENE_ACTIVATE", "scene"),
    ("obs_source_activate", "APPLET_OBS_SOURCE_ACTIVATE", "source"),
    ("obs_source_deactivate", "APPLET_OBS_SOURCE_DEACTIVATE", "source"),
    ("obs_source_toggle", "APPLET_OBS_SOURCE_TOGGLE", "source"),
    ("obs_mixer_mute", "APPLET_OBS_MIXER_MUTE", "mixer"),
    ("obs_mixer_unmute", "APPLET_OBS_MIXER_UNMUTE", "mixer"),
    ("obs_mixer_mute_toggle", "APPLET_OBS_MIXER_MUTE_TOGGLE", "mixer"),
]

LIST_KEYS = {
    "collection": ("collection_name", "APPLET_OBS_COLLECTION_SELECTION", "APPLET_OBS_COLLECTION_INVALID"),
    "scene": ("scene_name", "APPLET_OBS_SCENE_SELECTION", "APPLET_OBS_SCENE_INVALID"),
    "source": ("source_name", "APPLET_OBS_SOURCE_SELECTION", "APPLET_OBS_SOURCE_INVALID"),
    "mixer": ("mixer_name", "APPLET_OBS_MIXER_SELECTION", "APPLET_OBS_MIXER_INVALID"),
}

# The collections in the order OBS lists them, which the module keeps.
COLLECTIONS = ["E2E One", "E2E Two"]

# What OBS holds once it has loaded the fixture of make_obs_home.py, as the
# module must list it: scenes in byte order of their names, and for each the
# sources it places itself, in OBS's item order, repeats kept. Scenes and
# groups placed as items are video sources; a group's or a nested scene's
# own content is not listed under the holder.
EXPECTED = {
    "E2E One": {
        "Empty": {"video": [], "audio": []},
        "Main": {"video": ["Red", "Blue", "Red", "Grey", "Box"], "audio": ["Room Mic"]},
        "Nested Holder": {"video": ["Second", "Green"], "audio": []},
        "Second": {"video": ["Blue"], "audio": ["Room Mic", "Room Mic"]},
    },
    "E2E Two": {
        "Alpha": {"video": ["Yellow"], "audio": []},
        "Beta": {"video": ["White", "Yellow"], "audio": []},
    },
}


class CheckFailed(Exception):
    pass


def read_lines(path):
    out = []
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            stamp, _, rest = line.partition(" ")
            try:
                out.append((float(stamp), rest))
            except ValueError:
                out.append((0.0, line))
    return out


def frame_of_line(rest, n):
    _, opcode, text = (rest.split(" ", 2) + [""])[:3]
    try:
        value = json.loads(text)
    except ValueError:
        value = None
    return {"n": n, "t": 0.0, "opcode": int(opcode), "text": text, "json": value}


def read_frames(path):
    frames = []
    for stamp, rest in read_lines(path):
        if not rest.startswith("RECV "):
            continue
        frame = frame_of_line(rest, len(frames) + 1)
        frame["t"] = stamp
        frames.append(frame)
    return frames


def path_of(frame):
    j = frame["json"]
    return j.get("path", "") if isinstance(j, dict) else ""


def payload_of(frame):
    j = frame["json"]
    p = j.get("payload") if isinstance(j, dict) else None
    return p if isinstance(p, dict) else {}


def kind_of_registration(frame):
    ids = [a.get("actionId") for a in payload_of(frame).get("actions", [])
           if isinstance(a, dict)]
    if ids == [a for a, _ in PLAIN_ACTIONS]:
        return "plain"
    if ids == [a for a, _, _ in PARAM_ACTIONS]:
        return "param"
    return "other"


def describe(frame):
    path, p, j = path_of(frame), payload_of(frame), frame["json"]
    head = "#%d msgId=%s" % (frame["n"], j.get("msgId") if isinstance(j, dict) else "?")
    if frame["opcode"] != 1:
        head += " opcode=%d" % frame["opcode"]
    if path == REGISTER:
        return "%s register %s name=%s author=%s icon=%d chars" % (
            head, p.get("integrationIdentifier"), p.get("name"), p.get("author"),
            len(p.get("icon", "")))
    if path == ACTIVATE:
        return "%s activate %s sdkType=%s" % (head, p.get("integrationIdentifier"), p.get("sdkType"))
    if path == ACTIONS:
        kind = kind_of_registration(frame)
        text = "%s actions/register (%s, %d actions) instance=%s" % (
            head, kind, len(p.get("actions", [])), json.dumps(p.get("instance")))
        if kind == "param":
            lists = registered_lists(frame)
            text += " collections=%s scenes=%s" % (
                json.dumps(lists["collections"]), json.dumps(lists["scenes"]))
        return text
    if path == INVOKE:
        return "%s %s %s" % (head, j.get("verb"), path)
    if path == STATUS:
        return ("%s status %s scene=%s collection=%s profile=%s bitrate=%s framerate=%s "
                "uptime=%s cpu=%s studio=%s") % (
            head, p.get("currentState"), p.get("activeScene"), p.get("activeCollection"),
            p.get("activeProfile"), p.get("bitrate"), p.get("framerate"), p.get("uptime"),
            "%.1f" % p["cpuUsage"] if isinstance(p.get("cpuUsage"), (int, float)) else None,
            p.get("inStudioMode"))
    if path == DEACTIVATE:
        return "%s deactivate %s" % (head, json.dumps(p))
    return "%s %s" % (head, frame["text"][:200])


def condition_holds(frame, cond):
    p = payload_of(frame)
    if cond.endswith(":plain") or cond.endswith(":param"):
        return kind_of_registration(frame) == cond.rsplit(":", 1)[1]
    if ">" in cond:
        key, value = cond.split(">", 1)
        v = p.get(key)
        return isinstance(v, (int, float)) and not isinstance(v, bool) and v > float(value)
    if "==" in cond:
        key, value = cond.split("==", 1)
        return key in p and p[key] == json.loads(value)
    key, value = cond.split("=", 1)
    return key in p and (p[key] if isinstance(p[key], str) else json.dumps(p[key])) == value


def wait(path, seconds, first, want_path, conds):
    deadline = time.monotonic() + seconds
    while True:
        frames = read_frames(path)
        for f in frames[first - 1:]:
            if path_of(f) == want_path and all(condition_holds(f, c) for c in conds):
                return f["n"]
        if time.monotonic() >= deadline:
            seen = [describe(f) for f in frames[first - 1:]][-6:]
            raise CheckFailed(
                "no frame %s %s from #%d on within %gs; last frames seen:\n  %s"
                % (want_path, " ".join(conds), first, seconds, "\n  ".join(seen) or "(none)"))
        time.sleep(0.05)


def wait_line(path, seconds, word):
    deadline = time.monotonic() + seconds
    while True:
        for _, rest in read_lines(path):
            if rest.split(" ", 1)[0] == word:
                return rest
        if time.monotonic() >= deadline:
            raise CheckFailed("the stand-in printed no %s line within %gs" % (word, seconds))
        time.sleep(0.05)


def expect(cond, message):
    if not cond:
        raise CheckFailed(message)


def check_ids(path):
    frames = read_frames(path)
    expect(frames, "no frames")
    ids = [f["json"].get("msgId") if isinstance(f["json"], dict) else None for f in frames]
    want = [str(i + 1) for i in range(len(frames))]
    bad = [(f["n"], i) for f, i, w in zip(frames, ids, want) if i != w]
    expect(not bad, "msgIds out of order (frame, msgId): %s" % bad[:6])


def check_startup(path, integration_guid, instance_guid, late=False):
    frames = read_frames(path)
    expect(len(frames) >= 4, "fewer than four frames: %d" % len(frames))
    first = frames[:4]
    for i, f in enumerate(first):
        expect(f["opcode"] == 1, "frame #%d is not a text frame" % f["n"])
        expect(isinstance(f["json"], dict), "frame #%d is not a JSON object" % f["n"])
        expect(f["json"].get("msgId") == str(i + 1),
               "frame #%d has msgId %r, wanted %r" % (f["n"], f["json"].get("msgId"), str(i + 1)))
    reg, act, plain, sub = first
    expect(path_of(reg) == REGISTER and reg["json"].get("verb") == "SET",
           "frame #1 is not the register request: %s" % reg["text"][:200])
    p = payload_of(reg)
    expect(p.get("integrationIdentifier") == "varn_obs_plugin" and p.get("name") == "APPLET_OBS_NAME"
           and p.get("author") == "Varnell" and p.get("manualRegistration") is True,
           "register payload is off: %s" % json.dumps({k: v for k, v in p.items() if k != "icon"}))
    icon_png = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                            "obs_plugin", "companion", "icon.png")
    with open(icon_png, "rb") as f:
        want_icon = base64.b64encode(f.read()).decode("ascii")
    expect(p.get("icon") == want_icon,
           "icon is not the Base64 of icon.png (%d characters)" % len(p.get("icon", "")))
    expect(act["text"] == '{"msgId":"2","path":"%s","payload":{"integrationIdentifier":'
           '"varn_obs_plugin","sdkType":"ACTION"},"verb":"SET"}' % ACTIVATE,
           "frame #2 is not the activation request: %s" % act["text"])
    expect(path_of(plain) == ACTIONS and kind_of_registration(plain) == "plain",
           "frame #3 is not the plain-action registration: %s" % plain["text"][:300])
    actions = payload_of(plain)["actions"]
    expect([(a["actionId"], a["name"]) for a in actions] == PLAIN_ACTIONS
           and all(a["parameters"] == [] for a in actions),
           "plain actions are off: %s" % json.dumps(actions))
    want = {"instanceGuid": "" if late else instance_guid,
            "integrationGuid": "" if late else integration_guid}
    expect(payload_of(plain).get("instance") == want,
           "plain registration carries %s, wanted %s"
           % (json.dumps(payload_of(plain).get("instance")), json.dumps(want)))
    expect(sub["text"] == '{"msgId":"4","path":"%s","verb":"SUBSCRIBE"}' % INVOKE,
           "frame #4 is not the subscription: %s" % sub["text"])


def check_resend(path, delay, slack, integration_guid, instance_guid):
    empty = {"instanceGuid": "", "integrationGuid": ""}
    guids = {"instanceGuid": instance_guid, "integrationGuid": integration_guid}
    while True:
        frames = read_frames(path)
        activations = [f for f in frames if path_of(f) == ACTIVATE]
        expect(activations, "no activation request")
        reply = activations[0]["t"] + delay
        deadline = reply + slack
        params = [f for f in frames if path_of(f) == ACTIONS and kind_of_registration(f) == "param"]
        resent = [f for f in params if payload_of(f).get("instance") == guids]
        # The stamps are wall-clock times of arrival.
        if resent or time.time() >= deadline:
            break
        time.sleep(0.05)
    early = [f for f in params if payload_of(f).get("instance") == empty and f["t"] < reply]
    expect(early, "no parameterised registration with empty GUIDs before the reply at +%gs, so "
           "nothing had to be sent again; parameterised registrations: %s"
           % (delay, [describe(f) for f in params] or "(none)"))
    expect(resent, "no parameterised registration with the GUIDs within %gs of the reply (#%d had "
           "empty ones); registrations after it: %s"
           % (slack, early[0]["n"], [describe(f) for f in frames[early[0]["n"]:]
                                     if path_of(f) == ACTIONS] or "(none)"))
    first = resent[0]
    expect(first["n"] > early[0]["n"], "#%d with the GUIDs came before #%d with empty ones"
           % (first["n"], early[0]["n"]))
    lag = first["t"] - reply
    expect(lag <= slack, "#%d, the first parameterised registration with the GUIDs, came %.2fs "
           "after the reply (limit %gs)" % (first["n"], lag, slack))
    return "%d %.2f %d" % (first["n"], lag, early[0]["n"])


def registered_lists(frame):
    actions = payload_of(frame)["actions"]
    by_id = {a["actionId"]: a for a in actions}
    out = {}

    def one_list(action_id, kind):
        params = by_id[action_id]["parameters"]
        expect(len(params) == 1, "%s has %d parameters" % (action_id, len(params)))
        return check_list(params[0], kind, action_id)

    out["collections"] = [i["value"] for i in one_list("obs_collection_activate", "collection")]
    out["scenes"] = [i["value"] for i in one_list("obs_scene_activate", "scene")]
    for kind, key in (("source", "video"), ("mixer", "audio")):
        per_action = []
        for action_id, _, list_kind in PARAM_ACTIONS:
            if list_kind != kind:
                continue
            scenes = {}
            for item in one_list(action_id, "scene"):
                expect(len(item.get("parameters", [])) == 1,
                       "%s: scene %r carries no single inner list" % (action_id, item["value"]))
                scenes[item["value"]] = [i["value"] for i in check_list(
                    item["parameters"][0], kind, action_id)]
            per_action.append(scenes)
        expect(all(s == per_action[0] for s in per_action),
               "the three %s actions carry different lists" % kind)
        out[key] = per_action[0]
    return out


def check_list(parameter, kind, action_id):
    pid, assign, error = LIST_KEYS[kind]
    expect(parameter.get("parameterType") == "LIST" and parameter.get("parameterId") == pid
           and parameter.get("assignmentMessage") == assign and parameter.get("errorMessage") == error,
           "%s: list parameter header is off: %s" % (
               action_id, json.dumps({k: v for k, v in parameter.items() if k != "listSelection"})))
    items = parameter.get("listSelection")
    expect(isinstance(items, list), "%s: no listSelection array" % action_id)
    for item in items:
        expect(item.get("displayName") == item.get("value"),
               "%s: displayName and value differ: %s" % (action_id, json.dumps(item)))
    return items


def check_lists(path, n, collection, integration_guid, instance_guid):
    frames = read_frames(path)
    frame = frames[n - 1]
    expect(kind_of_registration(frame) == "param", "frame #%d is not a parameterised registration" % n)
    expect([(a["actionId"], a["name"]) for a in payload_of(frame)["actions"]]
           == [(a, k) for a, k, _ in PARAM_ACTIONS], "frame #%d: actions out of order" % n)
    expect(payload_of(frame).get("instance") == {"instanceGuid": instance_guid,
                                                 "integrationGuid": integration_guid},
           "frame #%d carries %s" % (n, json.dumps(payload_of(frame).get("instance"))))
    lists = registered_lists(frame)
    expected = EXPECTED[collection]
    expect(lists["collections"] == COLLECTIONS,
           "collections listed: %s, wanted %s" % (json.dumps(lists["collections"]),
                                                  json.dumps(COLLECTIONS)))
    scenes = sorted(expected, key=lambda s: s.encode("utf-8"))
    expect(lists["scenes"] == scenes, "scenes listed: %s, wanted %s" % (
        json.dumps(lists["scenes"]), json.dumps(scenes)))
    for key in ("video", "audio"):
        want = {s: expected[s][key] for s in scenes}
        expect(lists[key] == want and list(lists[key]) == scenes,
               "%s sources listed: %s, wanted %s" % (key, json.dumps(lists[key]), json.dumps(want)))


def registered_in_short(path, n):
    frame = read_frames(path)[n - 1]
    expect(kind_of_registration(frame) == "param", "frame #%d is not a parameterised registration" % n)
    lists = registered_lists(frame)
    return json.dumps({"collections": lists["collections"], "scenes": len(lists["scenes"]),
                       "video": sum(len(v) for v in lists["video"].values()),
                       "audio": sum(len(v) for v in lists["audio"].values())},
                      separators=(",", ":"), ensure_ascii=False)


def check_status_rate(path, first, count):
    deadline = time.monotonic() + count * 1.6 + 2
    while True:
        frames = [f for f in read_frames(path)[first - 1:] if path_of(f) == STATUS][:count]
        if len(frames) == count or time.monotonic() >= deadline:
            break
        time.sleep(0.1)
    expect(len(frames) == count, "only %d status reports from #%d on" % (len(frames), first))
    gaps = [b["t"] - a["t"] for a, b in zip(frames, frames[1:])]
    # One second of sleep plus the time to build and send; a registration
    # pass can hold the status lock a little longer.
    expect(all(0.8 <= g <= 1.6 for g in gaps), "status gaps in seconds: %s" % [round(g, 3) for g in gaps])
    return [round(g, 3) for g in gaps]


def exit_sequence(path, first, instance_guid):
    """None when the exit is as it must be, else what is wrong."""
    deact, after, closed = None, [], None
    n = 0
    for _, rest in read_lines(path):
        word = rest.split(" ", 1)[0]
        if word == "RECV":
            n += 1
            if n < first:
                continue
            frame = frame_of_line(rest, n)
            if deact is None and path_of(frame) == DEACTIVATE:
                deact = frame
            elif deact is not None:
                after.append(frame)
        elif word == "CLOSED" and n >= first - 1:
            closed = rest
            break
    if deact is None:
        return "no deactivation from #%d on%s" % (first, " before " + closed if closed else "")
    want = {"instanceGuid": instance_guid, "integrationIdentifier": "varn_obs_plugin",
            "sdkType": "ACTION"}
    if deact["json"].get("verb") != "SET" or payload_of(deact) != want:
        return "deactivation #%d is off: %s" % (deact["n"], deact["text"])
    if after:
        return "frames after the deactivation: %s" % [describe(f) for f in after][:3]
    if closed is None:
        return "deactivation #%d, then no close of the connection" % deact["n"]
    if closed.split()[-1] != "1000":
        return "deactivation #%d, then the connection ended with %s (1006: no close frame)" % (
            deact["n"], closed)
    return None


def check_exit(path, seconds, first, instance_guid):
    deadline = time.monotonic() + seconds
    while True:
        wrong = exit_sequence(path, first, instance_guid)
        if wrong is None or time.monotonic() >= deadline:
            break
        time.sleep(0.05)
    expect(wrong is None, wrong or "")


def uptime_seconds(text):
    h, m, sec = (int(x) for x in text.split(":"))
    return h * 3600 + m * 60 + sec


def median(values):
    v = sorted(values)
    mid = len(v) // 2
    return v[mid] if len(v) % 2 else (v[mid - 1] + v[mid]) / 2.0


def check_stream(path, first, last):
    reports = [f for f in read_frames(path)[first - 1:last]
               if path_of(f) == STATUS and payload_of(f).get("currentState") == "STREAMING"]
    expect(len(reports) >= 8, "only %d STREAMING reports in #%d..#%d" % (len(reports), first, last))
    rows = [(f["n"], f["t"], uptime_seconds(payload_of(f)["uptime"]), payload_of(f)["bitrate"],
             payload_of(f)["framerate"]) for f in reports]
    wrong = []
    # The uptime has whole seconds; a report's time stamp is its arrival.
    for (n0, t0, u0, _, _), (n1, t1, u1, _, _) in zip(rows, rows[1:]):
        if abs((u1 - u0) - (t1 - t0)) > 1.5:
            wrong.append("uptime went from %ds (#%d) to %ds (#%d) in %.2fs" % (u0, n0, u1, n1, t1 - t0))
    n0, t0, u0 = rows[0][:3]
    n1, t1, u1 = rows[-1][:3]
    if abs((u1 - u0) - (t1 - t0)) > 2.0:
        wrong.append("uptime counted %ds from #%d to #%d, the clock %.1fs" % (u1 - u0, n0, n1, t1 - t0))
    out = []
    for column, name, floor in ((3, "bitrate", 200.0), (4, "framerate", 10.0)):
        values = [r[column] for r in rows]
        m = median(values)
        out.append("%s median %s" % (name, m))
        if m < floor:
            wrong.append("the stream's median %s is %s: it did not really flow" % (name, m))
        bad = [(r[0], r[column]) for r in rows if not 0.0 <= r[column] <= 3.0 * m]
        if bad:
            wrong.append("%s outside 0..3 x median %s (frame, value): %s" % (name, m, bad))
    summary = "%d STREAMING reports, %s" % (len(rows), ", ".join(out))
    expect(not wrong, "%s; %s" % (summary, "; ".join(wrong)))
    return summary


def stamp():
    for line in sys.stdin:
        sys.stdout.write("%.3f %s" % (time.time(), line))
        sys.stdout.flush()


def main(argv):
    if not argv:
        sys.stderr.write(__doc__)
        return 2
    cmd, args = argv[0], argv[1:]
    try:
        if cmd == "stamp":
            stamp()
        elif cmd == "count":
            print(len(read_frames(args[0])))
        elif cmd == "show":
            first = int(args[1]) if len(args) > 1 else 1
            last = int(args[2]) if len(args) > 2 else None
            for f in read_frames(args[0])[first - 1:last]:
                print(describe(f))
        elif cmd == "wait":
            print(wait(args[0], float(args[1]), int(args[2]), args[3], args[4:]))
        elif cmd == "wait-line":
            print(wait_line(args[0], float(args[1]), args[2]))
        elif cmd == "check-startup":
            check_startup(args[0], args[1], args[2], late=args[3:] == ["--late"])
        elif cmd == "check-exit":
            check_exit(args[0], float(args[1]), int(args[2]), args[3])
        elif cmd == "check-resend":
            print(check_resend(args[0], float(args[1]) / 1000, float(args[2]) / 1000, args[3], args[4]))
        elif cmd == "check-ids":
            check_ids(args[0])
        elif cmd == "check-stream":
            print(check_stream(args[0], int(args[1]), int(args[2])))
        elif cmd == "check-lists":
            check_lists(args[0], int(args[1]), args[2], args[3], args[4])
        elif cmd == "registered":
            print(registered_in_short(args[0], int(args[1])))
        elif cmd == "check-status-rate":
            print(" ".join(str(g) for g in check_status_rate(args[0], int(args[1]), int(args[2]))))
        elif cmd == "summary":
            counts = {}
            for f in read_frames(args[0]):
                counts[path_of(f) or "?"] = counts.get(path_of(f) or "?", 0) + 1
            print(json.dumps(counts, sort_keys=True))
        else:
            raise CheckFailed("unknown subcommand %s" % cmd)
        return 0
    except CheckFailed as error:
        sys.stderr.write("frames: %s\n" % error)
        return 1
    except (OSError, IndexError, KeyError, TypeError, ValueError, AttributeError) as error:
        sys.stderr.write("frames: %s %s: %r\n" % (cmd, " ".join(args[:1]), error))
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
