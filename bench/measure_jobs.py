#!/usr/bin/env python3
"""Measures how quillproof's --jobs and the server's worker count (-mp) change
the time to check a long text, and how much memory quillproof needs as the
text grows. The numbers behind the --jobs default in the README.

    bench/measure_jobs.py [build/tools/quillproof/quillproof]

Starts its own grammalecte-server processes on free loopback ports, each in
a process group of its own, and stops them at the end.
"""
import os
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
if sys.argv[1:2] in (["-h"], ["--help"]):
    print(__doc__.strip())
    sys.exit(0)
QUILLPROOF = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build/tools/quillproof/quillproof")
SAMPLE = os.path.join(ROOT, "examples/exemple.txt")
RUNS = 5


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_server(workers):
    port = free_port()
    process = subprocess.Popen(
        ["grammalecte-server", "-ht", "127.0.0.1", "-p", str(port), "-mp", str(workers)],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        try:
            urllib.request.urlopen(f"http://127.0.0.1:{port}/get_options/fr", timeout=2).read()
            return process, f"http://127.0.0.1:{port}"
        except OSError:
            time.sleep(0.05)
    stop_server(process)
    raise RuntimeError("grammalecte-server did not answer")


def stop_server(process):
    os.killpg(process.pid, signal.SIGTERM)
    process.wait()


def write_text(directory, copies):
    """The sample's paragraphs, each made unique so that no answer comes from the cache."""
    paragraphs = open(SAMPLE, encoding="utf-8").read().strip().split("\n\n")
    text = [p.replace(".", f" ({i}).", 1) for i in range(copies) for p in paragraphs]
    path = os.path.join(directory, f"text-{copies}.txt")
    with open(path, "w", encoding="utf-8") as out:
        out.write("\n\n".join(text) + "\n")
    return path, len(text)


def run(url, jobs, path):
    """Seconds and the peak resident memory (KiB) of one quillproof run."""
    start = time.monotonic()
    # Without the result store, which would answer every run after the first.
    process = subprocess.Popen([QUILLPROOF, "--server", url, "--no-cache", "--jobs", str(jobs),
                                "--format", "json", path],
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.monotonic() - start
    if os.waitstatus_to_exitcode(status) != 1:
        raise RuntimeError(f"quillproof failed: {process.stderr.read().decode()}")
    return elapsed, usage.ru_maxrss


def main():
    with tempfile.TemporaryDirectory() as directory:
        path, count = write_text(directory, 67)
        print(f"{count} paragraphs, {RUNS} runs each (median, min-max in seconds)")
        for workers in (1, 2):
            process, url = start_server(workers)
            try:
                run(url, 4, path)  # warm the workers up
                for jobs in (1, 2, 3, 4, 5, 6, 8):
                    times = [run(url, jobs, path)[0] for _ in range(RUNS)]
                    print(f"-mp {workers}  --jobs {jobs}: {statistics.median(times):.2f}"
                          f"  ({min(times):.2f}-{max(times):.2f})")
            finally:
                stop_server(process)

        process, url = start_server(1)
        try:
            for copies in (67, 1000):
                path, count = write_text(directory, copies)
                elapsed, rss = run(url, 2, path)
                print(f"{count} paragraphs: {elapsed:.1f} s, quillproof peak memory {rss / 1024:.1f} MiB")
        finally:
            stop_server(process)


if __name__ == "__main__":
    main()
