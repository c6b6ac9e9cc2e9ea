#!/usr/bin/python3
"""Judges whose hang a hung OBS is, from gdb's `thread apply all bt` dump.

  hang.py judge DUMP [--owner LWP]
                         prints one line "obs: WHY", "module: WHY" or
                         "unknown: WHY" and exits 0, 1 or 2 accordingly; LWP
                         holds the mutex the main thread waits for
  hang.py mutex DUMP     the address of that mutex, when the dump shows it
  hang.py show DUMP      the main thread and every thread with module frames,
                         shortened, for the log
  hang.py selftest       judges the dumps below, which show each way a hang
                         is judged; run-e2e runs it before it judges any

OBS 29 closes its main window from inside its SIGINT handler, on top of
whatever the main thread was doing. When that held a lock (inside malloc,
or an X call), the close then waits for that lock: OBS deadlocks on itself.
Such a hang is OBS's own only when
  - the main thread is in that handler's close (close_helper above
    "<signal handler called>") and runs no module code above the signal;
  - what it waits for is a lock that the interrupted code below the signal
    holds: a mutex whose owner is the main thread itself, the allocator's
    arena lock (the signal came inside malloc), the X lock (it came
    inside an X call) or a Qt mutex while the interrupted code is inside
    Qt (Qt's mutexes are not recursive; seen: QImageReader's loader lock,
    and the signal-slot lock of a QObject::disconnect that the close's
    QObject::connect wanted);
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
# glibc's frames carry its relative source paths ("at ../sysdeps/...").
LIBC = re.compile(r"libc\.so|libpthread|libstdc\+\+| at \.\.?/[a-z]+/|epoll_wait|__GI_|___pthread|pthread_|__futex|futex_|"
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


QT_LOCK = re.compile(r"QBasicMutex::lockInternal|QMutex::lock|QRecursiveMutex::lock")
QT_CODE = re.compile(r"libQt5|\bQ[A-Z]\w*::")


def qt_lock_reentered(above, below):
    """The close waits for a Qt mutex, and the signal came inside Qt."""
    return any(QT_LOCK.search(f) for f in above[:3]) and any(QT_CODE.search(f) for f in below[:4])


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


def lwp(head):
    m = re.search(r"\(LWP (\d+)\)", head)
    return int(m.group(1)) if m else None


def waited_mutex(frames):
    """The address of the pthread mutex a thread waits for, when gdb shows it."""
    for f in frames:
        m = re.search(r"pthread_mutex_lock \(mutex=(0x[0-9a-f]+)", f)
        if m:
            return m.group(1)
        if "<signal handler called>" in f:
            break
    return None


def judge(text, owner=None):
    """owner: the LWP that holds the mutex the main thread waits for, if known."""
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
    main_lwp = next(lwp(h) for h, _ in ts if h.startswith("Thread 1 "))
    if owner is not None and owner == main_lwp:
        # The interrupted code took the mutex the handler's close now wants.
        held = "a mutex that the main thread itself holds"
    elif owner is not None:
        holder = next(((h, f) for h, f in ts if lwp(h) == owner), None)
        if holder is not None and any(is_module(f) for f in holder[1]):
            return "module", "the main thread waits for a mutex held by %s, which runs module code: %s" % (
                holder[0][:40], short(holder[1][:4]))
        held = None
    elif held is None or not any(lock_kind(f) == held for f in below):
        held = None
    if held is None and owner is None and qt_lock_reentered(above, below):
        held = "a Qt mutex"
    if held is None:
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


# OBS's own deadlock as gdb showed it on this machine (OBS alone, SIGINT
# during a scene-switch flood), shortened: the signal came inside malloc and
# the handler's close waits for the allocator's lock.
OWN_MAIN = """Thread 1 (Thread 0x7fc6d0fe5400 (LWP 12675) "obs"):
#0  futex_wait (private=0, expected=2, futex_word=0x7fc6d95f1c60 <main_arena>) at ../sysdeps/nptl/futex-internal.h:146
#1  __GI___lll_lock_wait_private (futex=futex@entry=0x7fc6d95f1c60 <main_arena>) at ./nptl/lowlevellock.c:34
#2  0x00007fc6d94b7594 in __GI___libc_realloc (oldmem=0x55b1ae97cef0, bytes=32) at ./malloc/malloc.c:3487
#3  0x00007fc6d96d6f7c in QArrayData::reallocateUnaligned(QArrayData*, unsigned long, unsigned long, QFlags<QArrayData::AllocationOption>) () from /lib/x86_64-linux-gnu/libQt5Core.so.5
#9  0x00007fc6da79159c in QWidget::saveGeometry() const () from /lib/x86_64-linux-gnu/libQt5Widgets.so.5
#14 0x00007fc6da7a0164 in QWidgetPrivate::close_helper(QWidgetPrivate::CloseMode) () from /lib/x86_64-linux-gnu/libQt5Widgets.so.5
#15 <signal handler called>
#16 0x00007fc6d94b5863 in _int_malloc (av=av@entry=0x7fc6d95f1c60 <main_arena>, bytes=bytes@entry=32) at ./malloc/malloc.c:3874
#17 0x00007fc6d94b69c9 in __GI___libc_malloc (bytes=32) at ./malloc/malloc.c:3323
#18 0x00007fc6d9709500 in QListData::detach_grow(int*, int) () from /lib/x86_64-linux-gnu/libQt5Core.so.5
#51 0x000055b19273f648 in main ()
"""
CLIENT_IDLE = """Thread 7 (Thread 0x7fc5c0ffe6c0 (LWP 12700) "obs"):
#0  0x00007fc6d952a4c6 in epoll_wait (epfd=21, events=0x7fc5c0ffd0d0, maxevents=128, timeout=-1) at ../sysdeps/unix/sysv/linux/epoll_wait.c:30
#1  0x00007fc5c41b2f1a in asio::detail::epoll_reactor::run (this=0x7fc5b8000b70, usec=-1, ops=...) at /usr/include/asio/detail/impl/epoll_reactor.ipp:501
#2  0x00007fc5c41b58f4 in asio::detail::scheduler::do_run_one (this=0x7fc5b8000c10, lock=..., this_thread=..., ec=...) at /usr/include/asio/detail/impl/scheduler.ipp:476
#5  0x00007fc5c41a0a3d in client_thread_main () at /src/obs_plugin/companion/connection.cpp:120
"""
CLIENT_IN_OBS = """Thread 7 (Thread 0x7fc5c0ffe6c0 (LWP 12700) "obs"):
#0  futex_wait (private=0, expected=2, futex_word=0x55b1ae1e2b40) at ../sysdeps/nptl/futex-internal.h:146
#1  __GI___lll_lock_wait (futex=futex@entry=0x55b1ae1e2b40, private=0) at ./nptl/lowlevellock.c:49
#2  0x00007fc6d94ea1a2 in ___pthread_mutex_lock (mutex=0x55b1ae1e2b40) at ./nptl/pthread_mutex_lock.c:93
#3  0x00007fc6d9e3b8d1 in obs_scene_enum_items () from /lib/x86_64-linux-gnu/libobs.so.0
#4  0x00007fc5c41a3b12 in refresh_scene_cache () at /src/obs_plugin/actions/scene_cache.cpp:80
"""
EXIT_JOIN = """Thread 1 (Thread 0x7fc6d0fe5400 (LWP 12675) "obs"):
#0  __futex_abstimed_wait_common64 (private=128, cancel=true, abstime=0x0, op=265, expected=12700, futex_word=0x7fc5c0ffe990) at ./nptl/futex-internal.c:57
#2  0x00007fc6d94a8a2e in __pthread_clockjoin_ex (threadid=140486930806464, thread_return=0x0, clockid=0, abstime=0x0, block=<optimized out>) at ./nptl/pthread_join_common.c:105
#3  0x00007fc6d9b1a107 in std::thread::join() () from /lib/x86_64-linux-gnu/libstdc++.so.6
#4  0x00007fc5c41a2c5d in stop_client () at /src/obs_plugin/companion/connection.cpp:240
#5  0x00007fc5c41a11f0 in on_frontend_event (event=OBS_FRONTEND_EVENT_EXIT) at /src/obs_plugin/frontend_hooks.cpp:140
#51 0x000055b19273f648 in main ()
"""
# The signal came inside libobs while it held one of its mutexes; the close
# then wants the same mutex (its owner read from memory: the main thread).
OWN_MUTEX_MAIN = """Thread 1 (Thread 0x7fe5c6cac400 (LWP 25173) "obs"):
#0  futex_wait (private=0, expected=2, futex_word=0x557f83684e68) at ../sysdeps/nptl/futex-internal.h:146
#1  __GI___lll_lock_wait (futex=futex@entry=0x557f83684e68, private=0) at ./nptl/lowlevellock.c:49
#2  0x00007fe5d10aa482 in lll_mutex_lock_optimized (mutex=0x557f83684e68) at ./nptl/pthread_mutex_lock.c:48
#3  ___pthread_mutex_lock (mutex=0x557f83684e68) at ./nptl/pthread_mutex_lock.c:93
#4  0x00007fe5d297ee6b in ?? () from /lib/x86_64-linux-gnu/libobs.so.0
#21 0x00007fe5d23a0164 in QWidgetPrivate::close_helper(QWidgetPrivate::CloseMode) () from /lib/x86_64-linux-gnu/libQt5Widgets.so.5
#22 <signal handler called>
#23 0x00007fe5d297ee90 in ?? () from /lib/x86_64-linux-gnu/libobs.so.0
#24 0x0000557f5412439d in ?? ()
"""
# The signal came inside Qt's image reader while it held its loader's mutex
# (it was in a qobject_cast); the close paints a check box and wants the
# same mutex.
QT_MUTEX_MAIN = """Thread 1 (Thread 0x7f35a18aa400 (LWP 18599) "obs"):
#0  syscall () at ../sysdeps/unix/sysv/linux/x86_64/syscall.S:38
#1  0x00007f35abecc0a5 in QBasicMutex::lockInternal() () from /lib/x86_64-linux-gnu/libQt5Core.so.5
#2  0x00007f35ac5aab5a in ?? () from /lib/x86_64-linux-gnu/libQt5Gui.so.5
#3  0x00007f35ac5aafc6 in ?? () from /lib/x86_64-linux-gnu/libQt5Gui.so.5
#4  0x00007f35ac5ab460 in QImageReader::size() const () from /lib/x86_64-linux-gnu/libQt5Gui.so.5
#12 0x00007f35ad065790 in QCheckBox::paintEvent(QPaintEvent*) () from /lib/x86_64-linux-gnu/libQt5Widgets.so.5
#46 0x00007f35acfa0164 in QWidgetPrivate::close_helper(QWidgetPrivate::CloseMode) () from /lib/x86_64-linux-gnu/libQt5Widgets.so.5
#47 <signal handler called>
#48 0x00007f35ac0ba291 in QMetaObject::cast(QObject const*) const () from /lib/x86_64-linux-gnu/libQt5Core.so.5
#49 0x00007f35ac5a83eb in ?? () from /lib/x86_64-linux-gnu/libQt5Gui.so.5
#50 0x00007f35ac5aafc6 in ?? () from /lib/x86_64-linux-gnu/libQt5Gui.so.5
#51 0x00007f35ac5ab460 in QImageReader::size() const () from /lib/x86_64-linux-gnu/libQt5Gui.so.5
"""
# The signal came inside a QObject::disconnect, which holds the signal-slot
# locks of its objects; the close lays out a tool button, whose
# QObject::connect wants one of them.
QT_CONNECT_MAIN = """Thread 1 (Thread 0x7f8500de4400 (LWP 11088) "obs"):
#0  syscall () at ../sysdeps/unix/sysv/linux/x86_64/syscall.S:38
#1  0x00007f85092cc0a5 in QBasicMutex::lockInternal() () from /lib/x86_64-linux-gnu/libQt5Core.so.5
#2  0x00007f85094de0b7 in ?? () from /lib/x86_64-linux-gnu/libQt5Core.so.5
#3  0x00007f85094e4fe6 in QObject::connect(QObject const*, char const*, QObject const*, char const*, Qt::ConnectionType) () from /lib/x86_64-linux-gnu/libQt5Core.so.5
#8  0x00007f850a54e110 in QToolButton::sizeHint() const () from /lib/x86_64-linux-gnu/libQt5Widgets.so.5
#40 0x00007f850a3a0164 in QWidgetPrivate::close_helper(QWidgetPrivate::CloseMode) () from /lib/x86_64-linux-gnu/libQt5Widgets.so.5
#41 <signal handler called>
#42 0x00007f85094dd1a0 in ?? () from /lib/x86_64-linux-gnu/libQt5Core.so.5
#43 0x00007f85094e6a10 in QObject::disconnect(QObject const*, char const*, QObject const*, char const*) () from /lib/x86_64-linux-gnu/libQt5Core.so.5
"""
# A Qt mutex the close waits for while the signal came inside libobs.
QT_MUTEX_SIGNAL_IN_OBS = QT_MUTEX_MAIN.split("#48 ")[0] + """#48 0x00007fe5d297ee90 in ?? () from /lib/x86_64-linux-gnu/libobs.so.0
#49 0x0000557f5412439d in ?? ()
"""
CLIENT_UI_WAIT = """Thread 46 (Thread 0x7f34e5bfe6c0 (LWP 18657) "obs"):
#0  __futex_abstimed_wait_common64 (private=0, cancel=true, abstime=0x0, op=393, expected=0, futex_word=0x7f35283ff44c <(anonymous namespace)::ui_cv+44>) at ./nptl/futex-internal.c:57
#3  0x00007f35abca65d8 in __pthread_cond_wait_common (abstime=0x0, clockid=0, mutex=0x7f35283ff460 <(anonymous namespace)::ui_mutex>, cond=0x7f35283ff420 <(anonymous namespace)::ui_cv>) at ./nptl/pthread_cond_wait.c:503
#4  ___pthread_cond_wait (cond=0x7f35283ff420 <(anonymous namespace)::ui_cv>, mutex=0x7f35283ff460 <(anonymous namespace)::ui_mutex>) at ./nptl/pthread_cond_wait.c:618
#5  0x00007f35283d4dad in std::condition_variable::wait<run_on_ui_thread(void (*)(const action_parameters&), const action_parameters&)::<lambda()> > (this=<optimized out>) at /usr/include/c++/12/bits/std_mutex.h:155
#6  run_on_ui_thread (handler=<optimized out>, parameters=...) at /src/obs_plugin/actions/ui_thread.cpp:83
"""
SELFTEST = (
    ("OBS's own deadlock, the module's client idle", OWN_MAIN + "\n" + CLIENT_IDLE, "obs"),
    ("a mutex the main thread holds itself", OWN_MUTEX_MAIN + "\n" + CLIENT_IDLE, "obs", 25173),
    ("a mutex a module thread holds", OWN_MUTEX_MAIN + "\n" + CLIENT_IN_OBS, "module", 12700),
    ("a mutex of unknown owner", OWN_MUTEX_MAIN + "\n" + CLIENT_IDLE, "module"),
    ("the same, the module's client blocked inside OBS", OWN_MAIN + "\n" + CLIENT_IN_OBS, "module"),
    ("the exit joining a module thread", EXIT_JOIN + "\n" + CLIENT_IN_OBS, "module"),
    ("a Qt mutex the interrupted function holds", QT_MUTEX_MAIN + "\n" + CLIENT_UI_WAIT, "obs"),
    ("the same, the module's client blocked inside OBS", QT_MUTEX_MAIN + "\n" + CLIENT_IN_OBS, "module"),
    ("a Qt mutex inside connect, the signal inside disconnect", QT_CONNECT_MAIN + "\n" + CLIENT_IDLE, "obs"),
    ("a Qt mutex, the signal inside libobs", QT_MUTEX_SIGNAL_IN_OBS + "\n" + CLIENT_IDLE, "module"),
    ("gdb could not attach", "ptrace: Operation not permitted.\n", "unknown"),
)


def selftest():
    wrong = 0
    for name, text, want, *owner in SELFTEST:
        got, why = judge(text, owner[0] if owner else None)
        if got != want:
            wrong += 1
            print("hang.py selftest: %s: judged %s (%s), wanted %s" % (name, got, why, want))
    return 1 if wrong else 0


def main(argv):
    if argv == ["selftest"]:
        return selftest()
    if argv[0:1] == ["mutex"] and len(argv) == 2:
        with open(argv[1], errors="replace") as f:
            main = main_thread(threads(f.read())) or []
        print(waited_mutex(main) or "")
        return 0
    if len(argv) not in (2, 4) or argv[0] not in ("judge", "show"):
        sys.stderr.write(__doc__)
        return 3
    with open(argv[1], errors="replace") as f:
        text = f.read()
    if argv[0] == "show":
        show(text)
        return 0
    owner = int(argv[3]) if len(argv) == 4 and argv[2] == "--owner" else None
    verdict, why = judge(text, owner)
    print("%s: %s" % (verdict, why))
    return {"obs": 0, "module": 1, "unknown": 2}[verdict]


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
