#!/usr/bin/env python3
"""Benchmark of the POSIX build's answers, side by side with nginx and python3 -m http.server.

It is a measurement, not a test: it prints figures and asserts nothing about them.

What it does, all on loopback and in a temporary folder that it removes at the end:
  - writes files of the chosen sizes (16 MiB, 256 MiB, 1 GiB by default) and two folders of 10,000 and
    100,000 empty files;
  - starts sorvane (a copy, with a config.ini that publishes the folder), nginx (Debian's, with a
    configuration of its own, stopped at the end) and python3 -m http.server on the same files;
  - downloads every file from each of the three with the same raw-socket reader, in interleaved rounds
    (each round a different order), and prints per size the median throughput, the ratio to nginx, the
    median time to first byte, sorvane's peak RSS (VmHWM) above its idle RSS and its CPU time;
  - lists both folders with "ls" and prints the median time and sorvane's peak RSS above idle;
  - downloads the largest file with sorvane-client and compares its throughput with the raw reader's
    throughput from sorvane.

Usage: bench/bench.py [--sorvane PATH] [--client PATH] [--rounds N] [--sizes MiB,MiB,...]
                      [--listings N,N,...] [--workdir DIR]
"""

import argparse
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "lib"))
import sorvane_test as t  # noqa: E402

PASSWORD = "benchpass"
MIB = 1 << 20
READ_BUFFER = 1 << 20


# ---- the raw-socket reader ------------------------------------------------------------------------

def read_answer(port, request, source=None, limit=None, pace=None):
    """Sends the request on a new connection and reads the whole answer into one reused buffer.
    Gives (body bytes, seconds to the first byte, seconds in all), both counted from the send.
    source: the local address to connect from; limit: seconds, the connect included, after which it gives
    up (socket.timeout); pace: bytes per second that the reader keeps to by sleeping, as a slower client would."""
    buffer = bytearray(READ_BUFFER)
    view = memoryview(buffer)
    deadline = None if limit is None else time.perf_counter() + limit
    with socket.create_connection(("127.0.0.1", port), timeout=120 if limit is None else limit,
                                  source_address=None if source is None else (source, 0)) as s:

        def wait():
            if deadline is not None:
                left = deadline - time.perf_counter()
                if left <= 0:
                    raise socket.timeout("no whole answer within %g s" % limit)
                s.settimeout(left)

        start = time.perf_counter()
        s.sendall(request)
        head = b""
        first = None
        while b"\r\n\r\n" not in head:
            wait()
            got = s.recv_into(view)
            if got == 0:
                raise RuntimeError("the server closed the connection before its header: %r" % head[:200])
            if first is None:
                first = time.perf_counter()
            head += bytes(view[:got])
        header, _, rest = head.partition(b"\r\n\r\n")
        length = None
        for line in header.split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value.strip())
        if length is None:
            raise RuntimeError("no Content-Length in %r" % header)
        remaining = length - len(rest)
        while remaining > 0:
            wait()
            got = s.recv_into(view, min(remaining, READ_BUFFER))
            if got == 0:
                raise RuntimeError("the answer ended %d bytes short" % remaining)
            remaining -= got
            if pace is not None:
                ahead = (length - remaining) / pace - (time.perf_counter() - start)
                if ahead > 0:
                    time.sleep(ahead)
        end = time.perf_counter()
    return length, first - start, end - start


def http_get(path):
    return b"GET /%s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n" % path.encode()


def sorvane_command(line):
    envelope = t.encipher(line.encode("cp932"), PASSWORD)
    return b"POST /ftp.cgi HTTP/1.1\r\nContent-Length: %d\r\n\r\n" % len(envelope) + envelope


# ---- the servers ----------------------------------------------------------------------------------

def start_process(arguments, cwd, env=None):
    return subprocess.Popen(arguments, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)


def stop_process(process):
    if process is not None and process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def start_sorvane(binary, folder, data):
    home = os.path.join(folder, "sorvane")
    os.makedirs(home)
    copy = os.path.join(home, "sorvane")
    shutil.copy(binary, copy)
    port = t.free_port()
    t.write_config(home, port=port, folders=(data,), password=PASSWORD)
    env = dict(os.environ, XDG_RUNTIME_DIR=home, LANG="C.UTF-8")
    process = start_process([copy], home, env)
    t.wait_for_port(port, 30, process)
    return process, port


def start_nginx(folder, data, workers=1):
    nginx = shutil.which("nginx") or "/usr/sbin/nginx"
    if not os.path.exists(nginx):
        raise SystemExit("nginx is not installed (scripts/setup.sh bench installs it)")
    prefix = os.path.join(folder, "nginx")
    os.makedirs(os.path.join(prefix, "temp"))
    port = t.free_port()
    temp = os.path.join(prefix, "temp")
    config = os.path.join(prefix, "nginx.conf")
    with open(config, "w") as f:
        f.write("""worker_processes {workers};
daemon off;
pid {prefix}/nginx.pid;
error_log {prefix}/error.log;
events {{ worker_connections 64; }}
http {{
    access_log off;
    sendfile on;
    tcp_nopush on;
    default_type application/octet-stream;
    client_body_temp_path {temp}/body;
    proxy_temp_path {temp}/proxy;
    fastcgi_temp_path {temp}/fastcgi;
    uwsgi_temp_path {temp}/uwsgi;
    scgi_temp_path {temp}/scgi;
    server {{
        listen 127.0.0.1:{port};
        root {data};
    }}
}}
""".format(workers=workers, prefix=prefix, temp=temp, port=port, data=data))
    process = start_process([nginx, "-p", prefix, "-c", config], prefix)
    t.wait_for_port(port, 30, process)
    return process, port


def start_python_server(folder, data):
    port = t.free_port()
    process = start_process([sys.executable, "-m", "http.server", "--bind", "127.0.0.1", "--directory", data,
                             str(port)], folder)
    t.wait_for_port(port, 30, process)
    return process, port


# ---- what /proc tells of sorvane ------------------------------------------------------------------

def status_kib(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError("no %s for process %d" % (field, pid))


def reset_peak(pid):
    """Sets VmHWM back to the current RSS (Linux 4.0 and later), once the RSS has settled: the reader may
    have had the last bytes of the previous answer before the server released what carried them."""
    previous, deadline = None, time.monotonic() + 3
    while time.monotonic() < deadline:
        current = status_kib(pid, "VmRSS")
        if current == previous:
            break
        previous = current
        time.sleep(0.02)
    with open("/proc/%d/clear_refs" % pid, "w") as f:
        f.write("5")
    return previous


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Probe:
    """Sorvane's peak RSS above its idle RSS (the settled RSS right before the request, so that what an
    earlier request left in the allocator does not count again) and its CPU time across one request."""

    def __init__(self, pid):
        self.pid = pid

    def __enter__(self):
        self.idle_kib = reset_peak(self.pid)
        self.cpu = cpu_seconds(self.pid)
        return self

    def __exit__(self, *exc):
        self.peak_mib = max(0, status_kib(self.pid, "VmHWM") - self.idle_kib) / 1024
        self.cpu = cpu_seconds(self.pid) - self.cpu
        return False


# ---- the fixture ----------------------------------------------------------------------------------

def write_file(path, size):
    block = os.urandom(MIB)
    with open(path, "wb") as f:
        for _ in range(size // MIB):
            f.write(block)
        f.write(block[:size % MIB])


def make_folder(path, count):
    os.makedirs(path)
    for index in range(count):
        with open(os.path.join(path, "file_%06d.dat" % index), "wb"):
            pass


# ---- the runs -------------------------------------------------------------------------------------

def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--sorvane", default=os.path.join(ROOT, "build", "posix", "app", "sorvane"))
    parser.add_argument("--client", default=os.path.join(ROOT, "build", "posix", "client", "sorvane-client"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--sizes", default="16,256,1024", help="file sizes in MiB")
    parser.add_argument("--listings", default="10000,100000", help="entries of the listed folders")
    parser.add_argument("--workdir", default=None, help="where the temporary folder goes (default: the system's)")
    options = parser.parse_args()
    sizes = [int(value) * MIB for value in options.sizes.split(",") if value]
    listings = [int(value) for value in options.listings.split(",") if value]

    folder = tempfile.mkdtemp(prefix="sorvane-bench-", dir=options.workdir)
    os.chmod(folder, 0o755)  # nginx's worker may run as another user
    processes = []
    try:
        data = os.path.join(folder, "data")
        os.makedirs(data)
        print("fixture: %s files, %s-entry folders in %s" % (options.sizes, options.listings, folder), flush=True)
        names = {}
        for size in sizes:
            names[size] = "file_%dMiB.bin" % (size // MIB)
            write_file(os.path.join(data, names[size]), size)
        for count in listings:
            make_folder(os.path.join(data, "list_%d" % count), count)

        sorvane, sorvane_port = start_sorvane(options.sorvane, folder, data)
        processes.append(sorvane)
        nginx, nginx_port = start_nginx(folder, data)
        processes.append(nginx)
        python, python_port = start_python_server(folder, data)
        processes.append(python)

        # A first request, so that what is loaded lazily counts as idle.
        read_answer(sorvane_port, sorvane_command("ls\t/\r\n"))
        idle_kib = status_kib(sorvane.pid, "VmRSS")

        requests = {
            "sorvane": lambda size: (sorvane_port, sorvane_command(
                "get\t%s\t0\r\n" % os.path.join(data, names[size]))),
            "nginx": lambda size: (nginx_port, http_get(names[size])),
            "python": lambda size: (python_port, http_get(names[size])),
        }
        order = list(requests)
        gets = {(server, size): [] for server in order for size in sizes}
        probes = {size: [] for size in sizes}
        lists = {count: [] for count in listings}
        client = {"discarded": [], "file": []}
        largest = max(sizes)
        for round_index in range(options.rounds):
            print("round %d of %d" % (round_index + 1, options.rounds), flush=True)
            turn = order[round_index % len(order):] + order[:round_index % len(order)]
            for size in sizes:
                for server in turn:
                    port, request = requests[server](size)
                    if server == "sorvane":
                        with Probe(sorvane.pid) as probe:
                            result = read_answer(port, request)
                        probes[size].append(probe)
                    else:
                        result = read_answer(port, request)
                    gets[(server, size)].append(result)
            for count in listings:
                with Probe(sorvane.pid) as probe:
                    result = read_answer(sorvane_port, sorvane_command(
                        "ls\t%s\r\n" % os.path.join(data, "list_%d" % count)))
                lists[count].append((result, probe))
            if os.path.exists(options.client):
                run_client(options.client, sorvane_port, os.path.join(data, names[largest]), largest, folder, client)

        final_kib = status_kib(sorvane.pid, "VmRSS")
        report(options, sizes, listings, (idle_kib, final_kib), gets, probes, lists, client, largest)
    finally:
        for process in processes:
            stop_process(process)
        shutil.rmtree(folder, ignore_errors=True)


def run_client(binary, port, path, size, folder, times):
    """Downloads the file with sorvane-client twice: into /dev/null (what the client itself costs) and
    into a file of the temporary folder (with the cost of writing it)."""
    output = os.path.join(folder, "client.out")
    for kind, target in (("discarded", os.devnull), ("file", output)):
        start = time.perf_counter()
        done = subprocess.run([binary, "--port", str(port), "--password", PASSWORD, "get", path, "-o", target],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        elapsed = time.perf_counter() - start
        if done.returncode != 0:
            if kind == "file":
                raise RuntimeError("sorvane-client ended with %d" % done.returncode)
            continue
        times[kind].append(elapsed)
    if os.path.getsize(output) != size:
        raise RuntimeError("sorvane-client wrote %d bytes" % os.path.getsize(output))
    os.remove(output)


def median_rate(results):
    return statistics.median(length / total / MIB for length, _, total in results)


def report(options, sizes, listings, rss_kib, gets, probes, lists, client, largest):
    print()
    print("sorvane %s, %d rounds, RSS %.1f MiB after start, %.1f MiB after the runs"
          % (options.sorvane, options.rounds, rss_kib[0] / 1024, rss_kib[1] / 1024))
    print()
    print("get     server    MiB/s   ×nginx   first byte ms   peak-idle MiB   CPU ms")
    for size in sizes:
        nginx_rate = median_rate(gets[("nginx", size)])
        for server in ("sorvane", "nginx", "python"):
            results = gets[(server, size)]
            rate = median_rate(results)
            first = statistics.median(first for _, first, _ in results) * 1000
            if server == "sorvane":
                peak = max(probe.peak_mib for probe in probes[size])
                cpu = statistics.median(probe.cpu for probe in probes[size]) * 1000
                extra = "%15.1f %8.0f" % (peak, cpu)
            else:
                extra = "%15s %8s" % ("", "")
            print("%4dMiB %-8s %7.0f %8.2f %15.2f %s" % (size // MIB, server, rate, rate / nginx_rate, first, extra))
    print()
    print("ls       entries   median ms   peak-idle MiB")
    for count in listings:
        times = [result[2] for result, _ in lists[count]]
        peak = max(probe.peak_mib for _, probe in lists[count])
        print("         %7d %11.1f %15.1f" % (count, statistics.median(times) * 1000, peak))
    print()
    raw = median_rate(gets[("sorvane", largest)])
    for kind, label in (("discarded", "output discarded"), ("file", "written to a file")):
        if client[kind]:
            rate = largest / statistics.median(client[kind]) / MIB
            print("sorvane-client get %dMiB, %s: %.0f MiB/s, %.2f× the raw reader from sorvane (%.0f MiB/s)"
                  % (largest // MIB, label, rate, rate / raw, raw))

if __name__ == "__main__":
    main()
