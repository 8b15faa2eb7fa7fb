#!/usr/bin/python3
"""Grammalecte's own server application under waitress, with a pool of worker processes.

    grammalecte-pool.py --application /usr/bin/grammalecte-server --port PORT
                        [--host 127.0.0.1] [--workers N] [--lifeline FD]
    grammalecte-pool.py --application /usr/bin/grammalecte-server --identity

Debian's grammalecte-server runs its WSGI application under a development
server that answers one request at a time, so its process pool never has more
than one paragraph to work on. This launcher loads the same application and
serves it with waitress, a threaded WSGI server, so that as many paragraphs
are checked at once as there are workers: the answers are the application's
own, byte for byte.

- The workers are forked one at a time, when a request finds every started
  one busy, from a process whose engine has already checked a text: each
  worker starts warm and shares the engine's pages with the others.
- A call goes to its worker over a pipe from the server's thread that
  handles the request, and the answer comes back the same way: no thread of
  a process pool in between (their hand-offs capped the throughput).
- A worker that dies fails the request it held, and the next request gets a
  new one.
- --lifeline FD: the read end of a pipe whose write end the program that
  started the launcher holds. When that program ends, however it ends, the
  pipe reads end of file and the launcher stops its whole process group.
  Every worker also gets SIGKILL when the launcher ends.
- Forked workers inherit the listening socket: only stopping the whole
  process group frees the port.
- One server process drives at most WORKERS_PER_SERVER workers: past about
  four, its threads' hand-offs under the interpreter lock cap the
  throughput. A larger pool is served by several server processes forked
  from the warm launcher, each accepting on the one listening socket with a
  share of the workers; the kernel hands each connection to one of them.
- --identity prints what the answers of the server it would run depend on,
  without loading the engine: "grammalecte-fr VERSION installed DIGEST",
  the version read from the package that the application would import (found
  as its import would find it) and a digest of the names, sizes and times of
  the package's files, the application's and this launcher's. An upgrade
  changes it. Nothing is printed, and the status is 1, when the package or its
  version cannot be found.
"""
import hashlib
import importlib.machinery
import importlib.util
import os
import re
import sys

DEFAULT_APPLICATION = "/usr/bin/grammalecte-server"
# What the server's answers name ("version"), else the module's __version__.
VERSIONS = [re.compile(r"""^%s\s*=\s*["']([^"']+)["']""" % name, re.MULTILINE)
            for name in ("version", "__version__")]


def installed_identity(application):
    """See --identity; None when it cannot be told."""
    spec = importlib.util.find_spec("grammalecte")
    if spec is None or not spec.submodule_search_locations:
        return None
    package = spec.submodule_search_locations[0]
    try:
        with open(os.path.join(package, "fr", "gc_engine.py"), encoding="utf-8") as engine:
            source = engine.read()
        found = next(filter(None, (pattern.search(source) for pattern in VERSIONS)), None)
    except OSError:
        return None
    if not found:
        return None
    digest = hashlib.sha256()

    def add(path, name):
        status = os.stat(path)
        digest.update(f"{name}\0{status.st_size}\0{status.st_mtime_ns}\n".encode())

    try:
        for folder, subfolders, files in os.walk(package):
            # Compiled copies follow their sources.
            subfolders[:] = sorted(name for name in subfolders if name != "__pycache__")
            for name in sorted(files):
                path = os.path.join(folder, name)
                add(path, os.path.relpath(path, package))
        add(application, "application")
        add(os.path.abspath(__file__), "launcher")
    except OSError:
        return None
    return f"grammalecte-fr {found.group(1)} installed {digest.hexdigest()[:32]}"


def option_value(name, default):
    """The value after `name` in the command line, without argparse."""
    arguments = sys.argv[1:]
    return arguments[arguments.index(name) + 1] if name in arguments[:-1] else default


# --identity comes with every run of quillproof that may not need the server:
# it is answered before the modules serving needs are imported (they cost a
# tenth of a second on a busy machine).
if __name__ == "__main__" and "--identity" in sys.argv[1:]:
    IDENTITY = installed_identity(option_value("--application", DEFAULT_APPLICATION))
    if IDENTITY is None:
        sys.exit(1)
    print(IDENTITY, flush=True)
    sys.exit(0)

import argparse  # noqa: E402 (after the --identity answer above)
import ctypes  # noqa: E402
import multiprocessing  # noqa: E402
import signal  # noqa: E402
import socket  # noqa: E402
import threading  # noqa: E402
from concurrent.futures import Future  # noqa: E402
from concurrent.futures.process import BrokenProcessPool  # noqa: E402

# The process pool pickles the application's functions by the name of their
# module; forked workers find the module under that name in sys.modules.
MODULE = "grammalecte_server"
PR_SET_PDEATHSIG = 1
# bottle refuses request bodies above 100 KB; a long paragraph is one body.
BODY_LIMIT = 16 * 1024 * 1024
WORKERS_PER_SERVER = 4
WARM_UP = ("Les chat mange. Il es partis toute la journées, c’est insupportables ! "
           "« On a vu 3 rapport » , dit-il.")


def load_application(path):
    loader = importlib.machinery.SourceFileLoader(MODULE, path)
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader(MODULE, loader))
    sys.modules[MODULE] = module
    loader.exec_module(module)
    return module


def end_with_parent():
    """In each worker: SIGKILL when the launcher ends, even by SIGKILL."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
    # The launcher may have ended before the call above.
    if os.getppid() != LAUNCHER:
        os._exit(1)


class Worker:
    """One forked process that runs the calls sent over its pipe, one at a
    time, in the thread that sends them: no thread of the pool between."""

    def __init__(self, others):
        here, there = multiprocessing.Pipe()
        pid = os.fork()
        if pid == 0:
            here.close()
            for other in others:
                other.connection.close()
            end_with_parent()
            run_calls(there)
            os._exit(0)
        there.close()
        self.pid = pid
        self.connection = here
        self.busy = 0
        self.dead = False

    def call(self, function, args):
        future = Future()
        try:
            self.connection.send((function, args))
            ok, value = self.connection.recv()
        except (EOFError, OSError) as failure:
            self.dead = True
            future.set_exception(BrokenProcessPool(f"worker {self.pid} ended: {failure}"))
            return future
        if ok:
            future.set_result(value)
        else:
            future.set_exception(value)
        return future

    def end(self):
        self.connection.close()
        try:
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
        except OSError:
            pass


def run_calls(connection):
    while True:
        try:
            function, args = connection.recv()
        except (EOFError, OSError):
            return
        try:
            answer = (True, function(*args))
        except Exception as failure:  # the caller gets it, as from a pool
            answer = (False, failure)
        connection.send(answer)


class OnDemandPool:
    """What the application submits its work to (its xProcessPoolExecutor):
    up to `size` worker processes, one more only when every started one is
    busy. submit() runs the call in a worker and gives it back done."""

    def __init__(self, size):
        self.size = size
        self.lock = threading.Lock()
        self.available = threading.Condition()
        self.workers = []

    def pick(self):
        with self.lock:
            self.workers = [w for w in self.workers if not w.dead or w.busy]
            idle = [w for w in self.workers if not w.busy and not w.dead]
            if idle:
                worker = idle[0]
            elif len(self.workers) < self.size:
                worker = Worker(self.workers)
                self.workers.append(worker)
            else:
                worker = None
            if worker:
                worker.busy = 1
            return worker

    def submit(self, function, *args):
        worker = None
        while worker is None:
            worker = self.pick()
            if worker is None:
                with self.available:
                    self.available.wait(1)
        try:
            return worker.call(function, args)
        finally:
            with self.lock:
                worker.busy = 0
                if worker.dead:
                    self.workers.remove(worker)
                    worker.end()
            with self.available:
                self.available.notify()

    def shutdown(self, wait=True):
        for worker in list(self.workers):
            worker.end()


def stop_group():
    if os.getpgrp() == os.getpid():
        os.killpg(0, signal.SIGKILL)
    os._exit(0)


def watch_lifeline(fd):
    while True:
        try:
            if not os.read(fd, 4096):
                break
        except InterruptedError:
            continue
        except OSError:
            break
    stop_group()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--application", default=DEFAULT_APPLICATION)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int)
    parser.add_argument("--workers", type=int, default=1)
    parser.add_argument("--lifeline", type=int)
    parser.add_argument("--identity", action="store_true", help="see above; answered first")
    args = parser.parse_args()
    if args.port is None:
        parser.error("--port is required")
    if args.lifeline is not None:
        threading.Thread(target=watch_lifeline, args=(args.lifeline,), daemon=True).start()
    application = load_application(args.application)
    import bottle

    bottle.BaseRequest.MEMFILE_MAX = BODY_LIMIT
    # The module made a pool of its own when it was loaded; no process of it started.
    application.xProcessPoolExecutor.shutdown(wait=False)
    workers = max(args.workers, 1)
    # The engine's first text costs a third of a second (it builds its tables
    # lazily); paid here once, not by every worker.
    application.parseText(WARM_UP)
    try:
        import waitress
    except ImportError:
        waitress = None
    print(f"Grammalecte v{application.oGCE.version} under waitress, up to {workers} workers",
          flush=True)
    if waitress is None:
        application.xProcessPoolExecutor = OnDemandPool(workers)
        serve_without_waitress(application.app, args.host, args.port)
        return
    listening = socket.create_server((args.host, args.port), backlog=128)
    shares = share_out(workers)
    for share in shares[1:]:
        if os.fork() == 0:
            become_server_process()
            serve(waitress, application, listening, share)
            os._exit(0)
    serve(waitress, application, listening, shares[0])


def share_out(workers):
    """The workers of each server process, as even as they go."""
    servers = -(-workers // WORKERS_PER_SERVER)
    return [workers // servers + (1 if i < workers % servers else 0) for i in range(servers)]


def become_server_process():
    """In a forked server process: it ends with the launcher, and its own
    workers end with it."""
    global LAUNCHER
    leader = LAUNCHER
    LAUNCHER = os.getpid()
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
    if os.getppid() != leader:
        os._exit(1)


def serve(waitress, application, listening, workers):
    application.xProcessPoolExecutor = OnDemandPool(workers)
    waitress.serve(application.app, sockets=[listening], threads=workers + 2, ident=None,
                   asyncore_use_poll=True, max_request_body_size=BODY_LIMIT, _quiet=True)


def serve_without_waitress(app, host, port):
    # Without python3-waitress: the standard library's WSGI server, one
    # thread a connection, without keep-alive.
    from socketserver import ThreadingMixIn
    from wsgiref.simple_server import WSGIRequestHandler, WSGIServer, make_server

    class Server(ThreadingMixIn, WSGIServer):
        daemon_threads = True
        request_queue_size = 128

    class Quiet(WSGIRequestHandler):
        def log_message(self, *args):
            pass

    print("python3-waitress is not installed: serving with wsgiref", flush=True)
    make_server(host, port, app, server_class=Server, handler_class=Quiet).serve_forever()


LAUNCHER = os.getpid()

if __name__ == "__main__":
    main()
