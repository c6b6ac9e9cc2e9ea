#!/usr/bin/python3
"""Independent observer of OBS for the end-to-end run: a small obs-websocket 5
client (rpcVersion 1, no authentication, no event subscriptions).

Every subcommand opens its own connection, prints one result line on stdout
and exits 0; on any error (no connection, failed request, missing name) it
prints a message on stderr and exits 1. `wait-for` repeats another subcommand
until its output equals the expected text or the deadline passes (exit 1).

  obsws.py [--port N] [--timeout S] ready
  obsws.py get-version
  obsws.py get-current-scene
  obsws.py get-scene-list                  scene names, one JSON array
  obsws.py get-scene-collection            the current collection's name
  obsws.py get-scene-collection-list       JSON array of the names
  obsws.py get-current-profile
  obsws.py get-input-mute INPUT            true | false
  obsws.py set-input-mute INPUT true|false
  obsws.py get-scene-item-enabled SCENE SOURCE   every item of SOURCE in SCENE
                                           (a group counts as a scene), e.g.
                                           [true,false] for a source placed twice
  obsws.py set-scene-item-enabled SCENE SOURCE JSON-LIST   e.g. [true,false]
  obsws.py get-scene-items SCENE           JSON [[source, enabled], ...]
  obsws.py get-record-active               true | false
  obsws.py get-record-status               JSON {"active":..,"bytes":..}
  obsws.py set-current-scene SCENE
  obsws.py get-stream-active               true | false
  obsws.py get-stream-status               JSON {"active":..,"reconnecting":..,"bytes":..}
  obsws.py request TYPE [JSON-DATA]        any request; prints responseData
  obsws.py watch-scene-changes FILE        counts the program-scene changes
                                           obs-websocket announces into FILE
                                           (written once subscribed, then as
                                           they come) until OBS goes away
  obsws.py time-switches COUNT            COUNT program-scene switches in one
                                           connection, through the scenes after
                                           the current one in the front-end's
                                           order; each is timed from the request
                                           until both its answer and its
                                           CurrentProgramSceneChanged have come.
                                           JSON {"count":..,"mean_ms":..,
                                           "median_ms":..,"max_ms":..,"ms":[..]}
  obsws.py wait-for SECONDS EXPECTED SUBCOMMAND [ARGS...]
"""

import json
import os
import statistics
import sys
import time

import websocket


class ObsError(Exception):
    pass


class Obs:
    def __init__(self, port, timeout, events=0):
        self.ws = websocket.create_connection(
            "ws://127.0.0.1:%d" % port,
            subprotocols=["obswebsocket.json"],
            timeout=timeout,
        )
        hello = self._recv()
        if hello.get("op") != 0:
            raise ObsError("expected Hello (op 0), got %r" % hello)
        if "authentication" in hello.get("d", {}):
            raise ObsError("obs-websocket asks for authentication")
        # eventSubscriptions 0 unless asked: the observer mostly only asks.
        self._send({"op": 1, "d": {"rpcVersion": 1, "eventSubscriptions": events}})
        identified = self._recv()
        if identified.get("op") != 2:
            raise ObsError("expected Identified (op 2), got %r" % identified)
        self.next_id = 1

    def _send(self, message):
        self.ws.send(json.dumps(message))

    def _recv(self):
        return json.loads(self.ws.recv())

    def send_request(self, request_type, data=None):
        """Sends a request; returns its id."""
        request_id = str(self.next_id)
        self.next_id += 1
        d = {"requestType": request_type, "requestId": request_id}
        if data is not None:
            d["requestData"] = data
        self._send({"op": 6, "d": d})
        return request_id

    @staticmethod
    def answer(message, request_type, request_id):
        """The responseData of the answer to request_id; None for any other
        message. A failed request raises."""
        if message.get("op") != 7:
            return None
        d = message["d"]
        if d.get("requestId") != request_id:
            return None
        status = d.get("requestStatus", {})
        if not status.get("result"):
            raise ObsError(
                "%s failed: code %s %s"
                % (request_type, status.get("code"), status.get("comment", ""))
            )
        return d.get("responseData", {})

    def request(self, request_type, data=None):
        request_id = self.send_request(request_type, data)
        while True:
            data = self.answer(self._recv(), request_type, request_id)
            if data is not None:
                return data

    def close(self):
        self.ws.close()


def compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def scene_names(obs):
    """The scenes in the front-end's order (OBS lists them bottom-up by index)."""
    scenes = sorted(obs.request("GetSceneList")["scenes"], key=lambda s: -s["sceneIndex"])
    return [s["sceneName"] for s in scenes]


def scene_items(obs, scene):
    """Items of a scene, or of a group when no scene has that name."""
    try:
        data = obs.request("GetSceneItemList", {"sceneName": scene})
    except ObsError:
        data = obs.request("GetGroupSceneItemList", {"sceneName": scene})
    items = sorted(data["sceneItems"], key=lambda i: i["sceneItemIndex"])
    return [[i["sourceName"], i["sceneItemEnabled"]] for i in items]


def run(obs, command, args):
    if command == "ready" or command == "get-version":
        data = obs.request("GetVersion")
        if command == "ready":
            return "ready obs %s websocket %s rpc %s" % (
                data["obsVersion"], data["obsWebSocketVersion"], data["rpcVersion"])
        return compact(data)
    if command == "get-current-scene":
        return obs.request("GetCurrentProgramScene")["currentProgramSceneName"]
    if command == "get-scene-list":
        return compact(scene_names(obs))
    if command == "get-scene-collection":
        return obs.request("GetSceneCollectionList")["currentSceneCollectionName"]
    if command == "get-scene-collection-list":
        return compact(obs.request("GetSceneCollectionList")["sceneCollections"])
    if command == "get-current-profile":
        return obs.request("GetProfileList")["currentProfileName"]
    if command == "get-input-mute":
        (name,) = args
        muted = obs.request("GetInputMute", {"inputName": name})["inputMuted"]
        return compact(muted)
    if command == "set-input-mute":
        name, value = args
        obs.request("SetInputMute", {"inputName": name, "inputMuted": value == "true"})
        return "ok"
    if command == "get-scene-item-enabled":
        scene, source = args
        states = [enabled for name, enabled in scene_items(obs, scene) if name == source]
        if not states:
            raise ObsError("no item of %r in %r" % (source, scene))
        return compact(states)
    if command == "set-scene-item-enabled":
        scene, source, states = args[0], args[1], json.loads(args[2])
        items = obs.request("GetSceneItemList", {"sceneName": scene})["sceneItems"]
        items = sorted((i for i in items if i["sourceName"] == source),
                       key=lambda i: i["sceneItemIndex"])
        if len(items) != len(states):
            raise ObsError("%r has %d items of %r" % (scene, len(items), source))
        for i, state in zip(items, states):
            obs.request("SetSceneItemEnabled", {"sceneName": scene, "sceneItemId": i["sceneItemId"],
                                                "sceneItemEnabled": state})
        return "ok"
    if command == "get-scene-items":
        (scene,) = args
        return compact(scene_items(obs, scene))
    if command == "get-record-active":
        return compact(obs.request("GetRecordStatus")["outputActive"])
    if command == "get-record-status":
        data = obs.request("GetRecordStatus")
        return compact({"active": data["outputActive"], "bytes": data["outputBytes"]})
    if command == "get-stream-active":
        return compact(obs.request("GetStreamStatus")["outputActive"])
    if command == "get-stream-status":
        data = obs.request("GetStreamStatus")
        return compact({"active": data["outputActive"], "reconnecting": data["outputReconnecting"],
                        "bytes": data["outputBytes"]})
    if command == "set-current-scene":
        (scene,) = args
        obs.request("SetCurrentProgramScene", {"sceneName": scene})
        return "ok"
    if command == "request":
        data = json.loads(args[1]) if len(args) > 1 else None
        return compact(obs.request(args[0], data))
    raise ObsError("unknown subcommand %r" % command)


SCENE_EVENTS = 1 << 2  # obs-websocket's EventSubscription::Scenes


def write_count(path, n):
    with open(path + ".tmp", "w") as f:
        f.write("%d\n" % n)
    os.replace(path + ".tmp", path)


def watch_scene_changes(port, path):
    # No timeout: the watch ends when OBS closes the connection or dies, and
    # run-e2e ends it by its pid when OBS hangs.
    obs = Obs(port, None, events=SCENE_EVENTS)
    n, written = 0, 0.0
    write_count(path, n)
    try:
        while True:
            message = obs._recv()
            if message.get("op") == 5 and \
                    message["d"].get("eventType") == "CurrentProgramSceneChanged":
                n += 1
                if time.monotonic() - written > 0.05:
                    write_count(path, n)
                    written = time.monotonic()
    except (OSError, ValueError, websocket.WebSocketException):
        pass  # OBS went away
    finally:
        write_count(path, n)
    return "%d" % n


def timed_switch(obs, scene):
    """Milliseconds from the request until its answer and the scene's event."""
    t0 = time.perf_counter()
    request_id = obs.send_request("SetCurrentProgramScene", {"sceneName": scene})
    answered = announced = False
    while not (answered and announced):
        message = obs._recv()
        if obs.answer(message, "SetCurrentProgramScene %r" % scene, request_id) is not None:
            answered = True
        d = message.get("d", {})
        if message.get("op") == 5 and d.get("eventType") == "CurrentProgramSceneChanged":
            name = d.get("eventData", {}).get("sceneName")
            if name != scene:
                raise ObsError("switched to %r, OBS announced %r" % (scene, name))
            announced = True
    return (time.perf_counter() - t0) * 1000.0


def time_switches(port, timeout, count):
    obs = Obs(port, timeout, events=SCENE_EVENTS)
    try:
        names = scene_names(obs)
        current = obs.request("GetCurrentProgramScene")["currentProgramSceneName"]
        if len(names) < 2:
            raise ObsError("%d scenes: nothing to switch to" % len(names))
        start = names.index(current)
        # Round the list from the scene after the current one: never a
        # switch to the scene already shown, which OBS would not announce.
        cycle = names[start + 1:] + names[:start + 1]
        targets = [cycle[k % len(cycle)] for k in range(count)]
        ms = [timed_switch(obs, scene) for scene in targets]
        now = obs.request("GetCurrentProgramScene")["currentProgramSceneName"]
        if now != targets[-1]:
            raise ObsError("after the run OBS shows %r, the last switch was to %r" % (now, targets[-1]))
    finally:
        obs.close()
    return compact({"count": len(ms), "mean_ms": round(statistics.mean(ms), 1),
                    "median_ms": round(statistics.median(ms), 1), "max_ms": round(max(ms), 1),
                    "ms": [round(m, 1) for m in ms]})


def run_once(port, timeout, command, args):
    obs = Obs(port, timeout)
    try:
        return run(obs, command, args)
    finally:
        obs.close()


def main(argv):
    port = 4455
    timeout = 5.0
    while argv and argv[0].startswith("--"):
        if argv[0] == "--port":
            port = int(argv[1])
        elif argv[0] == "--timeout":
            timeout = float(argv[1])
        else:
            break
        argv = argv[2:]
    if not argv:
        sys.stderr.write(__doc__)
        return 2
    command, args = argv[0], argv[1:]
    try:
        if command == "wait-for":
            seconds, expected, command, args = float(args[0]), args[1], args[2], args[3:]
            deadline = time.monotonic() + seconds
            last = "(no answer)"
            while True:
                try:
                    last = run_once(port, timeout, command, args)
                    if last == expected:
                        print(last)
                        return 0
                except (OSError, ObsError, websocket.WebSocketException, ValueError) as error:
                    last = "error: %s" % error
                if time.monotonic() >= deadline:
                    sys.stderr.write(
                        "obsws: %s %s: wanted %s within %gs, last saw %s\n"
                        % (command, " ".join(args), expected, seconds, last))
                    return 1
                time.sleep(0.1)
        if command == "time-switches":
            print(time_switches(port, timeout, int(args[0])))
            return 0
        if command == "watch-scene-changes":
            print(watch_scene_changes(port, args[0]))
            return 0
        print(run_once(port, timeout, command, args))
        return 0
    except (OSError, ObsError, websocket.WebSocketException, ValueError, KeyError) as error:
        sys.stderr.write("obsws: %s %s: %s\n" % (command, " ".join(args), error))
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
