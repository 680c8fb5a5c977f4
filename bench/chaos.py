"""The chaos run's helpers (see bench/README.md, "Chaos run"): the fault proxy in front of the
stand-in service, the seeded timeline of visitors and faults, and the count taken afterwards
from the recording of the null sink, the service's access log, the proxy's log and the
bench's own log.

    chaos.py proxy LISTEN_PORT UPSTREAM_PORT MODE_FILE LOG_FILE
    chaos.py timeline SEED SECONDS FAULTS GAP_MIN GAP_MAX
    chaos.py count WORK_FOLDER RATE
"""
import asyncio
import itertools
import json
import os
import random
import socket
import statistics
import struct
import sys
import time
import warnings

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    import audioop

FAULTS = ("kill", "503", "stall", "slow", "network", "renderer", "hang", "logout", "suspend",
          "sound", "screen")
NAMES = {
    "kill": "service killed",
    "503": "service answers 503",
    "stall": "service stalls",
    "slow": "slow service",
    "network": "network gone",
    "renderer": "renderer killed",
    "hang": "page hangs",
    "logout": "session ended",
    "suspend": "client suspended",
    "sound": "sound server killed",
    "screen": "primary screen moved",
}
# Seconds each fault lasts; the service stays down a seeded 5 to 40 s, the client stays
# stopped a seeded 2 to 5 minutes. The sound and screen faults take their time from what they
# wait for: the sound server is killed at a quiet moment (up to 30 s) and down 5 s; the
# primary screen changes twice, each while a popup is up, and the next popup after each is
# measured. 40 and 60 s hold them.
LASTS = {"503": 20, "stall": 20, "slow": 30, "network": 10, "renderer": 0, "hang": 15,
         "logout": 20, "sound": 40, "screen": 60}
RANDOM_LASTS = {"kill": (5, 40), "suspend": (120, 300)}
SLOW_S = 3
# LoadRetry's longest pause: a client that has not tried again by then is not waiting for
# its retry any more.
SOUND_SETUP = 1.5
LONGEST_PAUSE = 60.0


# ------------------------------------------------------------------------------- proxy
def proxy(listen_port, upstream_port, mode_file, log_file):
    """Passes HTTP requests to the service one by one, or, as MODE_FILE says: "503" answers
    503 and closes, "stall" takes the request and answers nothing (the connection is closed
    unanswered when the stall ends), "slow" holds each answer SLOW_S seconds. A service that
    is gone is passed on as a reset connection."""
    log = open(log_file, "a", buffering=1)
    ids = itertools.count(1)

    def mode():
        try:
            with open(mode_file) as f:
                return f.read().strip() or "pass"
        except OSError:
            return "pass"

    def note(start, cid, method, target, outcome):
        log.write(f"{start:.3f} {time.time():.3f} {cid} {method} {target} {outcome}\n")

    def reset(writer):
        sock = writer.get_extra_info("socket")
        if sock is not None:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        writer.close()

    def content_length(head):
        for line in head.split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                return int(value.strip())
        return None

    async def serve(reader, writer):
        cid = next(ids)
        upstream = None
        try:
            while True:
                try:
                    head = await reader.readuntil(b"\r\n\r\n")
                except (asyncio.IncompleteReadError, asyncio.LimitOverrunError, ConnectionError):
                    return
                start = time.time()
                parts = head.split(b"\r\n", 1)[0].decode("latin-1").split(" ")
                method, target = parts[0], parts[1] if len(parts) > 1 else "?"
                body = await reader.readexactly(content_length(head) or 0)
                now = mode()
                if now == "503":
                    text = "服务暂时不可用".encode()
                    writer.write(b"HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain;"
                                 b" charset=utf-8\r\nConnection: close\r\nContent-Length: "
                                 + str(len(text)).encode() + b"\r\n\r\n" + text)
                    await writer.drain()
                    note(start, cid, method, target, "503")
                    return
                if now == "stall":
                    while mode() == "stall":
                        await asyncio.sleep(0.05)
                    note(start, cid, method, target, "stalled")
                    return
                if upstream is None:
                    try:
                        upstream = await asyncio.open_connection("127.0.0.1", upstream_port)
                    except OSError:
                        note(start, cid, method, target, "refused")
                        reset(writer)
                        return
                up_reader, up_writer = upstream
                try:
                    up_writer.write(head + body)
                    await up_writer.drain()
                    answer = await up_reader.readuntil(b"\r\n\r\n")
                    status = answer.split(b" ", 2)[1].decode("latin-1")
                    length = content_length(answer)
                    if length is None and (method == "HEAD" or status in ("204", "304")):
                        length = 0
                    rest = await (up_reader.read() if length is None
                                  else up_reader.readexactly(length))
                except (asyncio.IncompleteReadError, asyncio.LimitOverrunError, ConnectionError):
                    note(start, cid, method, target, "dropped")
                    reset(writer)
                    return
                if now == "slow":
                    await asyncio.sleep(SLOW_S)
                writer.write(answer + rest)
                await writer.drain()
                note(start, cid, method, target, status)
                if length is None or b"connection: close" in answer.lower():
                    return
        except ConnectionError:
            pass
        finally:
            if upstream is not None:
                upstream[1].close()
            writer.close()

    async def main():
        server = await asyncio.start_server(serve, "127.0.0.1", listen_port, reuse_address=True,
                                            limit=1 << 20)
        print("listening", flush=True)
        async with server:
            await server.serve_forever()

    asyncio.run(main())


# ---------------------------------------------------------------------------- timeline
def timeline(seed, seconds, faults, gap_min, gap_max):
    """Lines "OFFSET WHAT ARGS": a visitor message every 10 s, a call every 2 minutes
    (3 s after a message) answered 15 s later (one call only while the client is suspended), and from 30 to 90 s after the start of the
    last fault (but not before 10 s after its end, the new login included) the next fault, in
    turn from FAULTS. The last minute has no fault, so that every fault's end is measured."""
    rng = random.Random(seed)
    events = []
    # Each message somewhere in its 10 s, so that posts do not keep one phase to the client's
    # one-second tick.
    for n, at in enumerate(range(10, seconds + 1, 10), 1):
        events.append((at + rng.uniform(0, 1), f"message {n}"))
    for n, at in enumerate(range(63, seconds - 20, 120), 1):
        events.append((at, f"call {n}"))
        events.append((at + 15, f"answer {n}"))
    at, ready, number = rng.uniform(gap_min, gap_max), 0.0, 0
    asleep = []
    kinds = itertools.cycle(faults)
    while True:
        kind = next(kinds)
        at = max(at, ready)
        lasts = rng.uniform(*RANDOM_LASTS[kind]) if kind in RANDOM_LASTS else LASTS[kind]
        if at + lasts > seconds - 60:
            break
        number += 1
        events.append((at, f"fault {number} {kind} start"))
        events.append((at + lasts, f"fault {number} {kind} end"))
        # Time for a new login after a session ended (or a resumed client found it ended).
        ready = at + lasts + 10 + (15 if kind in ("logout", "suspend") else 0)
        if kind == "suspend":
            asleep.append((at, at + lasts + 30))
        at += rng.uniform(gap_min, gap_max)
    # One call at a time: the page has one answer button, and a second call that came while
    # the client was stopped would take the first one's answer. A call due while the client
    # is stopped or its first call is still being answered is not made, nor answered.
    # A call made before the stop whose answer falls in it counts as the first one.
    dropped = set()
    for a, b in asleep:
        calls = [what.split()[1] for t, what in events
                 if what.startswith("call ") and a - 15 <= t <= b]
        dropped.update(calls[1:])
    events = [(t, what) for t, what in events
              if not (what.split()[0] in ("call", "answer") and what.split()[1] in dropped)]
    for at, what in sorted(events, key=lambda e: e[0]):
        print(f"{at:.3f} {what}")


# ------------------------------------------------------------------------------- count
THRESHOLD = 328      # 1 % of full scale
FRAME_S = 0.01
JOIN_S = 0.3         # gaps inside one sound: a chime's two notes, a ring's short rest
RING_JOIN_S = 1.5    # rests between the rings of one call, the restart of the file included


def sounds(raw, rate, sync):
    """The recording as sounds: (start, end, kind) in wall-clock seconds, kind "chime" (the
    message sound) or "ring" (one burst of the call sound's two-tone warble)."""
    frame = int(rate * FRAME_S) * 2
    loud, crossings = [], []
    with open(raw, "rb") as f:
        while True:
            chunk = f.read(frame * 1000)
            if not chunk:
                break
            for i in range(0, len(chunk) - frame + 1, frame):
                piece = chunk[i:i + frame]
                loud.append(audioop.rms(piece, 2) >= THRESHOLD)
                crossings.append(audioop.cross(piece, 2))
    runs, start, quiet = [], None, 0
    join = int(JOIN_S / FRAME_S)
    for i, on in enumerate(loud + [False] * (join + 1)):
        if on:
            if start is None:
                start = i
            quiet = 0
        elif start is not None:
            quiet += 1
            if quiet > join:
                runs.append((start, i - quiet + 1))
                start = None
    found = []
    for a, b in runs:
        if b - a < 5:
            continue  # a click, not a sound
        steps = [abs(crossings[i + 1] - crossings[i]) for i in range(a, b - 1)
                 if loud[i] and loud[i + 1]]
        warble = sum(1 for s in steps if s >= 3) / max(1, len(steps))
        found.append((wall(a * frame // 2, sync, rate), wall(b * frame // 2, sync, rate),
                      "ring" if warble >= 0.15 else "chime"))
    return found


def wall(sample, sync, rate):
    """Wall-clock time of a sample: from the nearest sync point (time, samples recorded by
    then) at or before it; the recording's clock runs with the wall clock between them."""
    k = 0
    for i, point in enumerate(sync):
        if point[1] <= sample:
            k = i
        else:
            break
    best = sync[k]
    t = best[0] + (sample - best[1]) / rate
    # After the recording stood still (its sound server was down), what it takes again was
    # taken at the end of the stretch up to the next sync point, not at its start.
    if 0 < k < len(sync) - 1 and sync[k - 1][1] == best[1]:
        after = sync[k + 1]
        t = max(t, after[0] - (after[1] - sample) / rate)
    return t


def read_log(path):
    rows = []
    with open(path) as f:
        for line in f:
            parts = line.split()
            if parts:
                rows.append(parts)
    return rows


def count(work, rate):
    rate = int(rate)
    sync = []
    for t, size in read_log(os.path.join(work, "chaos-sync.log")):
        sync.append((float(t), int(size) // 2))
    sync.sort()
    heard = sounds(os.path.join(work, "chaos.raw"), rate, sync)
    chimes = [s for s in heard if s[2] == "chime"]
    rings = []  # one per call alert: [start, end]
    for s in (s for s in heard if s[2] == "ring"):
        if rings and s[0] - rings[-1][1] <= RING_JOIN_S:
            rings[-1][1] = s[1]
        else:
            rings.append([s[0], s[1]])

    access = [(float(p[0]), p[1], p[2]) for p in read_log(os.path.join(work, "access.log"))
              if len(p) >= 3]
    proxied = [(float(p[0]), float(p[1]), p[3], p[4], p[5])
               for p in read_log(os.path.join(work, "proxy.log")) if len(p) >= 6]
    harness = read_log(os.path.join(work, "chaos.log"))

    # Posts: the bench's log gives each one's window [asked, answered]; the access log line
    # inside it is the moment the service took it.
    posts, used = [], set()
    for row in harness:
        if row[1] != "posted":
            continue
        asked, done, kind, planned = float(row[4]), float(row[0]), row[2], float(row[5])
        path = "/test/visitor/" + ("call" if kind == "call" else "message")
        at = next((i for i, (t, m, p) in enumerate(access) if i not in used and m == "POST"
                   and p == path and asked - 0.01 <= t <= done + 0.01), None)
        t = done
        if at is not None:
            used.add(at)
            t = access[at][0]
        posts.append({"kind": kind, "n": row[3], "t": t, "planned": planned})
    posts.sort(key=lambda p: p["t"])

    faults = {}
    for row in harness:
        if row[1] in ("fault-start", "fault-end"):
            fault = faults.setdefault(row[2], {"kind": row[3], "id": row[2]})
            fault["start" if row[1] == "fault-start" else "end"] = float(row[0])
    faults = [f for f in faults.values() if "start" in f]
    for f in faults:
        f.setdefault("end", f["start"])
        # The retry pause then due: until the client's first request after the fault.
        after = next((s for s, _, _, _, _ in proxied if s >= f["end"]), None)
        f["pause"] = min(LONGEST_PAUSE, after - f["end"]) if after is not None else LONGEST_PAUSE
        f["until"] = f["end"] + f["pause"]
    # A ring cut by a stopped client and played on after SIGCONT is one sound, not a new ring,
    # unless a call came meanwhile: then that ring tells of it.
    resumed = []  # where such a ring sounds again: what the operator hears after the resume
    for f in (f for f in faults if f["kind"] == "suspend"):
        if any(p["kind"] == "call" and f["start"] <= p["t"] <= f["end"] for p in posts):
            continue
        cut = next((k for k, r in enumerate(rings) if abs(r[1] - f["start"]) <= 0.3), None)
        if cut is not None and cut + 1 < len(rings) and \
                f["end"] <= rings[cut + 1][0] <= f["end"] + 1.5:
            resumed.append(rings[cut + 1][0])
            silent = (rings[cut][1], rings[cut + 1][0])
            rings[cut] = [rings[cut][0], rings.pop(cut + 1)[1], silent]
    logged_out = [(f["start"], f["end"]) for f in faults if f["kind"] == "logout"]
    # Alerts due while the sound server was gone (taken up to 2 s before its kill, until it
    # and the recording run again) could be heard by nobody.
    unheard = [(f["start"] - 2.0, f["end"]) for f in faults if f["kind"] == "sound"]

    def fault_at(t):
        # Active at t, or starting before the post's plain 2 s were up: the service may have
        # taken a message just before it was killed.
        return next((f for f in faults if f["start"] <= t + 2.0 and t <= f["until"]), None)

    # After its sound server was restarted, the client's sound framework sets itself up again
    # at its first sound, which takes about 1 s more (as the very first sound of a run does):
    # the first post after each restart has that much longer.
    # It counts with that restart.
    first_after_restart = {}
    for f in faults:
        if f["kind"] == "sound":
            nxt = next((i for i, p in enumerate(posts) if p["t"] > f["end"]), None)
            if nxt is not None:
                first_after_restart[nxt] = f

    def bound_of(p):
        f = fault_at(p["planned"]) or fault_at(p["t"])
        restart = first_after_restart.get(posts.index(p))
        if restart is not None:
            return f or restart, max(f["until"] + 2.0 if f else 0.0, p["t"] + 2.0) + SOUND_SETUP
        return f, max(f["until"] + 2.0 if f else 0.0, p["t"] + 2.0)

    counted, lost, out_of_session, sound_down = [], [], 0, 0
    for p in posts:
        f, p["bound"] = bound_of(p)
        if any(a <= p["t"] <= b for a, b in logged_out):
            out_of_session += 1
            continue
        if any(a <= p["t"] <= b for a, b in unheard):
            sound_down += 1
            continue
        bound = p["bound"]
        if p["kind"] == "call":
            onset = next((r[0] for r in rings if p["t"] <= r[0] <= bound), None)
        else:
            onset = next((c[0] for c in chimes if p["t"] <= c[0] <= bound), None)
            # A call rings on while the message comes: that ring is the alert the operator
            # hears, and the message waits on the console.
            ring = next((r for r in rings if r[0] <= bound and r[1] >= p["t"]), None)
            heard = None
            if ring:
                heard = max(ring[0], p["t"])
                # Not while the client was stopped: the ring is heard again after it.
                if len(ring) > 2 and ring[2][0] <= heard < ring[2][1]:
                    heard = ring[2][1] if ring[2][1] <= bound else None
            if heard is not None and (onset is None or heard < onset):
                onset = heard
        entry = dict(p, fault=f["kind"] if f else None, bound=bound - p["t"],
                     delay=None if onset is None else onset - p["t"])
        counted.append(entry)
        if onset is None:
            lost.append(entry)

    # False: a sound that no new message or call accounts for. Each sound takes the earliest
    # post of its kind not yet taken whose bound it falls within (several messages that came
    # during a fault may be told one by one once it is over); a sound that finds none is false.
    false = []
    for kind, post_kind, starts in (("chime", "message", [c[0] for c in chimes]),
                                    ("ring", "call", [r[0] for r in rings])):
        open_posts = [p for p in posts if p["kind"] == post_kind]
        for s in starts:
            taken = next((p for p in open_posts if p["t"] <= s <= p["bound"]), None)
            if taken is None:
                false.append((kind, s))
            else:
                open_posts.remove(taken)

    # Rings: each answered call's ring ends within 2 s of the moment the page had the
    # service's answer to its press of the answer button.
    ring_rows = []
    orders = {row[2]: float(row[0]) for row in harness if row[1] == "answer-order"}
    for call in (p for p in posts if p["kind"] == "call"):
        row = [None, None, call["n"]]
        # A call with no press of its own was taken by an earlier call's press, held back
        # while the client was stopped: its answer is the first one after it came.
        ordered = orders.get(call["n"], call["t"])
        answered = next((e for s, e, m, p, o in proxied if s >= ordered and m == "POST"
                         and p.startswith("/soft/api/answer") and o == "200"), None)
        if answered is None:
            ring_rows.append((row[2], None, None))
            continue
        called = next((p["t"] for p in posts if p["kind"] == "call" and p["n"] == row[2]),
                      ordered - 15)
        # A ring may begin just after the answer: the client read the page between the
        # press and the page's next poll.
        ring = [r for r in rings if called <= r[0] <= answered + 2]
        stop = ring[-1][1] - answered if ring else None
        ring_rows.append((row[2], answered, stop))

    crashes = [row for row in harness if row[1] in ("client-died", "service-restart-failed",
                                                     "sound-restart-failed")]
    stopped_outside = [row for row in harness if row[1] == "client-stopped"]
    relogins = [row for row in harness if row[1] == "relogin-failed"]
    # Each ended session: seconds from the logout to the sign (None: no sign within 30 s).
    signs = {row[2]: float(row[3]) for row in harness if row[1] == "logout-shown"}
    signs.update({row[2]: None for row in harness if row[1] == "logout-unshown"})

    memory = {}
    with open(os.path.join(work, "results.tsv")) as f:
        for line in f:
            who, what, value = line.rstrip("\n").split("\t")
            memory[what] = value

    def fmt(v, d=2):
        return "n/a" if v is None else f"{v:.{d}f}"

    rows = []
    mark = lambda ok: "yes" if ok else "NO"
    rows.append(("lost (messages and calls logged in, no alert within bound)",
                 f"{len(lost)} of {len(counted)}", "0", mark(not lost)))
    rows.append(("false (alert sounds with nothing new behind them)", str(len(false)), "0",
                 mark(not false)))
    rows.append(("crashes (client died, service or sound server restart failed)", str(len(crashes)), "0",
                 mark(not crashes)))
    rows.append(("logins again after a session ended that failed", str(len(relogins)), "0",
                 mark(not relogins)))
    if stopped_outside:
        rows.append(("client stopped by SIGTERM from outside the bench (run cut short)",
                     str(len(stopped_outside)), "0", "NO"))
    if signs:
        shown = sorted(v for v in signs.values() if v is not None)
        rows.append(("ended sessions shown (title, mark, console) within 2 s; worst (s)",
                     f"{sum(v <= 2.0 for v in shown)} of {len(signs)}; "
                     f"{fmt(shown[-1] if shown else None)}", "all",
                     mark(len(shown) == len(signs) and shown[-1] <= 2.0)))
    # The operator's own machine. Suspended: from the resume to the bound of what came
    # meanwhile (the resume, the retry pause then due, 2 s), or to the next post when that
    # comes later, one alert tells what came while the client was stopped, one more for each
    # post taken within that bound; more is a duplicate. A call that rang into the suspend
    # stays in front on the page, the messages behind it: its ring going on tells them, as
    # it does outside a suspend.
    onsets = sorted([c[0] for c in chimes] + [r[0] for r in rings])
    suspends = []
    for f in sorted((f for f in faults if f["kind"] == "suspend"), key=lambda f: f["start"]):
        fid = f["id"]
        end = f["until"] + 2.0
        following = next((p["t"] for p in posts if p["t"] > f["end"]), end)
        meanwhile = [p for p in posts if f["start"] <= p["t"] <= f["end"]]
        later = [p for p in posts if f["end"] < p["t"] <= end]
        alerts = sorted(t for t in onsets + resumed if f["end"] <= t < max(end, following))
        back = {row[1]: float(row[3]) for row in harness if len(row) > 3 and row[2] == fid
                and row[1] in ("resume-session", "resume-signed-out")}
        stopped_n = next((row[3] for row in harness if row[1] == "suspend-stopped" and row[2] == fid), "?")
        partial = [row for row in harness if row[1] == "suspend-partial" and row[2] == fid]
        suspends.append({"id": fid, "lasted": f["end"] - f["start"], "meanwhile": len(meanwhile),
                         "later": len(later), "alerts": len(alerts),
                         "first": alerts[0] - f["end"] if alerts else None,
                         "duplicates": max(0, len(alerts) - 1 - len(later)),
                         "session": back.get("resume-session"),
                         "signed_out": back.get("resume-signed-out"),
                         "processes": stopped_n, "partial": bool(partial)})
    if suspends:
        told = [s for s in suspends if s["alerts"] >= 1 or not s["meanwhile"]]
        dup = sum(s["duplicates"] for s in suspends)
        firsts = sorted(s["first"] for s in suspends if s["first"] is not None)
        rows.append(("suspends: what came meanwhile alerted after the resume; worst (s)",
                     f"{len(told)} of {len(suspends)}; {fmt(firsts[-1] if firsts else None)}",
                     "all", mark(len(told) == len(suspends))))
        rows.append(("suspends: duplicate alerts after the resume", str(dup), "0", mark(dup == 0)))
        came_back = [s for s in suspends if s["session"] is not None or s["signed_out"] is not None]
        rows.append(("suspends: session back or signed-out sign; worst (s after SIGCONT)",
                     f"{len(came_back)} of {len(suspends)} ("
                     f"{sum(s['session'] is not None for s in suspends)} session, "
                     f"{sum(s['signed_out'] is not None for s in suspends)} sign); "
                     f"{fmt(max((s['session'] if s['session'] is not None else s['signed_out'] for s in came_back), default=None))}",
                     "all", mark(len(came_back) == len(suspends))))

    # The sound server restarted: the first alert heard after it, and the first post after it
    # heard within its bound.
    restarts = []
    for f in sorted((f for f in faults if f["kind"] == "sound"), key=lambda f: f["start"]):
        first = next((t for t in onsets if t >= f["end"]), None)
        nxt = next((e for e in counted if e["t"] > f["end"]), None)
        restarts.append({"start": f["start"], "end": f["end"],
                         "first": None if first is None else first - f["end"],
                         "next_heard": nxt is not None and nxt["delay"] is not None,
                         "next_delay": None if nxt is None else nxt["delay"]})
    if restarts:
        heard_next = [r for r in restarts if r["next_heard"]]
        firsts = sorted(r["first"] for r in restarts if r["first"] is not None)
        rows.append(("sound server restarts: next post after it heard; restart to first alert, "
                     "worst (s)", f"{len(heard_next)} of {len(restarts)}; "
                     f"{fmt(firsts[-1] if firsts else None)}", "all",
                     mark(len(heard_next) == len(restarts))))

    # The primary screen changed with a popup up: the next popup at the bottom right of the
    # new primary monitor.
    changes = [row for row in harness if row[1] == "screen-changed"]
    placed = [row for row in harness if row[1] == "screen-popup" and row[4] == "placed"]
    misplaced = [row for row in harness if row[1] in ("screen-popup", "screen-no-next-popup",
                                                       "screen-popup-unrested")
                 and not (row[1] == "screen-popup" and row[4] == "placed")]
    if changes:
        rows.append(("primary screen changes: next popup at the new primary's bottom right",
                     f"{len(placed)} of {len(changes)}; misplaced {len(misplaced)}", "all",
                     mark(len(placed) == len(changes))))

    stopped = [r for r in ring_rows if r[2] is not None and r[2] <= 2.0]
    rows.append(("rings stopped within 2 s of the answer", f"{len(stopped)} of {len(ring_rows)}",
                 "all", mark(ring_rows and len(stopped) == len(ring_rows))))
    for what, label in (("pss", "PSS"), ("unique", "tree-unique"), ("private", "private")):
        a, b = memory.get(what + "-start"), memory.get(what + "-end")
        if a in (None, "na", "0") or b in (None, "na", "0"):
            rows.append((f"memory {label} start / end (MiB), growth", "n/a", "<= 5 %", "n/a"))
            continue
        growth = (float(b) - float(a)) / float(a) * 100
        rows.append((f"memory {label} start / end (MiB), growth",
                     f"{float(a) / 1024:.0f} / {float(b) / 1024:.0f}, {growth:+.1f} %", "<= 5 %",
                     mark(growth <= 5)))

    curve = sorted((int(k[len("unique-"):-len("min")]), float(v)) for k, v in memory.items()
                   if k.startswith("unique-") and k.endswith("min") and v not in ("na", "0"))
    if curve:
        rows.append(("memory tree-unique every 10 min (MiB)",
                     ", ".join(f"{m}: {v / 1024:.0f}" for m, v in curve), "-", "-"))

    def delays(entries, label, bound_text):
        got = sorted(e["delay"] for e in entries if e["delay"] is not None)
        if not entries:
            return
        rows.append((f"alert delay {label}: median / worst (s), n",
                     f"{fmt(statistics.median(got) if got else None)} / "
                     f"{fmt(got[-1] if got else None)}, {len(entries)}", bound_text,
                     mark(len(got) == len(entries))))

    delays([e for e in counted if e["fault"] is None], "outside faults", "<= 2 s each")
    for kind in FAULTS:
        delays([e for e in counted if e["fault"] == kind], f"in or after '{NAMES[kind]}'",
               f"<= 2 + {SOUND_SETUP:g} s (set-up)" if kind == "sound" else "<= end + pause + 2 s")

    print()
    print(f"chaos run: {len(posts)} posts ({sum(p['kind'] == 'call' for p in posts)} calls), "
          f"{len(faults)} faults, {len(chimes)} message sounds, {len(rings)} call rings; "
          f"{out_of_session} posts while logged out (not counted as lost)"
          + (f"; {sound_down} posts while the sound server was down (not counted as lost)"
             if unheard else ""))
    width = [max(len(r[i]) for r in rows) for i in range(4)]
    head = ("figure", "value", "bound", "met?")
    width = [max(w, len(h)) for w, h in zip(width, head)]
    line = lambda r: "  ".join(c.ljust(w) for c, w in zip(r, width)).rstrip()
    print(line(head))
    print("  ".join("-" * w for w in width))
    for r in rows:
        print(line(r))
    print()
    print("faults (kind, start, lasted s, retry pause s):")
    t0 = min([p["t"] for p in posts] + [f["start"] for f in faults] or [0])
    for f in sorted(faults, key=lambda f: f["start"]):
        print(f"  {NAMES[f['kind']]:<20} +{f['start'] - t0:7.1f}  {f['end'] - f['start']:5.1f}"
              f"  {f['pause']:5.1f}")
    for e in lost:
        print(f"lost: {e['kind']} {e['n']} at +{e['t'] - t0:.1f} (fault {e['fault']}, bound "
              f"{e['bound']:.1f} s)")
    for kind, s in false:
        print(f"false: {kind} at +{s - t0:.1f}")
    for n, answered, stop in ring_rows:
        if stop is None or stop > 2.0:
            print(f"ring of call {n}: " + ("no answer seen" if answered is None else
                                           f"stopped {fmt(stop)} s after the answer"
                                           if stop is not None else "no ring found"))
    for s in suspends:
        print(f"suspend {s['id']}: {s['processes']} processes stopped"
              f"{' (not all)' if s['partial'] else ''} for {s['lasted']:.0f} s; "
              f"{s['meanwhile']} posts meanwhile, {s['later']} in the span after; "
              f"{s['alerts']} alerts after the resume (first {fmt(s['first'])} s after it); "
              + (f"session back {s['session']:.2f} s after SIGCONT" if s["session"] is not None
                 else f"signed-out sign {s['signed_out']:.2f} s after SIGCONT"
                 if s["signed_out"] is not None else "neither session nor sign within 60 s"))
    for r in restarts:
        print(f"sound server killed at +{r['start'] - t0:.1f}, running again +{r['end'] - t0:.1f}: "
              f"first alert {fmt(r['first'])} s after; the next post "
              + ("heard " + fmt(r["next_delay"]) + " s after it" if r["next_heard"] else "NOT heard"))
    for row in harness:
        if row[1] in ("screen-changed", "screen-popup", "screen-no-popup", "screen-no-next-popup",
                      "screen-popup-unrested", "screen-popup-stays", "screen-change-failed"):
            print(f"screen {row[2]} +{float(row[0]) - t0:.1f}: {row[1]} " + " ".join(row[3:]))
    for row in crashes:
        print("crash: " + " ".join(row))
    with open(os.path.join(work, "chaos-counted.json"), "w") as f:
        json.dump({"posts": counted, "faults": faults, "false": false, "rings": ring_rows,
                   "sounds": heard, "suspends": suspends, "sound_restarts": restarts},
                  f, indent=1, default=str)


if __name__ == "__main__":
    command = sys.argv[1]
    if command == "proxy":
        proxy(int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5])
    elif command == "timeline":
        timeline(int(sys.argv[2]), int(sys.argv[3]), sys.argv[4].split(","),
                 float(sys.argv[5]), float(sys.argv[6]))
    elif command == "count":
        count(sys.argv[2], sys.argv[3])
    else:
        sys.exit(f"chaos.py: unknown command {command}")
