#!/usr/bin/python3
"""Reads what the companion stand-in saw during the end-to-end run.

The input is the stand-in's output with each line prefixed by the wall-clock
time of its arrival ("1767243600.123 RECV 1 {...}"), as run-e2e records it.
Frames are numbered from 1 in order of arrival (RECV lines only).

  frames.py stamp                         stdin to stdout, prefixing times
  frames.py count FILE                    number of frames so far
  frames.py show FILE [FROM]              one readable line per frame
  frames.py wait FILE SECONDS FROM PATH [COND...]
        waits for the first frame numbered >= FROM whose "path" is PATH and
        whose payload meets every COND (KEY=TEXT, KEY>NUMBER, KEY:plain,
        KEY:param); prints its number. COND keys name payload members.
  frames.py wait-line FILE SECONDS WORD   waits for a stand-in line
                                          (LISTENING, OPEN, CLOSED ...)
  frames.py check-startup FILE INTEGRATION_GUID INSTANCE_GUID
  frames.py check-lists FILE N COLLECTION INTEGRATION_GUID INSTANCE_GUID
        checks the parameterised registration numbered N against the
        fixture's collection COLLECTION
  frames.py check-status-rate FILE FROM COUNT
        the COUNT status reports from FROM on come about once a second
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
        "Second": {"video": ["Blue"], "audio": ["Room Mic"]},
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


def read_frames(path):
    frames = []
    for stamp, rest in read_lines(path):
        if not rest.startswith("RECV "):
            continue
        _, opcode, text = (rest.split(" ", 2) + [""])[:3]
        try:
            value = json.loads(text)
        except ValueError:
            value = None
        frames.append({"n": len(frames) + 1, "t": stamp, "opcode": int(opcode),
                       "text": text, "json": value})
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
                json.dumps(sorted(lists["collections"])), json.dumps(lists["scenes"]))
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


def check_startup(path, integration_guid, instance_guid):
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
    expect(payload_of(plain).get("instance") == {"instanceGuid": instance_guid,
                                                 "integrationGuid": integration_guid},
           "plain registration carries %s, not the stand-in's GUIDs"
           % json.dumps(payload_of(plain).get("instance")))
    expect(sub["text"] == '{"msgId":"4","path":"%s","verb":"SUBSCRIBE"}' % INVOKE,
           "frame #4 is not the subscription: %s" % sub["text"])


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
    expect(sorted(lists["collections"]) == sorted(EXPECTED),
           "collections listed: %s" % json.dumps(lists["collections"]))
    scenes = sorted(expected, key=lambda s: s.encode("utf-8"))
    expect(lists["scenes"] == scenes, "scenes listed: %s, wanted %s" % (
        json.dumps(lists["scenes"]), json.dumps(scenes)))
    for key in ("video", "audio"):
        want = {s: expected[s][key] for s in scenes}
        expect(lists[key] == want and list(lists[key]) == scenes,
               "%s sources listed: %s, wanted %s" % (key, json.dumps(lists[key]), json.dumps(want)))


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
            for f in read_frames(args[0])[first - 1:]:
                print(describe(f))
        elif cmd == "wait":
            print(wait(args[0], float(args[1]), int(args[2]), args[3], args[4:]))
        elif cmd == "wait-line":
            print(wait_line(args[0], float(args[1]), args[2]))
        elif cmd == "check-startup":
            check_startup(*args)
        elif cmd == "check-lists":
            check_lists(args[0], int(args[1]), args[2], args[3], args[4])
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
