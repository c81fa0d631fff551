#!/usr/bin/env python3
"""Benchmark of the POSIX build with several clients at once, side by side with nginx.

It is a measurement, not a test: it prints figures and asserts nothing about them. Single-client
throughput is bench/bench.py's; this one measures what one client costs the others.

What it does, all on loopback and in a temporary folder that it removes at the end: writes a 1 GiB file,
a 256 MiB file and a file of the size of sorvane's page at /web/; starts a copy of each sorvane binary it
is given ("sorvane", and "baseline" for --baseline) and nginx (Debian's, worker_processes auto, with a
configuration of its own) on that folder, and measures in rounds, each round every server in turn, in
another order each round. Figures are medians over the rounds, with the lowest and highest.
  1. Latency under load: while one client downloads the 1 GiB file (from sorvane with the legacy "get"
     over POST /ftp.cgi, from nginx with a GET), a second client sends, once the download has run 0.5 s,
     (a) GET /web/ (to nginx: a GET of the file of the page's size) and (b) to sorvane only, a sealed
     "ls /" with sorvane-client paired by the copy's access.key (the client process's wall time, so the
     same request with no load shows what the client's own start costs). (a) is timed from its send to
     its last byte. The download goes either at a pace of 64 MiB/s (a fast client on a network: a server
     that serves one connection at a time makes the second client wait for all of it; at full speed a
     1 GiB download over loopback is over in well under 0.5 s) or at full speed, one download after
     another (the two cores are busy). Each request has a deadline ("timed out").
  2. Aggregate throughput and fairness: 4 and 16 clients download the same 256 MiB file at once; per
     server the aggregate MiB/s (all bytes over the time from the common start to the last byte), its
     ratio to nginx's, the slowest client's MiB/s and Jain's fairness index over the clients' own
     throughputs (bytes over each client's own time; a client that fails counts as 0), and how many
     connections the kernel dropped meanwhile because a listening queue was full.
  3. Memory and start-up, for each sorvane binary with a fresh process each round: the time from the
     process's start to its port accepting connections, its idle RSS after the start, and its peak RSS
     (VmHWM, reset right before) during 8 concurrent downloads of the 1 GiB file, as "idle + N MiB".
Every client that downloads runs in a process of its own, with bench.py's raw-socket reader (1 MiB
buffer), from a loopback address of its own (127.0.0.N), so that neither Python nor a per-address limit
of a server is what the figures show. --scale multiplies the file sizes for a quick try. At the end it
names the access-log lines of refused or cut connections that sorvane wrote, if any. Everything it
started is stopped at the end, also on Ctrl-C or a failure.

Usage: bench/concurrency_bench.py [--sorvane PATH|none] [--baseline PATH]... [--client PATH] [--rounds N]
                                  [--parts latency,aggregate,memory] [--scale F] [--clients N,N]
                                  [--load-rate MiB/s] [--deadline SECONDS] [--workdir DIR]
"""

import argparse
import glob
import multiprocessing
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402
from bench import MIB, ROOT, t  # noqa: E402

PARTS = ("latency", "aggregate", "memory")
LOADS = ("none", "paced", "full")
PROBES = ("page", "sealed")
DELAY = 0.5                  # how long the download runs before the second client's request
MEMORY_CLIENTS = 8
LOAD_SOURCE = "127.0.0.2"    # the downloading client; the second client comes from 127.0.0.1


def bulk_source(index):
    return "127.0.0.%d" % (10 + index)


# ---- the servers ----------------------------------------------------------------------------------

class Server:
    """A running server: sorvane (home is its folder) or nginx (home is None)."""

    def __init__(self, label, process, port, data, home=None, binary=None):
        self.label, self.process, self.port, self.data, self.home, self.binary = \
            label, process, port, data, home, binary
        self.startup = None

    @property
    def is_sorvane(self):
        return self.home is not None

    def download(self, name):
        if self.is_sorvane:
            return bench.sorvane_command("get\t%s\t0\r\n" % os.path.join(self.data, name))
        return bench.http_get(name)

    def page(self, page_name):
        return bench.http_get("web/" if self.is_sorvane else page_name)

    def key(self):
        with open(os.path.join(self.home, "access.key")) as f:
            return f.read().strip()


def wait_until_accepting(port, process, timeout=30):
    """Gives the time at which a connection to the port first succeeded (tried every millisecond)."""
    deadline = time.perf_counter() + timeout
    while True:
        if process.poll() is not None:
            raise RuntimeError("the server ended with code %s before it listened" % process.returncode)
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return time.perf_counter()
        except OSError:
            if time.perf_counter() > deadline:
                raise RuntimeError("nothing listens on port %d" % port)
            time.sleep(0.001)


def start_sorvane(label, binary, folder, data):
    """Like bench.start_sorvane, in a folder of its own, and it times the start."""
    home = tempfile.mkdtemp(prefix=label + "-", dir=folder)
    copy = os.path.join(home, "sorvane")
    shutil.copy(binary, copy)
    port = t.free_port()
    t.write_config(home, port=port, folders=(data,), password=bench.PASSWORD)
    env = dict(os.environ, XDG_RUNTIME_DIR=home, LANG="C.UTF-8")
    started = time.perf_counter()
    process = bench.start_process([copy], home, env)
    server = Server(label, process, port, data, home, binary)
    try:
        server.startup = wait_until_accepting(port, process) - started
    except BaseException:
        bench.stop_process(process)
        raise
    return server


# Kinds of access-log lines that tell of connections refused or cut by the server.
CLOSINGS = (b"[TOO MANY]", b"[SLOW REQUEST]", b"[SEND STALLED]", b"[IDLE TIMEOUT]")


def count_closings(server, counts):
    for path in glob.glob(os.path.join(server.home, "*.access")):
        with open(path, "rb") as f:
            text = f.read()
        for kind in CLOSINGS:
            counts[(server.label, kind)] = counts.get((server.label, kind), 0) + text.count(kind)


def listen_overflows():
    """Connections that the kernel dropped so far because a listening socket's queue was full (the client
    sends its SYN again after 1 s, 3 s, ...), counted for the whole network namespace."""
    with open("/proc/net/netstat") as f:
        lines = f.read().splitlines()
    for names, values in zip(lines[::2], lines[1::2]):
        if names.startswith("TcpExt:"):
            return int(dict(zip(names.split(), values.split())).get("ListenOverflows", 0))
    return 0


def nginx_version():
    done = subprocess.run([shutil.which("nginx") or "/usr/sbin/nginx", "-v"], capture_output=True, text=True)
    return done.stderr.strip().rpartition("/")[2] or "?"


# ---- the client processes -------------------------------------------------------------------------

CHILDREN = []  # every client process started, so that each one is ended at the end whatever happens


def fork(target, *args):
    process = multiprocessing.get_context("fork").Process(target=target, args=args, daemon=True)
    process.start()
    CHILDREN.append(process)
    return process


def end_children(processes):
    for process in processes:
        if process.is_alive():
            process.terminate()
    for process in processes:
        process.join(5)
        if process.is_alive():
            process.kill()
            process.join()


def as_child():
    """Ctrl-C is the parent's to handle: it ends the children itself."""
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGTERM, signal.SIG_DFL)
    signal.signal(signal.SIGHUP, signal.SIG_DFL)


# What a client process leaves in its shared slot: [state, bytes, start, end].
PENDING, DONE, TIMED_OUT, FAILED = 0.0, 1.0, 2.0, 3.0


def bulk_client(slot, port, request, source, limit, barrier, label):
    as_child()
    try:
        barrier.wait(30)
    except threading.BrokenBarrierError:
        return
    slot[2] = time.perf_counter()
    try:
        slot[1] = bench.read_answer(port, request, source=source, limit=limit)[0]
        slot[3] = time.perf_counter()
        slot[0] = DONE
    except socket.timeout:
        slot[0] = TIMED_OUT
    except Exception as error:  # noqa: BLE001 (what went wrong is shown, the round goes on)
        print("  %s: a client from %s failed: %s" % (label, source, error), file=sys.stderr, flush=True)
        slot[0] = FAILED


def run_bulk(server, count, request, size, limit):
    """count clients download at once, released together; gives one (state, bytes, start, end) each and
    how many of their connections the listening queue dropped."""
    context = multiprocessing.get_context("fork")
    barrier = context.Barrier(count + 1)
    slots = [context.RawArray("d", 4) for _ in range(count)]
    workers = [fork(bulk_client, slots[index], server.port, request, bulk_source(index), limit, barrier,
                    server.label) for index in range(count)]
    overflows = listen_overflows()
    try:
        barrier.wait(30)
        deadline = time.monotonic() + limit + 5
        for worker in workers:
            worker.join(max(0, deadline - time.monotonic()))
    finally:
        end_children(workers)
    results = []
    for slot in slots:
        state, length, start, end = slot[:]
        if state == DONE and length < size:
            print("  %s: a client got %d bytes of %d" % (server.label, length, size), file=sys.stderr, flush=True)
            state = FAILED
        results.append((TIMED_OUT if state == PENDING else state, length, start, end))
    return results, listen_overflows() - overflows


def load_client(slot, port, request, limit, pace, repeat, started):
    """The downloading client of the latency measure: once, or one download after another until it is ended.
    Its slot: [downloads done, end of the first one, failed]."""
    as_child()
    started.set()
    while True:
        try:
            bench.read_answer(port, request, source=LOAD_SOURCE, limit=limit, pace=pace)
        except Exception:  # noqa: BLE001 (shown with the figure)
            slot[2] = 1
            return
        if slot[0] == 0:
            slot[1] = time.perf_counter()
        slot[0] += 1
        if not repeat:
            return


# ---- latency under load ---------------------------------------------------------------------------

def probe_page(server, options, files):
    try:
        length, _, total = bench.read_answer(server.port, server.page(files["page"]), limit=options.deadline)
    except socket.timeout:
        return "timed out"
    except Exception as error:  # noqa: BLE001
        return "failed (%s)" % str(error)[:40]
    return total if length == server.page_size else "failed (%d bytes)" % length


def probe_sealed(server, options, files):
    env = dict(os.environ, LANG="C.UTF-8", XDG_CONFIG_HOME=files["client_config"])
    env.pop("SORVANE_KEY", None)
    env.pop("SORVANE_PASSWORD", None)
    start = time.perf_counter()
    try:
        done = subprocess.run([options.client, "--port", str(server.port), "--key", server.key(), "ls", "/"],
                              env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=options.deadline)
    except subprocess.TimeoutExpired:
        return "timed out"
    elapsed = time.perf_counter() - start
    return elapsed if done.returncode == 0 else "failed (exit %d)" % done.returncode


def measure_latency(server, load, probe, options, files, notes):
    """One request of the second client with the given load beside it: its seconds, or what happened."""
    worker = None
    if load != "none":
        context = multiprocessing.get_context("fork")
        slot = context.RawArray("d", 3)
        started = context.Event()
        pace = options.load_rate * MIB if load == "paced" else None
        worker = fork(load_client, slot, server.port, server.download(files["big"]), options.deadline, pace,
                      load == "full", started)
        if not started.wait(30):
            raise RuntimeError("the downloading client did not start")
        time.sleep(DELAY)
    try:
        sent = time.perf_counter()
        outcome = (probe_page if probe == "page" else probe_sealed)(server, options, files)
    finally:
        if worker is not None:
            end_children([worker])
    if worker is not None:
        if slot[2]:
            notes.add("%s: the downloading client failed beside a %s request (%s load)"
                      % (server.label, probe, load))
        if load == "paced" and slot[0] and slot[1] < sent:
            notes.add("%s: the paced download was over before the second request was sent; lower --load-rate"
                      % server.label)
    return outcome


# ---- memory ---------------------------------------------------------------------------------------

def measure_memory(label, binary, folder, data, options, files, closings):
    server = start_sorvane(label, binary, folder, data)
    try:
        with bench.Probe(server.process.pid) as probe:
            results, overflows = run_bulk(server, MEMORY_CLIENTS, server.download(files["big"]),
                                          files["big_size"], options.deadline)
    except Exception:
        if server.process.poll() is not None:
            raise RuntimeError("%s ended during the downloads, with code %s"
                               % (label, server.process.returncode)) from None
        raise
    finally:
        bench.stop_process(server.process)
        count_closings(server, closings)
        shutil.rmtree(server.home, ignore_errors=True)
    return {"startup": server.startup, "idle": probe.idle_kib / 1024, "peak": probe.peak_mib, "cpu": probe.cpu,
            "results": results, "overflows": overflows}


# ---- figures --------------------------------------------------------------------------------------

def duration(seconds):
    if seconds < 0.01:
        return "%.2f ms" % (seconds * 1000)
    if seconds < 1:
        return "%.1f ms" % (seconds * 1000)
    return "%.2f s" % seconds


def spread(values, form):
    """'median [min–max]' of the values, each written with form."""
    text = form(statistics.median(values))
    if len(values) > 1:
        text += " [%s–%s]" % (form(min(values)), form(max(values)))
    return text


def jain(rates):
    return sum(rates) ** 2 / (len(rates) * sum(rate * rate for rate in rates)) if any(rates) else 0.0


def bulk_figures(results, overflows):
    """(aggregate MiB/s, Jain's index, slowest client's MiB/s, clients not done, listen queue overflows) of
    one round."""
    done = [(length, start, end) for state, length, start, end in results if state == DONE]
    rates = [length / (end - start) / MIB for length, start, end in done] + [0.0] * (len(results) - len(done))
    if not done:
        return None, 0.0, 0.0, len(results), overflows
    span = max(end for _, _, end in done) - min(start for _, start, _ in done)
    return (sum(length for length, _, _ in done) / span / MIB, jain(rates), min(rates), len(results) - len(done),
            overflows)


def print_latency(labels, sorvanes, options, files, latency):
    print()
    print("1. Latency of a second client while one client downloads %d MiB (median [min–max] over %d rounds)"
          % (files["big_size"] // MIB, options.rounds))
    print("   page: GET /web/ of %d bytes (nginx: GET of a file of that size), from its send to its last byte"
          % files["page_size"])
    print("   sealed: sorvane-client ls / with the access key, the client process's wall time (its own start")
    print("   included: the line without load shows what that costs)")
    print("   load: none; paced: the download read at %g MiB/s; full: downloads at full speed one after another"
          % options.load_rate)
    print("   request  server      load    median       min          max          not done")
    for probe in PROBES:
        for label in labels:
            if probe == "sealed" and label not in sorvanes:
                continue
            for load in LOADS:
                samples = latency.get((probe, label, load), [])
                seconds = [value for value in samples if isinstance(value, float)]
                others = [value for value in samples if not isinstance(value, float)]
                if seconds:
                    columns = "%-12s %-12s %-12s" % (duration(statistics.median(seconds)),
                                                     duration(min(seconds)), duration(max(seconds)))
                else:
                    columns = "%-38s" % "-"
                print("   %-8s %-11s %-7s %s %s" % (probe, label, load, columns,
                                                    ", ".join(sorted(set(others))) if others else ""))


def print_aggregate(labels, options, files, aggregate):
    print()
    print("2. Aggregate throughput: N clients download the same %d MiB file at once (median [min–max] over %d "
          "rounds)" % (files["medium_size"] // MIB, options.rounds))
    print("   clients: a process each, with bench.py's raw-socket reader (1 MiB buffer), from 127.0.0.10 on; "
          "%d cores" % os.cpu_count())
    print("   dropped: the kernel's count of connections dropped by a full listening queue while the clients ran")
    print("   (they try again after 1 s, 3 s, ...), summed over the rounds; it counts the whole machine's, other")
    print("   programs' too; not done: clients that timed out or failed (0 in Jain's index)")
    print("   N   server      aggregate MiB/s        ×nginx  Jain's index        slowest client MiB/s  dropped  "
          "not done")
    for count in options.clients:
        nginx_rates = [figures[0] for figures in aggregate.get((count, "nginx"), []) if figures[0]]
        nginx_rate = statistics.median(nginx_rates) if nginx_rates else None
        for label in labels:
            rounds = aggregate.get((count, label), [])
            rates = [figures[0] for figures in rounds if figures[0]]
            if not rates:
                print("   %-3d %-11s %s" % (count, label, "no client done"))
                continue
            rate = statistics.median(rates)
            ratio = "%6.2f" % (rate / nginx_rate) if nginx_rate else "%6s" % "-"
            missing = sum(figures[3] for figures in rounds)
            print("   %-3d %-11s %-22s %s  %-19s %-21s %7d  %s" % (
                count, label, spread(rates, lambda v: "%.0f" % v), ratio,
                spread([figures[1] for figures in rounds], lambda v: "%.2f" % v),
                spread([figures[2] for figures in rounds], lambda v: "%.0f" % v),
                sum(figures[4] for figures in rounds),
                "%d of %d" % (missing, count * len(rounds)) if missing else ""))


def print_memory(sorvanes, options, files, memory):
    print()
    print("3. Memory and start-up: a fresh process each round (median [min–max] over %d rounds)"
          % options.rounds)
    print("   peak: VmHWM, reset right before %d clients download the %d MiB file at once, above the idle RSS"
          % (MEMORY_CLIENTS, files["big_size"] // MIB))
    print("   the %d downloads: from their common start to the last byte, sorvane's CPU time, connections"
          " dropped (as in 2.)" % MEMORY_CLIENTS)
    print("   server      start to accepting          idle RSS MiB     peak RSS                   "
          "downloads s        CPU s              dropped")
    for label in sorvanes:
        rounds = memory.get(label, [])
        if not rounds:
            continue
        walls, missing = [], 0
        for entry in rounds:
            done = [(start, end) for state, _, start, end in entry["results"] if state == DONE]
            missing += MEMORY_CLIENTS - len(done)
            if done:
                walls.append(max(end for _, end in done) - min(start for start, _ in done))
        idle = statistics.median(entry["idle"] for entry in rounds)
        peaks = [entry["peak"] for entry in rounds]
        print("   %-11s %-27s %-16s %-26s %-18s %-18s %7d%s" % (
            label, spread([entry["startup"] for entry in rounds], duration),
            spread([entry["idle"] for entry in rounds], lambda v: "%.1f" % v),
            "%.1f + %s MiB" % (idle, spread(peaks, lambda v: "%.1f" % v)),
            spread(walls, lambda v: "%.2f" % v) if walls else "-",
            spread([entry["cpu"] for entry in rounds], lambda v: "%.2f" % v),
            sum(entry["overflows"] for entry in rounds),
            "; %d of %d not done" % (missing, MEMORY_CLIENTS * len(rounds)) if missing else ""))


# ---- the runs -------------------------------------------------------------------------------------

def interrupted(number, frame):
    raise KeyboardInterrupt


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--sorvane", default=os.path.join(ROOT, "build", "posix", "app", "sorvane"),
                        help='the binary labelled "sorvane"; "none" leaves it out')
    parser.add_argument("--baseline", action="append", default=[],
                        help='a binary to compare with, labelled "baseline" (more than one: baseline1, ...)')
    parser.add_argument("--client", default=os.path.join(ROOT, "build", "posix", "client", "sorvane-client"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--parts", default=",".join(PARTS), help="which of %s to run" % ",".join(PARTS))
    parser.add_argument("--scale", type=float, default=1.0,
                        help="multiplies the file sizes (1024 and 256 MiB); 0.0625 for a quick try")
    parser.add_argument("--clients", default="4,16", help="numbers of concurrent clients of the aggregate measure")
    parser.add_argument("--load-rate", type=float, default=64.0, help="MiB/s of the paced download of the latency measure")
    parser.add_argument("--deadline", type=float, default=120.0,
                        help="seconds a latency request and an aggregate or memory round may take")
    parser.add_argument("--workdir", default=None, help="where the temporary folder goes (default: the system's)")
    options = parser.parse_args()
    parts = [part for part in options.parts.split(",") if part]
    if not set(parts) <= set(PARTS):
        parser.error("--parts takes %s" % ",".join(PARTS))
    options.clients = [int(value) for value in options.clients.split(",") if value]
    binaries = [] if options.sorvane == "none" else [("sorvane", options.sorvane)]
    for index, path in enumerate(options.baseline):
        binaries.append(("baseline" if len(options.baseline) == 1 else "baseline%d" % (index + 1), path))
    if not binaries:
        parser.error("there is no sorvane binary to measure")
    for _, path in binaries:
        if not os.access(path, os.X_OK):
            parser.error("%s is not an executable" % path)
    has_client = os.access(options.client, os.X_OK)
    sizes = {"big_size": max(1, round(1024 * options.scale)) * MIB,
             "medium_size": max(1, round(256 * options.scale)) * MIB}

    signal.signal(signal.SIGTERM, interrupted)
    signal.signal(signal.SIGHUP, interrupted)
    folder = tempfile.mkdtemp(prefix="sorvane-concurrency-bench-", dir=options.workdir)
    os.chmod(folder, 0o755)  # nginx's worker may run as another user
    servers = []
    closings = {}
    began, load_before = time.monotonic(), os.getloadavg()[0]
    try:
        data = os.path.join(folder, "data")
        os.makedirs(data)
        files = dict(sizes, big="load_%dMiB.bin" % (sizes["big_size"] // MIB),
                     medium="shared_%dMiB.bin" % (sizes["medium_size"] // MIB), page="page.bin",
                     client_config=os.path.join(folder, "client-config"))
        print("fixture: %d MiB and %d MiB files in %s" % (sizes["big_size"] // MIB, sizes["medium_size"] // MIB,
                                                         folder), flush=True)
        bench.write_file(os.path.join(data, files["big"]), sizes["big_size"])
        bench.write_file(os.path.join(data, files["medium"]), sizes["medium_size"])

        for label, path in binaries:
            servers.append(start_sorvane(label, path, folder, data))
        # Each build's page has its own length; nginx serves a file of the first one's.
        for server in servers:
            server.page_size = bench.read_answer(server.port, server.page(""))[0]
        files["page_size"] = servers[0].page_size
        bench.write_file(os.path.join(data, files["page"]), files["page_size"])
        process, port = bench.start_nginx(folder, data, workers="auto")
        servers.append(Server("nginx", process, port, data))
        servers[-1].page_size = files["page_size"]
        labels = [server.label for server in servers]
        sorvanes = [label for label, _ in binaries]

        print("servers: %s; nginx %s (worker_processes auto, %d cores)" % (
            ", ".join("%s = %s" % (label, path) for label, path in binaries), nginx_version(), os.cpu_count()))
        print("client: %s" % (options.client if has_client else "none (%s is missing): no sealed requests"
                                                                   % options.client))
        if "latency" in parts:
            print("one request to each first, as a warm-up", flush=True)
            for server in servers:
                probe_page(server, options, files)
                if server.is_sorvane and has_client:
                    probe_sealed(server, options, files)

        latency, aggregate, memory, notes = {}, {}, {}, set()
        for round_index in range(options.rounds):
            shift = round_index % len(servers)
            turn = servers[shift:] + servers[:shift]
            if "latency" in parts:
                print("round %d of %d: latency" % (round_index + 1, options.rounds), flush=True)
                for load in LOADS:
                    for server in turn:
                        for probe in PROBES:
                            if probe == "sealed" and not (server.is_sorvane and has_client):
                                continue
                            outcome = measure_latency(server, load, probe, options, files, notes)
                            latency.setdefault((probe, server.label, load), []).append(outcome)
            if "aggregate" in parts:
                print("round %d of %d: aggregate" % (round_index + 1, options.rounds), flush=True)
                for count in options.clients:
                    for server in turn:
                        results = run_bulk(server, count, server.download(files["medium"]), files["medium_size"],
                                           options.deadline)
                        aggregate.setdefault((count, server.label), []).append(bulk_figures(*results))
            if "memory" in parts:
                print("round %d of %d: memory" % (round_index + 1, options.rounds), flush=True)
                for server in turn:
                    if server.is_sorvane:
                        memory.setdefault(server.label, []).append(measure_memory(
                            server.label, server.binary, folder, data, options, files, closings))

        print()
        print("%d rounds, sizes scaled by %g; the run took %.0f s"
              % (options.rounds, options.scale, time.monotonic() - began))
        print("the machine's load average (1 min): %.1f before, %.1f after (on a busy machine the figures move "
              "more)" % (load_before, os.getloadavg()[0]))
        if "latency" in parts:
            print_latency(labels, sorvanes, options, files, latency)
        if "aggregate" in parts:
            print_aggregate(labels, options, files, aggregate)
        if "memory" in parts:
            print_memory(sorvanes, options, files, memory)
        for server in servers:
            if server.process.poll() is not None:
                notes.add("%s ended during the run, with code %s" % (server.label, server.process.returncode))
            if server.is_sorvane:
                bench.stop_process(server.process)
                count_closings(server, closings)
        refused = ["%s: %d %s" % (label, count, kind.decode()) for (label, kind), count in sorted(closings.items())
                   if count]
        for note in sorted(notes) + (["access log: " + "; ".join(refused)] if refused else []):
            print("note: " + note)
    except KeyboardInterrupt:
        print("\ninterrupted: stopping what was started", file=sys.stderr, flush=True)
        raise SystemExit(130)
    finally:
        signal.signal(signal.SIGINT, signal.SIG_IGN)  # a second Ctrl-C must not leave processes behind
        end_children(CHILDREN)
        for server in servers:
            bench.stop_process(server.process)
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
