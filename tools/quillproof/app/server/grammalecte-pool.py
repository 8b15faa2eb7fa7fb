#!/usr/bin/python3
"""Grammalecte's own server application in a pool of worker processes, each serving HTTP itself.

    grammalecte-pool.py --application /usr/bin/grammalecte-server --port PORT
                        [--host 127.0.0.1] [--workers N] [--lifeline FD]
    grammalecte-pool.py --application /usr/bin/grammalecte-server --identity

Debian's grammalecte-server runs its WSGI application under a development
server that answers one request at a time, so its process pool never has more
than one paragraph to work on. This launcher loads the same application and
serves it from as many worker processes as it is given, each answering whole
requests itself: the answers are the application's own, byte for byte.

- Every worker accepts a connection on the one listening socket, reads its
  request, runs the application in its own process (its process pool's calls
  run in place), answers and closes the connection, then accepts the next
  one. Only a worker that is free waits for a connection, so the kernel hands
  each one to a free worker, the earliest started first (the same few serve
  a light load, their pages in the caches): no worker idles while a request
  waits, and no process hands requests on under an interpreter lock. (A
  threaded server in front of the workers, waitress with the calls sent over
  pipes, kept them busy only about 0.8 of the time at 15 workers, its
  threads' hand-offs under the lock being the limit; with keep-alive
  connections a worker would be held by one client's idle connection.)
- The launcher serves nothing: it forks the workers, one at a time, when a
  connection waits and every started one is busy (the first at once), from a
  process whose engine has already checked a text, so that each starts warm
  and shares the engine's pages with the others; it replaces none that dies
  until a connection needs it.
- A worker that dies fails the request it held.
- --lifeline FD: the read end of a pipe whose write end the program that
  started the launcher holds. When that program ends, however it ends, the
  pipe reads end of file and the launcher stops its whole process group.
  Every worker also gets SIGKILL when the launcher ends.
- Forked workers inherit the listening socket: only stopping the whole
  process group frees the port.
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
import select  # noqa: E402
import signal  # noqa: E402
import socket  # noqa: E402
import threading  # noqa: E402
import time  # noqa: E402
import traceback  # noqa: E402
from concurrent.futures import Future  # noqa: E402
from socketserver import BaseServer  # noqa: E402
from wsgiref.simple_server import WSGIRequestHandler, WSGIServer  # noqa: E402

# The application's process pool pickles its functions by the name of their
# module; the launcher registers it under that name, as it would be imported.
MODULE = "grammalecte_server"
PR_SET_PDEATHSIG = 1
# bottle refuses request bodies above 100 KB; a long paragraph is one body.
BODY_LIMIT = 16 * 1024 * 1024
# How long a worker waits for a client's request or body before it gives the
# connection up: a client that connects and says nothing holds one worker.
CLIENT_TIMEOUT = 60
# How long the launcher lets a free worker take a waiting connection before
# it counts the connection as waiting for a new worker.
TAKE_UP = 0.002
# How long the launcher waits to try again when it could not fork a worker.
FORK_RETRY = 1.0
IDLE, BUSY = 0, 1
WARM_UP = ("Les chat mange. Il es partis toute la journées, c’est insupportables ! "
           "« On a vu 3 rapport » , dit-il.")


def load_application(path):
    loader = importlib.machinery.SourceFileLoader(MODULE, path)
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader(MODULE, loader))
    sys.modules[MODULE] = module
    loader.exec_module(module)
    return module


class InPlace:
    """What the application submits its work to (its xProcessPoolExecutor)
    in a worker: the call runs at once, in the worker serving the request."""

    def submit(self, function, *args):
        future = Future()
        try:
            future.set_result(function(*args))
        except Exception as failure:  # the application handles it, as from a pool
            future.set_exception(failure)
        return future

    def shutdown(self, wait=True):
        pass


class QuietHandler(WSGIRequestHandler):
    def log_message(self, *args):
        pass


class ConnectionServer(WSGIServer):
    """The standard library's WSGI server around the launcher's listening
    socket, serving the connections handed to it; it binds nothing."""

    def __init__(self, app, listening):
        BaseServer.__init__(self, listening.getsockname()[:2], QuietHandler)
        self.socket = listening
        self.server_name, self.server_port = listening.getsockname()[:2]
        self.setup_environ()
        self.set_app(app)

    def serve(self, connection, address, done):
        """Answers the connection's request; done() once the answer is out,
        before the connection closes: the client may connect again before."""
        connection.settimeout(CLIENT_TIMEOUT)
        # The answer leaves with the end of the connection, so the client
        # never closes first: the closing side keeps the connection's port
        # for a minute, and a client that closed first (a balancer on another
        # machine) would run out of ports at a few hundred answers a second.
        connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_CORK, 1)
        try:
            self.finish_request(connection, address)
        except OSError:  # the client went, or said nothing in time
            pass
        except Exception:  # the worker goes on with the next connection
            traceback.print_exc()
        finally:
            done()
            self.shutdown_request(connection)


def end_with_parent():
    """In each worker: SIGKILL when the launcher ends, even by SIGKILL."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
    # The launcher may have ended before the call above.
    if os.getppid() != LAUNCHER:
        os._exit(1)


def serve_connections(application, listening, states, slot):
    """A worker's life: one connection after another, telling the launcher
    whether it is busy with one."""
    server = ConnectionServer(application.app, listening)

    def idle():
        states[slot] = IDLE

    # Woken alone, and the earliest started of the free workers first (the
    # kernel tries each worker's epoll in the order they were set up): a
    # blocking accept() hands connections round all the free workers, each
    # then cold (its pages out of the caches), which made one request at a
    # time up to 1.2 times slower than always the same worker.
    waiting = select.epoll()
    waiting.register(listening.fileno(), select.EPOLLIN | select.EPOLLEXCLUSIVE)
    while True:
        idle()
        waiting.poll()
        try:
            connection, address = listening.accept()
        except BlockingIOError:  # another worker woken with it took it
            continue
        except OSError:  # out of descriptors, or a connection reset before it was taken
            time.sleep(TAKE_UP)
            continue
        states[slot] = BUSY
        server.serve(connection, address, idle)


class Workers:
    """The launcher's side of the pool: up to `size` workers, one more only
    when a connection waits and every started one is busy."""

    def __init__(self, application, listening, size):
        self.application = application
        self.listening = listening
        self.size = size
        self.states = multiprocessing.RawArray("b", size)
        self.pids = [0] * size

    def start(self):
        slot = self.pids.index(0)
        self.states[slot] = IDLE  # until it takes its first connection
        pid = os.fork()
        if pid == 0:
            signal.set_wakeup_fd(-1)
            signal.signal(signal.SIGCHLD, signal.SIG_DFL)
            end_with_parent()
            try:
                serve_connections(self.application, self.listening, self.states, slot)
            finally:
                os._exit(1)
        self.pids[slot] = pid

    def start_another(self):
        """One more worker; without it (no memory for a process) the started
        ones go on, and another is tried a moment later."""
        try:
            self.start()
        except OSError as failure:
            print(f"could not start another worker: {failure}", file=sys.stderr, flush=True)
            time.sleep(FORK_RETRY)

    def started(self):
        return [slot for slot, pid in enumerate(self.pids) if pid]

    def all_busy(self):
        return all(self.states[slot] == BUSY for slot in self.started())

    def reap(self):
        while True:
            try:
                pid, _ = os.waitpid(-1, os.WNOHANG)
            except ChildProcessError:
                return
            if pid == 0:
                return
            if pid in self.pids:
                self.pids[self.pids.index(pid)] = 0

    def supervise(self):
        """Forever: a worker for each connection that waits for one, as long
        as the pool has room, and the ended ones reaped."""
        waking = self.death_signal()
        self.start()
        while True:
            watched = [waking]
            if len(self.started()) < self.size:
                watched.append(self.listening)
            ready, _, _ = select.select(watched, [], [])
            if waking in ready:
                os.read(waking, 4096)
                self.reap()
            if self.listening in ready:
                # A free worker takes it up in the meantime, and so does one
                # that has just answered its client's previous request.
                time.sleep(TAKE_UP)
                if self.all_busy() and select.select([self.listening], [], [], 0)[0]:
                    self.start_another()

    @staticmethod
    def death_signal():
        """A pipe that reads when a worker ends (SIGCHLD's wake-up fd)."""
        read_end, write_end = os.pipe()
        os.set_blocking(read_end, False)
        os.set_blocking(write_end, False)
        signal.set_wakeup_fd(write_end, warn_on_full_buffer=False)
        signal.signal(signal.SIGCHLD, lambda *_: None)
        return read_end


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
    application.xProcessPoolExecutor = InPlace()
    workers = max(args.workers, 1)
    # The engine's first text costs a third of a second (it builds its tables
    # lazily); paid here once, not by every worker.
    application.parseText(WARM_UP)
    listening = socket.create_server((args.host, args.port), backlog=128)
    # Workers wait in epoll, not in accept(): several may wake for one connection.
    listening.setblocking(False)
    print(f"Grammalecte v{application.oGCE.version}, up to {workers} workers", flush=True)
    Workers(application, listening, workers).supervise()


LAUNCHER = os.getpid()

if __name__ == "__main__":
    main()
