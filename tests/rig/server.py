#!/usr/bin/env python3
"""The platform stand-in of the test rig: an HTTPS server (Python standard library only).

Each request is answered by the first of these that takes it (README.md beside this file has
the details and the file formats):
  1. POST /report      stores the body as the next numbered file in <dir>/reports/;
  2. route files       <dir>/routes/*.json, read on every request, tried in file-name order;
  3. scenarios         tests/rig/scenarios/*.py, loaded at start, tried in file-name order;
  4. /rig/ping         readiness; /rig/plan?panel=NAME, the steps of the default probe page;
  5. static files      <dir>/pages/, tests/fixtures/pages/, tests/rig/pages/ (first found);
  6. /app/<panel>      the default probe page, when no static file matched; with --run-pages the
                       run's panel page pages/run/panel.html instead (tools/run.sh).
Every request is appended to <dir>/requests.jsonl as one JSON line (except /rig/ping).
"""

import argparse
import base64
import importlib.util
import json
import mimetypes
import os
import re
import signal
import socket
import ssl
import sys
import threading
import time
import traceback
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

RIG_SRC = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(RIG_SRC))

# A client that connects and never finishes its TLS handshake must not hold a thread for long.
HANDSHAKE_TIMEOUT_S = 30
# Idle keep-alive connections are closed after this long (WebKit keeps several open).
IDLE_TIMEOUT_S = 120
# Longest delay a route may ask for: longer than any client time-out we test, shorter than the
# rig's own time-out.
MAX_DELAY_S = 600

PANEL_PATH = re.compile(r"^/app/([A-Za-z0-9._-]+)/?$")
PANEL_NAME = re.compile(r"^[A-Za-z0-9._-]+$")

CONTENT_TYPES = {
    ".html": "text/html; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".mjs": "text/javascript; charset=utf-8",
    ".json": "application/json",
    ".css": "text/css; charset=utf-8",
    ".txt": "text/plain; charset=utf-8",
    ".svg": "image/svg+xml",
    ".png": "image/png",
    ".ico": "image/x-icon",
    ".woff2": "font/woff2",
    ".wasm": "application/wasm",
}


def say(text):
    print(f"server: {text}", file=sys.stderr, flush=True)


class Request:
    """One request as routes and scenarios see it."""

    def __init__(self, method, target, headers, body, port, rig_dir):
        self.method = method
        target = target.split("#", 1)[0]
        self.path, _, self.query = target.partition("?")
        self.args = {k: v[-1] for k, v in urllib.parse.parse_qs(self.query, keep_blank_values=True).items()}
        self.headers = {}
        for name, value in headers.items():
            name = name.lower()
            self.headers[name] = f"{self.headers[name]}, {value}" if name in self.headers else value
        host = self.headers.get("host", "")
        # "[::1]:8443" or "web.velto.example:8443": drop the port.
        self.host = (host.rsplit(":", 1)[0] if re.search(r":\d+$", host) else host).lower()
        self.body = body
        self.port = port
        self.rig_dir = rig_dir

    def text(self):
        return self.body.decode("utf-8", errors="replace")

    def json(self):
        return json.loads(self.body)


class Reply:
    """What the server sends back. A route, a scenario or a built-in makes one."""

    def __init__(self, status=200, headers=None, body=b"", delay=0.0, close=False, after_log=None):
        self.status = status
        self.headers = headers or []
        self.body = body
        self.delay = delay
        self.close = close
        self.after_log = after_log

    @staticmethod
    def from_dict(desc):
        """Builds a reply from the reply fields of a route file (or a scenario's dict)."""
        if not isinstance(desc, dict):
            raise ValueError("a reply must be a JSON object")
        headers = desc.get("headers", {})
        headers = list(headers.items()) if isinstance(headers, dict) else [tuple(h) for h in headers]
        names = {k.lower() for k, _ in headers}
        if "json" in desc:
            body, ctype = json.dumps(desc["json"]).encode(), "application/json"
        elif "body_base64" in desc:
            body, ctype = base64.b64decode(desc["body_base64"], validate=True), "application/octet-stream"
        elif "body" in desc:
            body, ctype = str(desc["body"]).encode(), "text/plain; charset=utf-8"
        else:
            body, ctype = b"", None
        if ctype and "content-type" not in names:
            headers.append(("Content-Type", ctype))
        delay = float(desc.get("delay", 0))
        if not 0 <= delay <= MAX_DELAY_S:
            raise ValueError(f"delay must be between 0 and {MAX_DELAY_S} seconds")
        return Reply(int(desc.get("status", 200)), headers, body, delay, bool(desc.get("close", False)))


def text_reply(status, text):
    return Reply(status, [("Content-Type", "text/plain; charset=utf-8")], text.encode())


def json_reply(status, value):
    return Reply(status, [("Content-Type", "application/json")], json.dumps(value).encode())


class Rig:
    """The server's state: folders, counters, scenarios, and the request log."""

    def __init__(self, rig_dir, run_pages=False):
        self.dir = rig_dir
        # A run shows the panel page of pages/run/ where the tests get the default probe page.
        if run_pages:
            self.panel_page, self.panel_source = os.path.join(RIG_SRC, "pages", "run", "panel.html"), "run-page"
        else:
            self.panel_page = os.path.join(RIG_SRC, "pages", "rig", "default-probe.html")
            self.panel_source = "default-probe"
        self.routes = os.path.join(rig_dir, "routes")
        self.reports = os.path.join(rig_dir, "reports")
        self.plans = os.path.join(rig_dir, "plans")
        self.log_path = os.path.join(rig_dir, "requests.jsonl")
        self.page_roots = [os.path.join(rig_dir, "pages"), os.path.join(REPO, "tests", "fixtures", "pages"),
                           os.path.join(RIG_SRC, "pages")]
        for d in (self.routes, self.reports, self.plans):
            os.makedirs(d, exist_ok=True)
        self.lock = threading.Lock()
        self.seq = 0
        self.route_hits = {}
        self.report_count = max([int(n[:4]) for n in os.listdir(self.reports) if re.match(r"^\d{4}\.json$", n)],
                                default=0)
        self.scenarios = self.load_scenarios(os.path.join(RIG_SRC, "scenarios"))

    @staticmethod
    def load_scenarios(folder):
        scenarios = []
        if not os.path.isdir(folder):
            return scenarios
        for name in sorted(os.listdir(folder)):
            if not name.endswith(".py") or name.startswith(("_", ".")):
                continue
            loader_spec = importlib.util.spec_from_file_location(f"rig_scenario_{name[:-3]}", os.path.join(folder, name))
            module = importlib.util.module_from_spec(loader_spec)
            loader_spec.loader.exec_module(module)
            if not callable(getattr(module, "handle", None)):
                raise SystemExit(f"server: scenario {name} has no handle(request)")
            scenarios.append((name[:-3], module))
        return scenarios

    # -- answering --

    def dispatch(self, req):
        """Returns (reply, source); source names what answered, for the log."""
        if req.path == "/report":
            return self.report(req), "report"
        found = self.match_route(req)
        if found:
            return found
        for name, module in self.scenarios:
            try:
                got = module.handle(req)
            except Exception as e:  # a broken scenario answers 500 and says why
                traceback.print_exc(file=sys.stderr)
                return text_reply(500, f"rig: scenario {name} failed: {e}"), f"scenario:{name}"
            if got is not None:
                return Reply.from_dict(got), f"scenario:{name}"
        if req.path == "/rig/ping":
            return text_reply(200, "ok"), "ping"
        if req.path == "/rig/plan":
            return self.plan(req), "plan"
        if req.method in ("GET", "HEAD"):
            file = self.find_page(req.path)
            if file:
                return self.file_reply(file), "page"
            if PANEL_PATH.match(req.path):
                return self.file_reply(self.panel_page), self.panel_source
        return json_reply(404, {"error": "rig: nothing serves this request"}), "none"

    def report(self, req):
        cors = [("Access-Control-Allow-Origin", "*")]
        if req.method == "OPTIONS":
            return Reply(204, cors + [("Access-Control-Allow-Methods", "POST"),
                                      ("Access-Control-Allow-Headers", "content-type")])
        if req.method != "POST":
            return text_reply(405, "rig: /report takes POST")

        def store():
            with self.lock:
                self.report_count += 1
                n = self.report_count
            tmp = os.path.join(self.reports, f".{n:04d}.tmp")
            with open(tmp, "wb") as f:
                f.write(req.body)
            # A reader sees the whole report or none.
            os.rename(tmp, os.path.join(self.reports, f"{n:04d}.json"))

        return Reply(204, cors, after_log=store)

    def match_route(self, req):
        try:
            names = sorted(n for n in os.listdir(self.routes) if n.endswith(".json") and not n.startswith("."))
        except FileNotFoundError:
            return None
        for name in names:
            path = os.path.join(self.routes, name)
            try:
                with open(path, "rb") as f:
                    inode = os.fstat(f.fileno()).st_ino
                    route = json.load(f)
                if not isinstance(route, dict):
                    raise ValueError("a route must be a JSON object")
                if not self.route_matches(route, req):
                    continue
                chosen = route
                if "replies" in route:
                    replies = route["replies"]
                    if not isinstance(replies, list) or not replies:
                        raise ValueError("replies must be a non-empty list")
                    # The n-th matching request gets the n-th reply; the last one repeats. A file
                    # replaced under the same name (a new inode) starts again at the first.
                    with self.lock:
                        hits = self.route_hits.get((name, inode), 0)
                        self.route_hits[(name, inode)] = hits + 1
                    chosen = replies[min(hits, len(replies) - 1)]
                return Reply.from_dict(chosen), f"route:{name}"
            except FileNotFoundError:
                continue  # removed while we looked
            except (ValueError, TypeError, KeyError) as e:
                say(f"bad route file {name}: {e}")
                return text_reply(500, f"rig: bad route file {name}: {e}"), f"route:{name}"
        return None

    @staticmethod
    def route_matches(route, req):
        method = route.get("method", "*").upper()
        if method != "*" and method != req.method:
            return False
        if "path" in route and route["path"] != req.path:
            return False
        if "path_prefix" in route and not req.path.startswith(route["path_prefix"]):
            return False
        if "query" in route and route["query"] != req.query:
            return False
        if "host" in route and route["host"].lower() != req.host:
            return False
        if "port" in route and int(route["port"]) != req.port:
            return False
        return True

    def plan(self, req):
        panel = req.args.get("panel", "")
        if not PANEL_NAME.match(panel):
            return text_reply(400, "rig: /rig/plan needs panel=NAME")
        path = os.path.join(self.plans, f"{panel}.json")
        try:
            with open(path, "rb") as f:
                return Reply(200, [("Content-Type", "application/json")], f.read())
        except FileNotFoundError:
            return json_reply(200, {"steps": []})

    def find_page(self, raw_path):
        path = urllib.parse.unquote(raw_path)
        if "\0" in path:
            return None
        parts = [p for p in path.split("/") if p not in ("", ".")]
        if ".." in parts:
            return None
        rel = "/".join(parts)
        candidates = [rel, rel + ".html", rel + "/index.html"] if rel else ["index.html"]
        for root in self.page_roots:
            real_root = os.path.realpath(root)
            for cand in candidates:
                real = os.path.realpath(os.path.join(root, cand))
                if real.startswith(real_root + os.sep) and os.path.isfile(real):
                    return real
        return None

    @staticmethod
    def file_reply(path):
        with open(path, "rb") as f:
            body = f.read()
        ext = os.path.splitext(path)[1].lower()
        ctype = CONTENT_TYPES.get(ext) or mimetypes.guess_type(path)[0] or "application/octet-stream"
        return Reply(200, [("Content-Type", ctype)], body)

    # -- the request log --

    def log(self, req, reply, source):
        if source == "ping":
            return
        entry = {
            "time": time.time(),
            "method": req.method,
            "host": req.host,
            "port": req.port,
            "path": req.path,
            "query": req.query,
            "args": req.args,
            "headers": req.headers,
            "status": reply.status if not reply.close else None,
            "source": source,
        }
        try:
            entry["body"] = req.body.decode("utf-8")
        except UnicodeDecodeError:
            entry["body_base64"] = base64.b64encode(req.body).decode()
        with self.lock:
            self.seq += 1
            entry["seq"] = self.seq
            with open(self.log_path, "a", encoding="utf-8") as f:
                f.write(json.dumps(entry, sort_keys=True) + "\n")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "velto-rig"
    sys_version = ""
    timeout = IDLE_TIMEOUT_S

    def log_message(self, format, *args):
        pass  # the JSON request log has every request

    def read_body(self):
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            chunks = []
            while True:
                line = self.rfile.readline(65537)
                size = int(line.split(b";", 1)[0].strip() or b"x", 16)
                if size == 0:
                    while self.rfile.readline(65537) not in (b"\r\n", b"\n", b""):
                        pass  # trailers
                    return b"".join(chunks)
                chunks.append(self.rfile.read(size))
                self.rfile.readline(3)
        length = int(self.headers.get("Content-Length") or 0)
        if length < 0:
            raise ValueError("negative Content-Length")
        return self.rfile.read(length) if length else b""

    def handle_any(self):
        rig = self.server.rig
        try:
            body = self.read_body()
        except ValueError:
            self.send_error(400, "bad request body")
            return
        req = Request(self.command, self.path, self.headers, body, self.server.port, rig.dir)
        try:
            reply, source = rig.dispatch(req)
        except Exception as e:
            traceback.print_exc(file=sys.stderr)
            reply, source = text_reply(500, f"rig: server error: {e}"), "error"
        rig.log(req, reply, source)
        if reply.after_log:
            reply.after_log()
        if reply.delay:
            time.sleep(reply.delay)
        if reply.close:
            self.close_connection = True
            return
        self.send_response(reply.status)
        names = set()
        for name, value in reply.headers:
            names.add(name.lower())
            self.send_header(name, value)
        if "cache-control" not in names:
            self.send_header("Cache-Control", "no-store")
        self.send_header("Content-Length", str(len(reply.body)))
        self.end_headers()
        if self.command != "HEAD" and reply.body:
            self.wfile.write(reply.body)

    do_GET = do_HEAD = do_POST = do_PUT = do_PATCH = do_DELETE = do_OPTIONS = handle_any


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 128

    def __init__(self, address, port, rig, context):
        self.rig = rig
        self.port = port
        self.context = context
        super().__init__((address, port), Handler)

    def finish_request(self, request, client_address):
        # The handshake runs here, on the connection's own thread, so a slow client blocks no one.
        request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        request.settimeout(HANDSHAKE_TIMEOUT_S)
        try:
            conn = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError) as e:
            say(f"TLS handshake with {client_address[0]}:{client_address[1]} failed: {e}")
            return
        try:
            self.RequestHandlerClass(conn, client_address, self)
        finally:
            conn.close()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--dir", required=True, help="the rig's run folder (RIG_DIR)")
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--address", default="127.0.0.1")
    ap.add_argument("--port", type=int, action="append", required=True)
    ap.add_argument("--run-pages", action="store_true",
                    help="serve the run's panel page at /app/<panel> instead of the default probe page")
    opts = ap.parse_args()

    rig = Rig(opts.dir, opts.run_pages)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(opts.cert, opts.key)
    # HTTP/1.1 only; WebKit would otherwise ask for HTTP/2, which http.server does not speak.
    context.set_alpn_protocols(["http/1.1"])
    for port in opts.port:
        server = Server(opts.address, port, rig, context)
        threading.Thread(target=server.serve_forever, name=f"port-{port}", daemon=True).start()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    say(f"listening on {opts.address} ports {', '.join(map(str, opts.port))}")
    while True:
        signal.pause()


if __name__ == "__main__":
    main()
