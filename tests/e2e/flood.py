#!/usr/bin/python3
"""Scene-switch floods for the end-to-end run: Main and Second in turn, one
switch every ~3 ms, until STOP_FILE exists (at most 20000 switches).

  flood.py companion INTEGRATION_GUID STOP_FILE
        prints the stand-in's SEND lines of obs_scene_activate invocations
        (run-e2e pipes them into the stand-in)
  flood.py obs-websocket STOP_FILE
        sends SetCurrentProgramScene requests to obs-websocket itself: the
        same flood without the module

Both end quietly when their peer goes away: OBS exiting is the point.
"""

import json
import os
import sys
import time

SCENES = ("Second", "Main")
PERIOD = 0.003
LIMIT = 20000


def switches(stop):
    n = 0
    while not os.path.exists(stop) and n < LIMIT:
        yield n, SCENES[n % 2]
        n += 1
        time.sleep(PERIOD)


def through_companion(guid, stop):
    for _, scene in switches(stop):
        frame = {"verb": "BROADCAST", "path": "/api/v1/integration/sdk/action/invoke",
                 "payload": {"integrationGuid": guid, "actionId": "obs_scene_activate",
                             "parameters": {"scene_name": scene}}}
        try:
            print("SEND " + json.dumps(frame, separators=(",", ":")), flush=True)
        except BrokenPipeError:
            return


def through_obs_websocket(stop):
    import websocket

    ws = websocket.create_connection("ws://127.0.0.1:4455", subprotocols=["obswebsocket.json"],
                                     timeout=2)
    ws.recv()
    ws.send(json.dumps({"op": 1, "d": {"rpcVersion": 1, "eventSubscriptions": 0}}))
    ws.recv()
    try:
        for n, scene in switches(stop):
            ws.send(json.dumps({"op": 6, "d": {"requestType": "SetCurrentProgramScene",
                                               "requestId": str(n),
                                               "requestData": {"sceneName": scene}}}))
    except (OSError, websocket.WebSocketException):
        pass


def main(argv):
    if len(argv) == 3 and argv[0] == "companion":
        through_companion(argv[1], argv[2])
    elif len(argv) == 2 and argv[0] == "obs-websocket":
        through_obs_websocket(argv[1])
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
