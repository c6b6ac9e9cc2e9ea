#!/usr/bin/python3
"""Judges whose hang a hung OBS is, from gdb's `thread apply all bt` dump.

  hang.py judge DUMP     prints one line "obs: WHY", "module: WHY" or
                         "unknown: WHY" and exits 0, 1 or 2 accordingly
  hang.py show DUMP      the main thread and every thread with module frames,
                         shortened, for the log

OBS 29 closes its main window from inside its SIGINT handler, on top of
whatever the main thread was doing. When that held a lock (inside malloc,
or an X call), the close then waits for that lock: OBS deadlocks on itself.
Such a hang is OBS's own only when
  - the main thread is in that handler's close (close_helper above
    "<signal handler called>") and runs no module code above the signal;
  - what it waits for is a lock that the interrupted code below the signal
    holds: the allocator's arena lock (the signal came inside malloc) or
    the X lock (it came inside an X call);
  - no thread that runs module code is blocked inside a call into OBS (it
    could hold a lock of OBS's that the main thread needs): a module thread
    may only be idle (its I/O loop's poll, the status thread's sleep) or
    waiting on a condition of its own.
Anything else is the module's. A dump without threads (gdb could not
attach) cannot be judged.
"""

import re
import sys

MODULE = re.compile(r"varn-obs-plugin|/obs_plugin/")
# obs-websocket links the same libraries, without debug information: their
# frames there read "from .../obs-websocket.so", ours carry a source line.
LIBRARIES = re.compile(r"websocketpp|asio::")


def is_module(frame):
    return bool(MODULE.search(frame) or (LIBRARIES.search(frame) and " at /" in frame))

X_LIBS = re.compile(r"libX11|libxcb|_XReply|_XFlush|_XEventsQueued|XLockDisplay|_XLockDisplay|"
                    r"xcb_wait_for|xcb_poll_for|_XSend|XSync|XFlush|XPending|_XReadEvents")
WAITS = re.compile(r"__lll_lock_wait|pthread_mutex_lock|___pthread_mutex_lock|pthread_cond_wait|"
                   r"pthread_cond_timedwait|pthread_cond_clockwait|__futex_abstimed_wait|"
                   r"futex_wait|pthread_join|__pthread_clockjoin|sem_wait|pthread_rwlock")
IDLE = re.compile(r"epoll_wait|clock_nanosleep|\bnanosleep|\bpoll\b|__GI___poll|select")
LIBC = re.compile(r"libc\.so|libpthread|libstdc\+\+|__GI_|___pthread|pthread_|__futex|futex_|"
                  r"__lll_|std::condition_variable|std::__condvar|std::mutex|std::unique_lock|"
                  r"std::thread::join|__gthread|clock_nanosleep|nanosleep|std::this_thread")
OBS = re.compile(r"libobs|obs-frontend-api|libQt|Qt5|OBSBasic|obs_frontend|obs_|QMetaObject")


# Locks that code of OBS's own main thread can hold when the signal comes,
# and that module code never holds for long: the C allocator's arena lock
# and the X lock.
LOCK_KINDS = (
    ("the allocator's lock", re.compile(r"\b(_int_malloc|_int_realloc|_int_free|malloc|realloc|"
                                        r"calloc|free|__libc_malloc|__libc_realloc|__libc_calloc|"
                                        r"__libc_free|__GI___libc_\w+|tcache\w*|arena\w*)\b|malloc\.c")),
    ("the X lock", X_LIBS),
)


def lock_kind(frame):
    for kind, pattern in LOCK_KINDS:
        if frame and pattern.search(frame):
            return kind
    return None


def waited_in(frames):
    """The frame that called the innermost lock wait of a thread."""
    i = 0
    while i < len(frames) and (WAITS.search(frames[i]) or "futex" in frames[i]):
        i += 1
    return frames[i] if 0 < i < len(frames) else None


def threads(text):
    """[(header, [frame lines])] in dump order."""
    out = []
    for line in text.splitlines():
        if line.startswith("Thread "):
            out.append((line, []))
        elif line.startswith("#") and out:
            out[-1][1].append(line)
    return out


def main_thread(ts):
    for head, frames in ts:
        if re.match(r"Thread 1 ", head):
            return frames
    return None


def first_non_libc(frames):
    """Index of the innermost frame that is not the C or C++ runtime's."""
    for i, f in enumerate(frames):
        if not LIBC.search(f):
            return i
    return None


def module_thread_state(frames):
    """'idle', 'own-wait', 'in-obs' or 'running' for a thread with module frames."""
    i = first_non_libc(frames)
    if i is None:
        return "running"
    inner = " ".join(frames[:i])
    if is_module(frames[i]):
        # Asio's reactor poll, the status thread's sleep, or a condition
        # wait of our own.
        if IDLE.search(inner):
            return "idle"
        return "own-wait" if WAITS.search(inner) else "running"
    if WAITS.search(inner) or IDLE.search(inner) or OBS.search(frames[i]):
        return "in-obs"
    return "running"


def judge(text):
    ts = threads(text)
    if not ts:
        return "unknown", "the dump holds no threads (could gdb attach?)"
    main = main_thread(ts)
    if main is None:
        return "unknown", "the dump holds no thread 1"
    sig = next((i for i, f in enumerate(main) if "<signal handler called>" in f), None)
    if sig is None:
        return "module", "the main thread is not in a signal handler: %s" % short(main[:3])
    above = main[:sig]
    if not any("close_helper" in f for f in above):
        return "module", "the main thread's signal handler is not closing the window"
    if any(is_module(f) for f in above):
        return "module", "the main thread runs module code inside the handler"
    held = lock_kind(waited_in(above))
    below = main[sig + 1:sig + 5]
    if held is None or not any(lock_kind(f) == held for f in below):
        return "module", "the main thread waits in %s, which the interrupted code %s does not hold" % (
            short(above[:4]), short(below[:2]))
    for head, frames in ts:
        if head.startswith("Thread 1 ") or not any(is_module(f) for f in frames):
            continue
        if any(X_LIBS.search(f) for f in frames):
            return "module", "%s runs module code and is inside the X libraries" % head[:40]
        state = module_thread_state(frames)
        if state not in ("idle", "own-wait"):
            return "module", "%s runs module code and is %s: %s" % (head[:40], state,
                                                                     short(frames[:4]))
    return "obs", ("inside OBS's SIGINT close the main thread waits for %s, which the code the "
                   "signal interrupted (%s) holds; no module thread holds anything" % (
                       held, short(main[sig + 1:sig + 3])))


def short(frames):
    out = []
    for f in frames:
        m = re.match(r"#\d+\s+(?:0x[0-9a-f]+ in )?(\S+)", f)
        out.append(m.group(1) if m else f[:60])
    return " <- ".join(out) or "(nothing)"


def show(text):
    for head, frames in threads(text):
        if head.startswith("Thread 1 ") or any(is_module(f) for f in frames):
            print("      " + head[:100])
            for f in frames[:14]:
                print("        " + f[:170])


def main(argv):
    if len(argv) != 2 or argv[0] not in ("judge", "show"):
        sys.stderr.write(__doc__)
        return 3
    with open(argv[1], errors="replace") as f:
        text = f.read()
    if argv[0] == "show":
        show(text)
        return 0
    verdict, why = judge(text)
    print("%s: %s" % (verdict, why))
    return {"obs": 0, "module": 1, "unknown": 2}[verdict]


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
