#!/usr/bin/env python3
"""Benchmark of sealed commands against the legacy envelope: "get" throughput of the POSIX build.

It is a measurement, not a test: it prints figures and asserts nothing about them.

What it does, on loopback and in a temporary folder that it removes at the end: writes one file of the
chosen size (256 MiB by default), starts sorvane (a copy, publishing the folder), and downloads the file
with sorvane-client, in turns: with the password (the envelope, POST /ftp.cgi) and with the access key
(sealed, POST /sealed.cgi), each into a file in that folder and into /dev/null (what the client itself
costs, without the file system's). Per kind and output it prints the median throughput over the rounds
and the server's and the client's CPU seconds per GiB, then the ratio sealed / legacy. The client and the
server share the machine's cores, so the figure is end to end: the server seals, the client opens.

Usage: bench/sealed_bench.py [--sorvane PATH] [--client PATH] [--rounds N] [--size MiB] [--workdir DIR]
"""

import argparse
import resource
import os
import shutil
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


def cpu_seconds(pid):
    """User and system CPU seconds of the process so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def children_cpu():
    """CPU seconds of the ended child processes (the client runs) so far."""
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def download(client, port, path, credential, output):
    """One get into the file output, which is removed afterwards (the client refuses to overwrite a complete
    file and writes through OUTPUT.part), or into /dev/null; gives the seconds it took."""
    env = dict(os.environ, LANG="C.UTF-8", XDG_CONFIG_HOME=tempfile.gettempdir())
    env.pop("SORVANE_KEY", None)
    env.pop("SORVANE_PASSWORD", None)
    start = time.perf_counter()
    subprocess.run([client, "--port", str(port), *credential, "get", path, "-o", output], env=env, check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    seconds = time.perf_counter() - start
    if output != os.devnull:
        os.remove(output)
    return seconds


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sorvane", default=os.path.join(ROOT, "build", "posix", "app", "sorvane"))
    parser.add_argument("--client", default=os.path.join(ROOT, "build", "posix", "client", "sorvane-client"))
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--size", type=int, default=256, help="MiB")
    parser.add_argument("--workdir", default=None)
    arguments = parser.parse_args()

    folder = tempfile.mkdtemp(prefix="sorvane-sealed-bench-", dir=arguments.workdir)
    process = None
    try:
        share = os.path.join(folder, "share")
        os.makedirs(share)
        path = os.path.join(share, "file.bin")
        output = os.path.join(folder, "downloaded.bin")
        with open(path, "wb") as f:
            block = os.urandom(MIB)
            for _ in range(arguments.size):
                f.write(block)
        port = t.free_port()
        binary = os.path.join(folder, "sorvane")
        shutil.copy(arguments.sorvane, binary)
        t.write_config(folder, port=port, folders=(share,), password=PASSWORD, access_log=0)
        process = subprocess.Popen([binary], cwd=folder, env=dict(os.environ, XDG_RUNTIME_DIR=folder),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        t.wait_for_port(port, 30, process)
        with open(os.path.join(folder, "access.key")) as f:
            key = f.read().strip()
        credentials = {"legacy": ["--password", PASSWORD], "sealed": ["--key", key]}
        outputs = {"into a file": output, "into /dev/null": os.devnull}
        kinds = [(kind, where) for where in outputs for kind in credentials]
        seconds = {kind: [] for kind in kinds}
        cpu = {kind: 0.0 for kind in kinds}
        client_cpu = {kind: 0.0 for kind in kinds}
        download(arguments.client, port, path, credentials["sealed"], output)  # warms the page cache
        for round_number in range(arguments.rounds):
            order = kinds if round_number % 2 == 0 else list(reversed(kinds))
            for kind in order:
                before = cpu_seconds(process.pid)
                client_before = children_cpu()
                seconds[kind].append(download(arguments.client, port, path, credentials[kind[0]], outputs[kind[1]]))
                cpu[kind] += cpu_seconds(process.pid) - before
                client_cpu[kind] += children_cpu() - client_before
        gib = arguments.size / 1024.0
        print("get of %d MiB with sorvane-client, %d rounds" % (arguments.size, arguments.rounds))
        for where in outputs:
            throughput = {}
            for kind in credentials:
                throughput[kind] = arguments.size / statistics.median(seconds[(kind, where)])
                print("  %-15s %-7s %8.1f MiB/s   CPU per GiB: server %.2f s, client %.2f s"
                      % (where, kind, throughput[kind], cpu[(kind, where)] / (gib * arguments.rounds),
                         client_cpu[(kind, where)] / (gib * arguments.rounds)))
            print("  %-15s sealed / legacy: %.2f" % (where, throughput["sealed"] / throughput["legacy"]))
    finally:
        if process is not None:
            process.terminate()
            process.wait(timeout=30)
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
