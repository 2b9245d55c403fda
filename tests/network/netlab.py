#!/usr/bin/python3
"""The network lab: a plant (`hmi-host serve`) and stations (`hmi-host get-hierarchies` load runs,
one row per call) in network namespaces on a bridge, with the plant's link cut, made lossy,
delayed or its server killed, and what the stations saw held against what a remote plant must
do on a real network.

Each scenario is a row of SCENARIOS. A row whose `awaits` names work that has not landed yet is
an expected failure: it is run and its figures are kept, its failed checks are reported as
XFAIL and do not fail the lab. Once that work has landed, empty the row's `awaits`. A check of
the lab itself (the fault really was in place, the stations really ran) fails the lab whatever
`awaits` says.

Run by run.sh, which checks that the lab can run here and removes what it made when it is
interrupted; `netns.sh` does the plumbing. Only Debian's Python and its standard library.
"""

import argparse
import csv
import fcntl
import json
import math
import os
import secrets
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass
from typing import Dict, List, Optional

HERE = os.path.dirname(os.path.abspath(__file__))
NETNS = os.path.join(HERE, "netns.sh")
PLANT_IP = "10.77.0.1"
UNREACHABLE = 0x81006166
NO_PORT = 9  # nothing listens there: a connect is refused after one round trip

# What a remote plant promises, in seconds, and the margin each check allows on top for a busy
# machine (scaled by --margin-scale).
PROMISE = {
    "notice": (2.5, 1.0),      # a dead link noticed, the calls open on it ended
    "recover": (1.5, 1.0),     # the first read after the heal or restart succeeds
    "fail_fast": (0.1, 0.4),   # a call for a link known down fails at once
    "reset_seen": (0.1, 0.4),  # calls open when the server was killed end at once
}

# The client's settings of every station: the call timeout well above the keepalive's bound, so
# that a dead link noticed by the call timeout alone shows as such.
CONNECT_TIMEOUT_MS = 2000
CALL_TIMEOUT_MS = 5000
# The load run's own bound per call: a call still open then was not ended by the link's bounds.
LOAD_CALL_TIMEOUT_S = 8.0

# serve with 200 stations: its threads may grow by at most this many beyond its idle count (not
# one or more per connection), its resident memory by at most this much per connection. These
# are the bounds the README states for serve.
SERVE_EXTRA_THREADS = 64
SERVE_KIB_PER_CONNECTION = 256

# A station's standard error: one line per event of its link is fine, a line per call is not.
STATION_LOG_LINES = 30


@dataclass(frozen=True)
class Scenario:
    name: str
    kind: str  # cut, delay, loss, kill, many
    stations: int
    fault: str  # cut: which way; loss: percent; delay: MS+JITTER
    what: str
    awaits: str = ""  # expected to fail until this work has landed; "" when it must pass


SCENARIOS = [
    Scenario("cut-both-ways", "cut", 4, "both",
             "the plant's port cut both ways for 6 s"),
    Scenario("cut-to-stations", "cut", 4, "to-stations",
             "the plant's answers dropped for 6 s (one way)"),
    Scenario("cut-to-plant", "cut", 4, "to-plant",
             "the stations' calls dropped for 6 s (one way)"),
    Scenario("delay-20ms", "delay", 1, "20+5",
             "20 ms +- 5 ms each way on the plant's link"),
    Scenario("loss-5", "loss", 4, "5", "5 % of the plant port's packets dropped"),
    Scenario("loss-20", "loss", 4, "20", "20 % of the plant port's packets dropped"),
    Scenario("kill-restart", "kill", 4, "",
             "serve killed with SIGKILL, started again on its address 2 s later"),
    Scenario("stations-200", "many", 200, "",
             "200 stations, each its own connection and read loop"),
]

HIERARCHIES = 12  # records of the plant's one system, all in one answer part


def stations_of(args, scenario: Scenario) -> int:
    """A sanitized station costs some ten times the processor time of a plain one: 200 of them
    measure a machine out of breath rather than serve (their keepalive pings go unanswered on a
    busy machine), so half of them run, a quarter on fewer than eight processors."""
    if scenario.kind == "many" and args.sanitized:
        return scenario.stations // (2 if len(os.sched_getaffinity(0)) >= 8 else 4)
    return scenario.stations


def station_ip(i: int) -> str:
    return f"10.77.{i // 250 + 1}.{i % 250 + 1}"


def now() -> float:
    return time.monotonic()


class Interrupted(Exception):
    pass


def on_signal(signum, _frame):
    raise Interrupted(f"signal {signum}")


def netns(*args: str) -> str:
    done = subprocess.run([NETNS, *args], capture_output=True, text=True, timeout=120)
    if done.returncode != 0:
        raise RuntimeError(f"netns.sh {' '.join(args)}: {done.stderr.strip()}")
    return done.stdout


@dataclass
class Check:
    name: str
    ok: bool
    measured: object
    bound: object
    lab: bool = False  # a check of the lab itself: never an expected failure

    def as_json(self):
        return {"name": self.name, "ok": self.ok, "measured": self.measured,
                "bound": self.bound, "lab": self.lab}


@dataclass
class Call:
    station: int
    start: float  # intended start, on the lab's clock
    latency: Optional[float]  # seconds from the intended start; None when timed out
    callbacks: int
    records: int
    code: int
    outcome: str
    sent: float = 0.0  # when it left: a station's calls leave one after the other

    @property
    def end(self) -> Optional[float]:
        return None if self.latency is None else self.start + self.latency

    @property
    def own(self) -> float:
        """How long the call itself took, without the wait for the call before it."""
        end = self.end if self.end is not None else self.sent + LOAD_CALL_TIMEOUT_S
        return end - self.sent


class Process:
    """A program of the lab, run in one of its namespaces; stderr lines kept with their time."""

    def __init__(self, lab, ns: str, argv: List[str], log: str, stdout_to: Optional[str] = None,
                 env: Optional[dict] = None):
        self.log_path = log
        self.lines: List[tuple] = []  # (time, line) of standard error
        self.stdout_lines: List[tuple] = []
        self.started = now()
        self._log = open(log, "w")
        self._out = open(stdout_to, "w") if stdout_to else None
        self.proc = subprocess.Popen(
            ["ip", "netns", "exec", ns, *argv], stdin=subprocess.DEVNULL,
            stdout=self._out if self._out else subprocess.PIPE, stderr=subprocess.PIPE,
            text=True, errors="replace", env=env)
        lab.processes.append(self)
        self._readers = [threading.Thread(target=self._read_err, daemon=True)]
        if not self._out:
            self._readers.append(threading.Thread(target=self._read_out, daemon=True))
        for reader in self._readers:
            reader.start()

    def _read_err(self):
        for line in self.proc.stderr:
            self.lines.append((now(), line.rstrip("\n")))
            self._log.write(line)
            self._log.flush()

    def _read_out(self):
        for line in self.proc.stdout:
            self.stdout_lines.append((now(), line.rstrip("\n")))

    @property
    def pid(self) -> int:
        return self.proc.pid

    def first_line(self, timeout: float) -> Optional[tuple]:
        deadline = now() + timeout
        while now() < deadline:
            if self.stdout_lines:
                return self.stdout_lines[0]
            if self.proc.poll() is not None and not self._readers[-1].is_alive():
                return self.stdout_lines[0] if self.stdout_lines else None
            time.sleep(0.01)
        return None

    def wait(self, timeout: float) -> Optional[int]:
        try:
            status = self.proc.wait(timeout=max(timeout, 0.01))
        except subprocess.TimeoutExpired:
            return None
        for reader in self._readers:
            reader.join(2)
        return status

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.wait(5)

    def close(self):
        self.kill()
        self._log.close()
        if self._out:
            self._out.close()


class Sampler:
    """Threads and resident memory of one process, ten times a second."""

    def __init__(self, pid: int):
        self.pid = pid
        self.samples: List[tuple] = []  # (time, threads, rss_kib)
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def read(self) -> Optional[tuple]:
        try:
            with open(f"/proc/{self.pid}/status") as status:
                fields = dict(line.split(":", 1) for line in status if ":" in line)
            return (now(), int(fields["Threads"]), int(fields["VmRSS"].split()[0]))
        except (OSError, KeyError, ValueError):
            return None

    def _run(self):
        while not self._stop.is_set():
            sample = self.read()
            if sample:
                self.samples.append(sample)
            self._stop.wait(0.1)

    def stop(self):
        self._stop.set()
        self._thread.join()


class Lab:
    """One scenario's namespaces, files and processes; gone again after close()."""

    def __init__(self, args, scenario: Scenario):
        self.args = args
        self.scenario = scenario
        self.run = f"hnl-{args.owner}-{secrets.token_hex(3)}"
        self.dir = tempfile.mkdtemp(prefix=f"{self.run}-", dir=args.scratch)
        self.processes: List[Process] = []
        self.port = 0
        self.serve: Optional[Process] = None
        self.stations = stations_of(args, scenario)
        try:
            netns("up", self.run, str(self.stations))
        except BaseException:
            self.close()
            raise

    def ns(self, host: str) -> str:
        return f"{self.run}-{host}"

    def path(self, name: str) -> str:
        return os.path.join(self.dir, name)

    def write(self, name: str, text: str) -> str:
        with open(self.path(name), "w") as out:
            out.write(text)
        return self.path(name)

    def plant_config(self) -> str:
        if os.path.exists(self.path("plant.toml")):
            return self.path("plant.toml")
        lines = ["[[system]]", "id = 1", "part_size = 100", ""]
        for i in range(1, HIERARCHIES + 1):
            lines += ["[[system.hierarchy]]", f"id = [1, 0, 0, 0, 0, {i}]",
                      f'name = "Unit {i:02d}"', f"view = [1, 0, 0, 0, 0, {100 + i}]", ""]
        return self.write("plant.toml", "\n".join(lines))

    def client_config(self, host: str) -> str:
        # Written once: a station may be reading it while the next one starts.
        name = f"client-{host}.toml"
        if os.path.exists(self.path(name)):
            return self.path(name)
        return self.write(name, "\n".join([
            "[[system]]", "id = 1", f'endpoint = "{host}:{self.port}"',
            f"connect_timeout_ms = {CONNECT_TIMEOUT_MS}", f"call_timeout_ms = {CALL_TIMEOUT_MS}",
            ""]))

    def start_serve(self, name: str = "serve") -> Process:
        listen = f"0.0.0.0:{self.port}"
        serve = Process(self, self.ns("plant"),
                        [self.args.hmi_host, "serve", "--config", self.plant_config(),
                         "--listen", listen], self.path(f"{name}.err"))
        line = serve.first_line(20)
        if line is None:
            raise RuntimeError(f"serve told no address (see {serve.log_path})")
        self.port = int(line[1].rsplit(":", 1)[1])
        serve.listening = line[0]
        self.serve = serve
        return serve

    def start_station(self, i: int, extra: List[str], host: str = PLANT_IP,
                      ns: Optional[str] = None, name: Optional[str] = None) -> Process:
        """Station i runs in namespace s<i> (or `ns`) and reads from `host`; its files are named
        `name`, s<i> by default."""
        config = self.client_config(host)
        name = name or f"s{i}"
        argv = [self.args.hmi_host, "get-hierarchies", "--config", config, "--quiet",
                "--json", *extra]
        station = Process(self, self.ns(ns or f"s{i}"), argv, self.path(f"{name}.err"),
                          stdout_to=self.path(f"{name}.json"), env=self.args.station_env)
        station.index = i
        station.name = name
        station.csv = None
        return station

    def load_station(self, i: int, duration: float, rate: Optional[float],
                     warmup: float = 0.0, ns: Optional[str] = None, host: str = PLANT_IP,
                     name: Optional[str] = None) -> Process:
        name = name or f"s{i}"
        csv_path = self.path(f"{name}.csv")
        # The run's own bound far beyond the calls' own: every scheduled call is made.
        extra = ["--duration", f"{duration}", "--call-timeout", f"{LOAD_CALL_TIMEOUT_S}",
                 "--timeout", f"{warmup + duration + 60}", "--csv", csv_path]
        if rate:
            extra += ["--rate", f"{rate}"]
        if warmup:
            extra += ["--warmup", f"{warmup}"]
        station = self.start_station(i, extra, host=host, ns=ns, name=name)
        station.csv = csv_path
        station.duration = duration
        station.rate = rate
        return station

    def stop_serve(self, checks: List[Check]):
        if self.serve is None or self.serve.proc.poll() is not None:
            return
        self.serve.proc.send_signal(signal.SIGTERM)
        status = self.serve.wait(5)
        checks.append(Check("serve ends on SIGTERM within 5 s, status 0", status == 0,
                            "still running" if status is None else status, 0))

    def close(self):
        for process in self.processes:
            process.close()
        netns("down", self.run)
        if getattr(self, "many_lock", None) is not None:
            self.many_lock.close()
        if not self.args.keep:
            shutil.rmtree(self.dir, ignore_errors=True)


def bound(key: str, scale: float) -> float:
    promise, margin = PROMISE[key]
    return round(promise + margin * scale, 3)


def read_calls(station: Process, anchor: float) -> List[Call]:
    calls = []
    with open(station.csv) as rows:
        for row in csv.DictReader(rows):
            latency = row["latency_us"]
            calls.append(Call(station.index, anchor + float(row["start_us"]) / 1e6,
                              float(latency) / 1e6 if latency else None,
                              int(row["callbacks"]), int(row["records"]), int(row["code"], 16),
                              row["outcome"]))
    # One call open at a time: a call leaves at its intended start or when the one before ended.
    calls.sort(key=lambda c: c.start)
    ended = -math.inf
    for call in calls:
        call.sent = max(call.start, ended)
        ended = call.end if call.end is not None else call.sent + LOAD_CALL_TIMEOUT_S
    return calls


def wait_stations(stations: List[Process], limit: float) -> Dict[int, Optional[int]]:
    deadline = now() + limit
    return {s.index: s.wait(deadline - now()) for s in stations}


def anchors_of(serve: Process, stations: List[Process], timeout: float) -> Dict[int, tuple]:
    """Each station's first connection as serve logged it: (time, peer). The station's first call
    left at its measured start, a moment before; its rows count from there."""
    wanted = {station_ip(s.index): s.index for s in stations}
    found: Dict[int, tuple] = {}
    deadline = now() + timeout
    seen = 0
    while len(found) < len(wanted) and now() < deadline:
        lines = serve.lines
        for at, line in lines[seen:]:
            marker = "connection opened: ipv4:"
            if marker in line:
                peer = line.split(marker, 1)[1].strip()
                ip = peer.rsplit(":", 1)[0]
                if ip in wanted and wanted[ip] not in found:
                    found[wanted[ip]] = (at, "ipv4:" + peer)
        seen = len(lines)
        time.sleep(0.01)
    return found


def all_anchors(serve: Process, stations: List[Process], timeout: float) -> Dict[int, tuple]:
    """As anchors_of, for a scenario that cannot run unless every station connected."""
    anchors = anchors_of(serve, stations, timeout)
    if len(anchors) < len(stations):
        raise RuntimeError(f"only {len(anchors)} of {len(stations)} stations connected")
    return anchors


def closed_at(serve: Process, peer: str) -> Optional[float]:
    for at, line in serve.lines:
        if f"connection closed: {peer} " in line:
            return at
    return None


def percentile(values: List[float], p: float) -> Optional[float]:
    if not values:
        return None
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, max(0, math.ceil(p / 100 * len(ordered)) - 1))]


def ms(seconds: Optional[float]) -> Optional[float]:
    return None if seconds is None else round(seconds * 1000, 2)


def rounded(seconds: Optional[float]) -> Optional[float]:
    return None if seconds is None else round(seconds, 3)


def call_figures(calls: List[Call]) -> dict:
    codes: Dict[str, int] = {}
    for call in calls:
        if call.outcome == "failed":
            key = f"0x{call.code:08X}"
            codes[key] = codes.get(key, 0) + 1
    latencies = [c.latency for c in calls if c.latency is not None]
    return {
        "calls": len(calls),
        "completed": sum(c.outcome == "completed" for c in calls),
        "failed": sum(c.outcome == "failed" for c in calls),
        "timedOut": sum(c.outcome == "timeout" for c in calls),
        "failuresByCode": codes,
        "p50Ms": ms(percentile(latencies, 50)),
        "p99Ms": ms(percentile(latencies, 99)),
        "maxMs": ms(max(latencies) if latencies else None),
    }


def ends_once_checks(stations: List[Process], calls: Dict[int, List[Call]],
                     statuses: Dict[int, Optional[int]], checks: List[Check]):
    """Every call of every station ended once, succeeded or failed with a code, before the load
    run's own bound; every station ran its schedule and ended on its own."""
    # 3: calls failed; 5: the rate was not held. A station behind its schedule ends with its
    # duration, leaving the calls it had no time for unmade.
    bad_status = {i: s for i, s in statuses.items() if s not in (0, 3, 5)}
    checks.append(Check("every station ends by itself with status 0, 3 or 5", not bad_status,
                        bad_status or "all", "0, 3 or 5"))
    short = {}
    for station in stations:
        if station.rate and station.index in calls:
            expected = math.ceil(station.duration * station.rate - 1e-9)
            got = len(calls[station.index])
            # The load run judges the rate over the span its calls left in (90 % of the rate
            # asked counts as held): a station that was on time until one slow call took the
            # rest of its duration held it, its last calls unmade. Over that span, a station that
            # held its rate made most of what it asked for.
            held = statuses.get(station.index) == 0
            sent = [c.sent for c in calls[station.index]]
            span = max(sent) - min(sent) + 1.0 / station.rate if sent else 0.0
            if got > expected + 1 or (held and got < 0.85 * station.rate * span):
                short[station.index] = f"{got} of {expected} (sent over {span:.2f} s)"
    checks.append(Check("no station makes more calls than its schedule, one that held its rate "
                        "most of them", not short, short or "all", "duration x rate"))
    every = [c for cs in calls.values() for c in cs]
    timed_out = sum(c.outcome == "timeout" for c in every)
    checks.append(Check(f"no call left open until the load run's {LOAD_CALL_TIMEOUT_S:g} s bound",
                        timed_out == 0, timed_out, 0))
    codeless = sum(c.outcome == "failed" and c.code == 0 for c in every)
    checks.append(Check("every failed call has a code", codeless == 0, codeless, 0))
    twice = sum(c.callbacks > 1 for c in every)
    checks.append(Check("no call of one part gets more than one callback", twice == 0, twice, 0))
    records = sum(c.outcome == "completed" and c.records != HIERARCHIES for c in every)
    checks.append(Check(f"every completed call has the plant's {HIERARCHIES} records",
                        records == 0, records, 0))


def log_checks(stations: List[Process], checks: List[Check], figures: dict):
    lines = {s.index: len(s.lines) for s in stations}
    figures["stationLogLinesMax"] = max(lines.values()) if lines else 0
    loud = {i: n for i, n in lines.items() if n > STATION_LOG_LINES}
    checks.append(Check(f"each station writes at most {STATION_LOG_LINES} lines on stderr",
                        not loud, loud or figures["stationLogLinesMax"], STATION_LOG_LINES))


def outage_checks(calls: List[Call], down: float, up: float, notice_key: str, scale: float,
                  checks: List[Check], figures: dict, what: str):
    """The calls around an outage from `down` to `up`: none waits on the dead link longer than its
    notice, those after the notice fail at once, the first read after `up` succeeds in time and
    those after it all succeed."""
    notice = bound(notice_key, scale)
    fail_fast = bound("fail_fast", scale)
    recover = bound("recover", scale)
    # By when they left: a call meant for the outage that left after it waited behind another.
    during = [c for c in calls if c.sent < up and (c.end is None or c.end > down)]
    failures = [c.end for c in during if c.outcome == "failed" and c.end is not None]
    figures["noticeS"] = rounded(min(failures) - down) if failures else None
    waits = [(c.end if c.end is not None else c.start + LOAD_CALL_TIMEOUT_S) - max(c.sent, down)
             for c in during]
    figures["longestWaitS"] = rounded(max(waits)) if waits else 0.0
    # Whatever its outcome: a call that waited out the outage and then succeeded was queued.
    stuck = [c for c in during if c.end is None or c.end > max(down + notice, c.sent + fail_fast)]
    figures["callsLate"] = len(stuck)
    checks.append(Check(f"no call waits on the {what} past {notice:g} s after it or {fail_fast:g} s "
                        "after its start", not stuck,
                        f"{len(stuck)} late, longest {figures['longestWaitS']} s", notice))
    after_notice = [c for c in calls if down + notice <= c.sent < up - 0.1]
    figures["callsDuringOutage"] = len(after_notice)
    slow = [c for c in after_notice if c.latency is None or c.own > fail_fast]
    wrong = [c for c in after_notice if c.outcome != "failed" or c.code != UNREACHABLE]
    fast_latencies = [c.own for c in after_notice if c.latency is not None]
    figures["failFastMaxS"] = rounded(max(fast_latencies)) if fast_latencies else None
    checks.append(Check(f"calls on the known-dead link fail within {fail_fast:g} s with "
                        f"0x{UNREACHABLE:08X}", not slow and not wrong and bool(after_notice),
                        f"{len(slow)} slow, {len(wrong)} otherwise of {len(after_notice)}",
                        fail_fast))
    by_station: Dict[int, List[Call]] = {}
    for call in calls:
        by_station.setdefault(call.station, []).append(call)
    recoveries = []
    for station_calls in by_station.values():
        ends = [c.end for c in station_calls if c.outcome == "completed" and c.end > up]
        recoveries.append(min(ends) - up if ends else None)
    worst = None if None in recoveries or not recoveries else max(recoveries)
    figures["recoverS"] = rounded(worst)
    checks.append(Check(f"the first read after the {what} ends succeeds within {recover:g} s",
                        worst is not None and worst <= recover,
                        "never" if worst is None else rounded(worst), recover))
    later = [c for c in calls if c.start >= up + recover]
    failed_later = [c for c in later if c.outcome != "completed"]
    figures["failedAfterRecovery"] = len(failed_later)
    checks.append(Check(f"every read from {recover:g} s after the {what} ends succeeds",
                        not failed_later and bool(later),
                        f"{len(failed_later)} of {len(later)} not", 0))


def run_cut(lab: Lab, scale: float, checks: List[Check], figures: dict):
    before, length, after, rate = 3.0, 6.0, 5.0, 20.0
    serve = lab.start_serve()
    stations = [lab.load_station(i, before + length + after + 3, rate)
                for i in range(1, lab.stations + 1)]
    anchors = all_anchors(serve, stations, 20)
    cut = max(at for at, _ in anchors.values()) + before
    time.sleep(max(0.0, cut - now()))
    cut = now()
    netns("cut", lab.run, str(lab.port), lab.scenario.fault)
    time.sleep(max(0.0, cut + length - now()))
    drops = int(netns("drops", lab.run))
    heal = now()
    netns("heal", lab.run)
    statuses = wait_stations(stations, after + 3 + LOAD_CALL_TIMEOUT_S + 30)
    figures["droppedPackets"] = drops
    checks.append(Check("the cut dropped packets", drops > 0, drops, "> 0", lab=True))
    calls = {s.index: read_calls(s, anchors[s.index][0]) for s in stations}
    every = sorted((c for cs in calls.values() for c in cs), key=lambda c: c.start)
    figures.update(call_figures(every))
    ran = all(cs and cs[-1].start >= heal + after - 1 for cs in calls.values())
    checks.append(Check("every station called until well after the heal", ran,
                        ran, f"{after - 1:g} s after", lab=True))
    before_cut = [c for c in every if c.end is not None and c.end < cut - 0.05]
    checks.append(Check("every read before the cut succeeds",
                        all(c.outcome == "completed" for c in before_cut) and bool(before_cut),
                        sum(c.outcome != "completed" for c in before_cut), 0, lab=True))
    outage_checks(every, cut, heal, "notice", scale, checks, figures, "cut")
    notice = bound("notice", scale)
    freed = []
    for index, (_, peer) in anchors.items():
        closed = closed_at(serve, peer)
        freed.append(None if closed is None or closed < cut else closed - cut)
    worst = None if None in freed else max(freed)
    figures["serveFreedS"] = rounded(worst)
    checks.append(Check(f"serve lets go of each cut-off station within {notice:g} s",
                        worst is not None and worst <= notice,
                        "not while it ran" if worst is None else rounded(worst), notice))
    ends_once_checks(stations, calls, statuses, checks)
    log_checks(stations, checks, figures)
    lab.stop_serve(checks)


def run_kill(lab: Lab, scale: float, checks: List[Check], figures: dict):
    before, down_for, after, rate = 3.0, 2.0, 5.0, 20.0
    serve = lab.start_serve()
    stations = [lab.load_station(i, before + down_for + after + 3, rate)
                for i in range(1, lab.stations + 1)]
    anchors = all_anchors(serve, stations, 20)
    killed = max(at for at, _ in anchors.values()) + before
    time.sleep(max(0.0, killed - now()))
    killed = now()
    os.kill(serve.pid, signal.SIGKILL)
    serve.wait(5)
    time.sleep(max(0.0, killed + down_for - now()))
    again = lab.start_serve("serve-again")
    restarted = again.listening
    figures["restartS"] = rounded(restarted - killed)
    statuses = wait_stations(stations, after + 3 + LOAD_CALL_TIMEOUT_S + 30)
    calls = {s.index: read_calls(s, anchors[s.index][0]) for s in stations}
    every = sorted((c for cs in calls.values() for c in cs), key=lambda c: c.start)
    figures.update(call_figures(every))
    ran = all(cs and cs[-1].start >= restarted + after - 1 for cs in calls.values())
    checks.append(Check("every station called until well after the restart", ran, ran,
                        f"{after - 1:g} s after", lab=True))
    outage_checks(every, killed, restarted, "reset_seen", scale, checks, figures, "restart")
    ends_once_checks(stations, calls, statuses, checks)
    log_checks(stations, checks, figures)
    lab.stop_serve(checks)


def run_loss(lab: Lab, scale: float, checks: List[Check], figures: dict):
    duration, rate = 8.0, 20.0
    lab.start_serve()
    netns("loss", lab.run, str(lab.port), lab.scenario.fault)
    stations = [lab.load_station(i, duration, rate) for i in range(1, lab.stations + 1)]
    statuses = wait_stations(stations, duration + LOAD_CALL_TIMEOUT_S + 40)
    drops = int(netns("drops", lab.run))
    figures["droppedPackets"] = drops
    checks.append(Check("the loss dropped packets", drops > 0, drops, "> 0", lab=True))
    calls = {s.index: read_calls(s, 0.0) for s in stations}
    every = [c for cs in calls.values() for c in cs]
    figures.update(call_figures(every))
    longest = max((c.own for c in every), default=0.0)
    limit = (CONNECT_TIMEOUT_MS + CALL_TIMEOUT_MS) / 1000
    checks.append(Check(f"every call ends within its connect and call timeouts ({limit:g} s)",
                        longest <= limit + 0.5, rounded(longest), limit))
    ends_once_checks(stations, calls, statuses, checks)
    log_checks(stations, checks, figures)
    lab.stop_serve(checks)


def round_trip(lab: Lab, ns: str, samples: int = 20) -> float:
    """The median of refused connects to a port where nothing listens: one round trip each."""
    probe = ("import socket, statistics, time\n"
             "times = []\n"
             f"for _ in range({samples}):\n"
             "    s = socket.socket(); t = time.monotonic()\n"
             f"    try: s.connect(('{PLANT_IP}', {NO_PORT}))\n"
             "    except ConnectionRefusedError: times.append(time.monotonic() - t)\n"
             "    s.close(); time.sleep(0.01)\n"
             "print(statistics.median(times))\n")
    done = subprocess.run(["ip", "netns", "exec", ns, sys.executable, "-c", probe],
                          capture_output=True, text=True, timeout=60)
    if done.returncode != 0:
        raise RuntimeError(f"round-trip probe: {done.stderr.strip()}")
    return float(done.stdout)


def records_of(path: str) -> list:
    with open(path) as out:
        document = json.load(out)
    return [(c["systemId"], c["hmiErrorCode"], c["records"]) for c in document["callbacks"]]


def run_delay(lab: Lab, scale: float, checks: List[Check], figures: dict):
    milliseconds, jitter = (int(x) for x in lab.scenario.fault.split("+"))
    lab.start_serve()
    # Loopback first, in the plant's own namespace: the same reads without the network.
    one_near = lab.start_station(1, [], host="127.0.0.1", ns="plant", name="one-loopback")
    loop = lab.load_station(1, 3.0, None, warmup=1.0, ns="plant", host="127.0.0.1",
                            name="loopback")
    statuses = {"one-loopback": one_near.wait(60), "loopback": loop.wait(60)}
    netns("delay", lab.run, str(milliseconds), str(jitter), lab.dir)
    rtt = round_trip(lab, lab.ns("s1"))
    figures["roundTripMs"] = ms(rtt)
    low, high = 2 * (milliseconds - jitter) / 1000, 2 * (milliseconds + jitter) / 1000 + 0.02
    checks.append(Check("the round trip over the delayed link is twice the delay",
                        low <= rtt <= high, ms(rtt), f"{ms(low)}..{ms(high)} ms", lab=True))
    one_far = lab.start_station(1, [], name="one-delayed")
    statuses["one-delayed"] = one_far.wait(60)
    far = lab.load_station(1, 4.0, None, warmup=1.0, name="delayed")
    statuses["delayed"] = far.wait(60)
    checks.append(Check("every read run ends by itself with status 0",
                        all(s == 0 for s in statuses.values()), statuses, 0))
    near_records = records_of(lab.path("one-loopback.json"))
    same = near_records == records_of(lab.path("one-delayed.json"))
    checks.append(Check("a read over the delayed link gives the same records as on loopback",
                        same and len(near_records) == 1, same, True))
    near_calls = read_calls(loop, 0.0)
    far_calls = read_calls(far, 0.0)
    near = call_figures(near_calls)
    figures.update(call_figures(far_calls))
    figures["loopbackP50Ms"] = near["p50Ms"]
    figures["loopbackCalls"] = near["calls"]
    extra = (statistics.median(c.latency for c in far_calls if c.latency is not None) -
             statistics.median(c.latency for c in near_calls if c.latency is not None))
    figures["extraP50Ms"] = ms(extra)
    figures["extraRoundTrips"] = round(extra / rtt, 2)
    failed = sum(c.outcome != "completed" for c in far_calls + near_calls)
    checks.append(Check("every read succeeds", failed == 0 and bool(far_calls), failed, 0))
    checks.append(Check("a read of one part costs about one round trip more than on loopback",
                        0.5 * rtt <= extra <= 1.5 * rtt, f"{ms(extra)} ms = "
                        f"{figures['extraRoundTrips']} round trips", "0.5..1.5 round trips"))


def run_many(lab: Lab, scale: float, checks: List[Check], figures: dict):
    # A sanitized station costs some ten times the processor time: fewer reads each, so that
    # 200 of them measure serve rather than a machine out of breath.
    rate = 2.0 if lab.args.sanitized else 5.0
    # Started a batch at a time, so that 200 program starts do not take every processor at once
    # (the more slowly, the fewer the processors); each reads for 8 s once all have started.
    cpus = len(os.sched_getaffinity(0))
    spread = 4.0 if cpus >= 8 else 10.0
    batch, pause = 25, spread / 8
    duration = spread + 8.0
    figures["readsPerSecondEach"] = rate
    # Two labs' hundreds of stations at once measure the machine, not serve: one at a time (the
    # lock is the one thing labs share; it goes with the process that holds it).
    lab.many_lock = open(os.path.join(tempfile.gettempdir(), "hnl-many-stations.lock"), "a")
    fcntl.flock(lab.many_lock, fcntl.LOCK_EX)
    serve = lab.start_serve()
    sampler = Sampler(serve.pid)
    time.sleep(1.0)
    idle = sampler.read()
    if idle is None:
        raise RuntimeError("serve's threads and memory cannot be read")
    figures["serveIdleThreads"], figures["serveIdleKiB"] = idle[1], idle[2]
    count = lab.stations
    stations = []
    for i in range(1, count + 1):
        stations.append(lab.load_station(i, duration, rate))
        if i % batch == 0 and i < count:
            time.sleep(pause)
    anchors = anchors_of(serve, stations, 60)
    all_connected = now()
    statuses = wait_stations(stations, duration + LOAD_CALL_TIMEOUT_S + 60)
    ended = now()
    time.sleep(3.0)
    sampler.stop()
    checks.append(Check("every station connected", len(anchors) == count, len(anchors), count))
    # The busy part: from the moment all were connected until the first one left.
    closes = [at for at, line in serve.lines if "connection closed" in line]
    first_close = min(closes) if closes else ended
    busy = [x for x in sampler.samples if all_connected <= x[0] <= max(first_close, all_connected)]
    if not busy:
        busy = [x for x in sampler.samples if x[0] <= ended]
    peak_threads = max(x[1] for x in busy)
    peak_kib = max(x[2] for x in busy)
    after = sampler.samples[-1]
    figures["servePeakThreads"] = peak_threads
    figures["servePeakKiB"] = peak_kib
    figures["serveKiBPerConnection"] = round((peak_kib - idle[2]) / count, 1)
    figures["serveThreadsPerConnection"] = round((peak_threads - idle[1]) / count, 3)
    figures["serveThreadsAfter"] = after[1]
    figures["serveKiBAfter"] = after[2]
    opened = sum("connection opened" in line for _, line in serve.lines)
    closed = sum("connection closed" in line for _, line in serve.lines)
    figures["connectionsOpened"], figures["connectionsClosed"] = opened, closed
    calls = {s.index: read_calls(s, 0.0) for s in stations if os.path.exists(s.csv)}
    every = [c for cs in calls.values() for c in cs]
    figures.update(call_figures(every))
    unanswered = sum(c.outcome != "completed" for c in every)
    checks.append(Check("every read is answered", unanswered == 0 and bool(every), unanswered, 0))
    checks.append(Check(f"serve's threads grow by at most {SERVE_EXTRA_THREADS} for {count} "
                        "stations", peak_threads - idle[1] <= SERVE_EXTRA_THREADS,
                        peak_threads - idle[1], SERVE_EXTRA_THREADS))
    if not lab.args.sanitized:  # a sanitizer's shadow and quarantine are no measure of it
        checks.append(Check(f"serve's memory grows by at most {SERVE_KIB_PER_CONNECTION} KiB "
                            "per station",
                            figures["serveKiBPerConnection"] <= SERVE_KIB_PER_CONNECTION,
                            figures["serveKiBPerConnection"], SERVE_KIB_PER_CONNECTION))
    # gRPC keeps a few threads of its own once it has grown them; a station's are given back.
    checks.append(Check("serve lets go of every station once they have gone",
                        closed == opened and after[1] <= idle[1] + SERVE_EXTRA_THREADS,
                        f"{closed} of {opened} closed, {after[1]} threads",
                        f"all, {idle[1]} + {SERVE_EXTRA_THREADS}"))
    ends_once_checks(stations, calls, statuses, checks)
    log_checks(stations, checks, figures)
    lab.stop_serve(checks)


RUNNERS = {"cut": run_cut, "kill": run_kill, "loss": run_loss, "delay": run_delay,
           "many": run_many}


def run_scenario(args, scenario: Scenario) -> dict:
    checks: List[Check] = []
    figures: dict = {}
    error = None
    began = now()
    lab = None
    try:
        lab = Lab(args, scenario)
        RUNNERS[scenario.kind](lab, args.margin_scale, checks, figures)
    except Interrupted:
        raise
    except Exception as problem:  # the lab's own failure, reported as such
        error = f"{type(problem).__name__}: {problem}"
    finally:
        if lab is not None:
            lab.close()
    product_failed = [c for c in checks if not c.ok and not c.lab]
    lab_failed = [c for c in checks if not c.ok and c.lab]
    if error or lab_failed:
        verdict = "error"
    elif product_failed:
        verdict = "xfail" if scenario.awaits else "fail"
    else:
        verdict = "xpass" if scenario.awaits else "pass"
    return {"name": scenario.name, "kind": scenario.kind, "stations": stations_of(args, scenario),
            "fault": scenario.fault, "what": scenario.what, "awaits": scenario.awaits,
            "verdict": verdict, "error": error, "seconds": round(now() - began, 1),
            "figures": figures, "checks": [c.as_json() for c in checks]}


# The figures printed for a scenario, where it has them: key, label, unit.
FIGURES = (
    ("noticeS", "time to notice", "s"),
    ("longestWaitS", "longest wait", "s"),
    ("recoverS", "time to recover", "s"),
    ("serveFreedS", "serve let go", "s"),
    ("failFastMaxS", "slowest fail-fast", "s"),
    ("roundTripMs", "round trip", "ms"),
    ("extraP50Ms", "extra per read", "ms"),
    ("loopbackP50Ms", "loopback p50", "ms"),
    ("serveIdleThreads", "serve threads idle", ""),
    ("servePeakThreads", "peak", ""),
    ("serveThreadsAfter", "after", ""),
    ("serveKiBPerConnection", "KiB per station", ""),
    ("droppedPackets", "packets dropped", ""),
)


def describe(result: dict) -> str:
    f = result["figures"]
    parts = []
    for key, label, unit in FIGURES:
        if key in f:
            value = f[key]
            parts.append(f"{label} {'-' if value is None else value}{unit and ' ' + unit}")
    lines = ["   " + ", ".join(parts)] if parts else []
    if "calls" in f:
        codes = ", ".join(f"{code} {n}" for code, n in f["failuresByCode"].items())
        lines.append(f"   calls {f['calls']}: completed {f['completed']}, failed {f['failed']}"
                     f"{' [' + codes + ']' if codes else ''}, timed out {f['timedOut']}; "
                     f"p50 {f['p50Ms']} ms, p99 {f['p99Ms']} ms, max {f['maxMs']} ms")
    for check in result["checks"]:
        mark = "ok  " if check["ok"] else ("LAB " if check["lab"] else "FAIL")
        lines.append(f"   {mark} {check['name']}: {check['measured']} (bound {check['bound']})")
    if result["error"]:
        lines.append(f"   ERROR {result['error']}")
    return "\n".join(lines)


REPORT: List[str] = []


def say(text: str):
    """Printed, and kept for the text copy beside the JSON file."""
    print(text, flush=True)
    REPORT.append(text)


VERDICT = {"pass": "PASS", "fail": "FAIL", "xfail": "XFAIL", "xpass": "XPASS", "error": "ERROR"}


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--hmi-host", required=True, help="the hmi-host program of the build")
    parser.add_argument("--out", required=True, help="the JSON file of the figures")
    parser.add_argument("--owner", type=int, default=os.getpid(),
                        help="the process whose death makes this lab's namespaces left over")
    parser.add_argument("--only", action="append", default=[], help="run only this scenario")
    parser.add_argument("--sanitized", action="store_true",
                        help="hmi-host is a sanitizer's build: wider margins, fewer reads of the "
                             "200 stations, their memory not held to the bound")
    parser.add_argument("--margin-scale", type=float, default=None,
                        help="scale the margins on the promised bounds (default 1, 1.5 "
                             "sanitized)")
    parser.add_argument("--scratch", default=None, help="folder for the scenarios' files")
    parser.add_argument("--keep", action="store_true", help="keep the scenarios' files")
    parser.add_argument("--strict", action="store_true",
                        help="an expected failure that passes fails the lab (time to flip it)")
    parser.add_argument("--label", default="", help="what the build is, for the JSON file")
    args = parser.parse_args()
    args.hmi_host = os.path.abspath(args.hmi_host)
    if args.margin_scale is None:
        args.margin_scale = 1.5 if args.sanitized else 1.0
    # Under a sanitizer hundreds of stations cost memory: a small quarantine keeps them in bounds.
    args.station_env = dict(os.environ)
    asan = args.station_env.get("ASAN_OPTIONS", "")
    if "quarantine_size_mb" not in asan:
        args.station_env["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "quarantine_size_mb=16"
    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, on_signal)

    names = {s.name for s in SCENARIOS}
    unknown = [n for n in args.only if n not in names]
    if unknown:
        parser.error(f"no scenario {', '.join(unknown)} (there are {', '.join(sorted(names))})")
    chosen = [s for s in SCENARIOS if not args.only or s.name in args.only]
    results = []
    began = now()
    try:
        for scenario in chosen:
            say(f"== {scenario.name}: {scenario.what}, {stations_of(args, scenario)} station(s)")
            result = run_scenario(args, scenario)
            results.append(result)
            awaits = f" (awaits {result['awaits']})" if result["awaits"] else ""
            say(describe(result))
            say(f"   -> {VERDICT[result['verdict']]}{awaits} in {result['seconds']} s")
    except Interrupted as why:
        print(f"network lab: interrupted ({why}); its namespaces are gone", file=sys.stderr)
        return 130
    finally:
        os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
        with open(args.out, "w") as out:
            json.dump({"label": args.label, "hmiHost": args.hmi_host,
                       "sanitized": args.sanitized, "marginScale": args.margin_scale,
                       "promisedSeconds": {k: v[0] for k, v in PROMISE.items()},
                       "assertedSeconds": {k: bound(k, args.margin_scale) for k in PROMISE},
                       "seconds": round(now() - began, 1), "scenarios": results}, out, indent=1)
    counts = {v: sum(r["verdict"] == v for r in results) for v in VERDICT}
    failed = counts["fail"] + counts["error"] + (counts["xpass"] if args.strict else 0)
    say(f"network lab: {counts['pass']} passed, {counts['fail'] + counts['error']} failed, "
        f"{counts['xfail']} expected failures, {counts['xpass']} passing though expected to "
        f"fail; figures in {args.out}")
    if counts["xpass"]:
        say("network lab: empty the `awaits` of the scenarios marked XPASS in "
            "tests/network/netlab.py")
    with open(os.path.splitext(args.out)[0] + ".txt", "w") as text:
        text.write("\n".join(REPORT) + "\n")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
