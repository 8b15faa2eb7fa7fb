#!/usr/bin/python3
"""What the machine itself gives for a pool of W engines: W warm Grammalecte
engines forked from one process, each checking paragraphs in turn from a
shared list, with no HTTP, no server and no hand-off between them.

    bench/engines_alone.py PARAGRAPHS_JSON W [--application PATH]

Prints the paragraphs checked a second. bench/compare sets a pool's
throughput beside this figure: on a machine whose cores slow down as more of
them work (a shared cache, a clock that follows the load, a virtual machine's
neighbours), W engines alone give less than W times one, and no server can
give more than they do.
"""
import argparse
import importlib.machinery
import importlib.util
import json
import multiprocessing
import os
import pathlib
import sys
import time

LAUNCHER = pathlib.Path(__file__).resolve().parent.parent / "tools" / "quillproof" / "app" / "server" / "grammalecte-pool.py"
# As the benchmark warms the pool's workers: a few paragraphs each.
WARM_UP_EACH = 3


def load_launcher():
    loader = importlib.machinery.SourceFileLoader("grammalecte_pool", str(LAUNCHER))
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader("grammalecte_pool", loader))
    loader.exec_module(module)
    return module


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("paragraphs", type=pathlib.Path)
    parser.add_argument("engines", type=int)
    parser.add_argument("--application", default="/usr/bin/grammalecte-server")
    args = parser.parse_args()
    paragraphs = json.loads(args.paragraphs.read_text(encoding="utf-8"))
    if args.engines < 1 or not paragraphs:
        parser.error("at least one engine and one paragraph")
    # The application reads its own command line when it is loaded.
    sys.argv = [args.application]
    application = load_launcher().load_application(args.application)
    application.xProcessPoolExecutor.shutdown(wait=False)
    application.parseText(paragraphs[0])
    print(f"{rate(application, paragraphs, args.engines):.1f}")


def rate(application, paragraphs, engines):
    """Forks the engines, lets each warm up, then times them over every paragraph."""
    taken = multiprocessing.Value("i", 0)
    ready_r, ready_w = os.pipe()
    go_r, go_w = os.pipe()
    children = []
    for index in range(engines):
        pid = os.fork()
        if pid == 0:
            for paragraph in paragraphs[index * WARM_UP_EACH:(index + 1) * WARM_UP_EACH]:
                application.parseText(paragraph)
            os.write(ready_w, b"r")
            os.read(go_r, 1)
            while True:
                with taken.get_lock():
                    next_one = taken.value
                    taken.value += 1
                if next_one >= len(paragraphs):
                    os._exit(0)
                application.parseText(paragraphs[next_one])
        children.append(pid)
    for _ in children:
        os.read(ready_r, 1)
    start = time.perf_counter()
    os.write(go_w, b"g" * engines)
    failed = False
    for pid in children:
        failed |= os.waitpid(pid, 0)[1] != 0
    elapsed = time.perf_counter() - start
    if failed:
        sys.exit("an engine failed")
    return len(paragraphs) / elapsed


if __name__ == "__main__":
    main()
