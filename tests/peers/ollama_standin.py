#!/usr/bin/env python3
"""Stand-in for an Ollama server, the public model registry and the release feed.

It speaks what the client relies on of Ollama and nothing more:
  POST /api/chat     {"model","stream":false,"options":{"temperature":<float>,"num_ctx":<int>},
                      "messages":[{"role":"system",...},{"role":"user",...}]}
                     -> {"model","message":{"role":"assistant","content"},"done":true},
                        {"error"} bodies, 404 for a model that is not installed, any status,
                        answers delayed or stalled halfway through their body
  GET  /api/tags     -> {"models":[{"name","digest","size"}]}
  GET  /api/version  -> {"version"}
  POST /api/pull     {"model","stream":true} -> chunked NDJSON lines with scripted pauses
  GET  /v2/{repo}/manifests/{tag}              (registry; Accept must name the v2 manifest)
  GET  /repos/ollama/ollama/releases/latest    (release feed; User-Agent "Pelinar", GitHub Accept)
and checks every request against that shape: a request that breaks it is recorded with the
problem and answered 400, so a test sees both.

Tests run in parallel against one instance, so each works in a session of its own:
  POST /_session                 -> {"id"}; the session's base URL is /s/{id}
  PUT  /s/{id}/_script           the session's script (JSON, see Script below)
  GET  /s/{id}/_requests         every request of the session: method, path, headers, body, problems
Requests outside /s/{id} belong to the session "default", which --script fills at start.

  ollama_standin.py --listen HOST:PORT [--script JSON] [--pid-file FILE]
prints "PORT=<port>" once it listens.
"""
import argparse
import json
import os
import secrets
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOCK = threading.Lock()
SESSIONS = {}  # id -> {"script": dict, "requests": list}


def session(sid):
    with LOCK:
        return SESSIONS.setdefault(sid, {"script": {}, "requests": []})


class Marked(float):
    """A JSON number written with a fraction or exponent."""


def strict_json(raw):
    """Parses request JSON, refusing duplicate keys and marking floating-point numbers."""
    def pairs(items):
        keys = [k for k, _ in items]
        if len(keys) != len(set(keys)):
            raise ValueError("duplicate key")
        return dict(items)
    return json.loads(raw.decode("utf-8"), object_pairs_hook=pairs, parse_float=Marked)


def check_chat(headers, raw):
    problems = []
    if headers.get("Content-Type") != "application/json":
        problems.append("Content-Type %r" % headers.get("Content-Type"))
    try:
        body = strict_json(raw)
    except Exception as e:  # noqa: BLE001 - any unreadable body is a finding
        return problems + ["body: %s" % e], None
    if not isinstance(body, dict) or set(body) != {"model", "stream", "options", "messages"}:
        return problems + ["keys %r" % (sorted(body) if isinstance(body, dict) else body)], None
    if not isinstance(body["model"], str):
        problems.append("model not a string")
    if body["stream"] is not False:
        problems.append("stream %r" % body["stream"])
    opts = body["options"]
    if not isinstance(opts, dict) or set(opts) != {"temperature", "num_ctx"}:
        problems.append("options %r" % opts)
    else:
        if not isinstance(opts["temperature"], Marked) or opts["temperature"] != 0.3:
            problems.append("temperature %r" % opts["temperature"])
        if type(opts["num_ctx"]) is not int or opts["num_ctx"] != 8192:
            problems.append("num_ctx %r" % opts["num_ctx"])
    msgs = body["messages"]
    roles = [m.get("role") for m in msgs] if isinstance(msgs, list) and all(isinstance(m, dict) for m in msgs) else None
    if roles != ["system", "user"]:
        problems.append("roles %r" % roles)
    else:
        for m in msgs:
            if set(m) != {"role", "content"} or not isinstance(m["content"], str):
                problems.append("message %r" % m)
    return problems, body


def check_pull(headers, raw):
    problems = []
    if headers.get("Content-Type") != "application/json":
        problems.append("Content-Type %r" % headers.get("Content-Type"))
    try:
        body = strict_json(raw)
    except Exception as e:  # noqa: BLE001
        return problems + ["body: %s" % e], None
    if not isinstance(body, dict) or set(body) != {"model", "stream"} or body.get("stream") is not True \
            or not isinstance(body.get("model"), str):
        problems.append("pull body %r" % body)
    return problems, body


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "ollama-standin"
    sys_version = ""

    def log_message(self, fmt, *args):  # quiet; the requests are recorded instead
        pass

    # ------------------------------------------------------------ plumbing
    def split_session(self):
        path = self.path
        if path.startswith("/s/"):
            rest = path[3:]
            sid, _, tail = rest.partition("/")
            return sid, "/" + tail
        return "default", path

    def answer(self, status, body, content_type="application/json", headers=None, stall_ms=0):
        """The whole answer at once, or with `stall_ms`: the head and the first half of the body,
        then a pause of that long before the rest (a body that arrives too slowly)."""
        data = body if isinstance(body, bytes) else body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        try:
            if stall_ms:
                self.wfile.write(data[:len(data) // 2])
                self.wfile.flush()
                time.sleep(stall_ms / 1000)
                data = data[len(data) // 2:]
            self.wfile.write(data)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def scripted(self, spec, default_body):
        """An answer spec: {"status", "raw"} or {"status", "json"}, with optional "headers",
        "delay_ms" (before the answer) and "stall_ms" (in the middle of its body); None gives the
        default body."""
        if spec is None:
            return self.answer(200, json.dumps(default_body))
        if spec.get("delay_ms"):
            time.sleep(spec["delay_ms"] / 1000)
        status, stall = spec.get("status", 200), spec.get("stall_ms", 0)
        if "raw" in spec:
            return self.answer(status, spec["raw"].encode("utf-8"), headers=spec.get("headers"), stall_ms=stall)
        return self.answer(status, json.dumps(spec.get("json", default_body)), headers=spec.get("headers"),
                           stall_ms=stall)

    def handle_any(self, method):
        sid, path = self.split_session()
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length else b""
        if method == "POST" and path == "/_session":
            sid = secrets.token_hex(8)
            session(sid)
            return self.answer(200, json.dumps({"id": sid}))
        s = session(sid)
        self.session = s
        if path == "/_script" and method == "PUT":
            with LOCK:
                s["script"] = json.loads(raw)
            return self.answer(200, "{}")
        if path == "/_requests" and method == "GET":
            with LOCK:
                return self.answer(200, json.dumps(s["requests"]))

        record = {"method": method, "path": path, "headers": {k: v for k, v in self.headers.items()},
                  "body": raw.decode("utf-8", "replace"), "problems": []}
        with LOCK:
            s["requests"].append(record)
            script = s["script"]
        route = ROUTES.get((method, path))
        if route is None and method == "GET" and path.startswith("/v2/"):
            route = Handler.registry
        if route is None:
            return self.answer(404, json.dumps({"error": "unknown route %s %s" % (method, path)}))
        return route(self, script, record, raw)

    def do_GET(self):
        self.handle_any("GET")

    def do_POST(self):
        self.handle_any("POST")

    def do_PUT(self):
        self.handle_any("PUT")

    def refuse(self, record, problems):
        record["problems"].extend(problems)
        return self.answer(400, json.dumps({"error": "stand-in refused: " + "; ".join(problems)}))

    # ------------------------------------------------------------ Ollama
    def installed(self, script):
        return script.get("models", [])

    def tags(self, script, record, raw):
        models = [dict(m) for m in self.installed(script)]
        return self.scripted(script.get("tags"), {"models": models})

    def version(self, script, record, raw):
        return self.scripted(script.get("version"), {"version": "0.5.7"})

    def chat(self, script, record, raw):
        problems, body = check_chat(self.headers, raw)
        if problems:
            return self.refuse(record, problems)
        names = [m["name"] for m in self.installed(script)]
        if body["model"] not in names:
            return self.answer(404, json.dumps({"error": "model '%s' not found" % body["model"]}))
        answers = script.get("chat", [])
        with LOCK:
            done = sum(1 for r in self.session["requests"] if r["path"] == "/api/chat") - 1
        spec = answers[min(done, len(answers) - 1)] if answers else {"content": "OK"}
        if "content" in spec:
            answer = {"model": body["model"], "created_at": "2026-01-01T00:00:00Z",
                      "message": {"role": "assistant", "content": spec["content"]}, "done": True}
            spec = {k: v for k, v in spec.items() if k != "content"} | {"json": answer}
        return self.scripted(spec, None)

    def pull(self, script, record, raw):
        problems, _ = check_pull(self.headers, raw)
        if problems:
            return self.refuse(record, problems)
        spec = script.get("pull", {})
        if spec.get("status", 200) != 200:
            return self.answer(spec["status"], json.dumps({"error": spec.get("error", "pull refused")}))
        self.send_response(200)
        self.send_header("Content-Type", "application/x-ndjson")
        self.send_header("Transfer-Encoding", "chunked")
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True

        def chunk(data):
            self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
            self.wfile.flush()

        try:
            for line in pull_lines(spec):
                delay, data = line
                if delay:
                    time.sleep(delay / 1000)
                chunk(data)
            if spec.get("stall_s"):
                time.sleep(spec["stall_s"])
            self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            pass

    # ------------------------------------------------------------ registry and release feed
    def registry(self, script, record, raw):
        accept = self.headers.get("Accept")
        if accept != "application/vnd.docker.distribution.manifest.v2+json":
            return self.refuse(record, ["Accept %r" % accept])
        rest = self.path.split("/v2/", 1)[1]
        repo, _, tag = rest.rpartition("/manifests/")
        spec = script.get("manifests", {}).get("%s:%s" % (repo, tag))
        if spec is None:
            return self.answer(404, json.dumps({"errors": [{"code": "MANIFEST_UNKNOWN"}]}))
        if "size_bytes" in spec:  # a body of this many bytes
            return self.answer(200, b" " * spec["size_bytes"])
        return self.scripted(spec, None)

    def release(self, script, record, raw):
        problems = []
        if self.headers.get("User-Agent") != "Pelinar":
            problems.append("User-Agent %r" % self.headers.get("User-Agent"))
        if self.headers.get("Accept") != "application/vnd.github+json":
            problems.append("Accept %r" % self.headers.get("Accept"))
        if problems:
            return self.refuse(record, problems)
        return self.scripted(script.get("release"), {"tag_name": "v0.5.10"})


def pull_lines(spec):
    """(delay_ms, bytes) per line: the scripted lines ({"json"}, {"raw"} text or {"hex"} bytes, each
    with an optional "delay_ms" before it), then `generate` many progress lines."""
    for line in spec.get("lines", []):
        if "hex" in line:
            data = bytes.fromhex(line["hex"])
        elif "raw" in line:
            data = line["raw"].encode("utf-8")
        else:
            data = json.dumps(line["json"]).encode("utf-8")
        yield line.get("delay_ms", 0), data + b"\n"
    gen = spec.get("generate")
    if gen:
        total, count, every = gen["total"], gen["count"], gen.get("interval_ms", 0)
        for i in range(1, count + 1):
            line = {"status": "pulling 6a0746a1ec1a", "digest": "sha256:6a0746a1ec1a",
                    "total": total, "completed": total * i // count}
            yield every, json.dumps(line).encode("utf-8") + b"\n"
        yield 0, b'{"status":"success"}\n'


ROUTES = {
    ("GET", "/api/tags"): Handler.tags,
    ("GET", "/api/version"): Handler.version,
    ("POST", "/api/chat"): Handler.chat,
    ("POST", "/api/pull"): Handler.pull,
    ("GET", "/repos/ollama/ollama/releases/latest"): Handler.release,
}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--listen", default="127.0.0.1:0")
    ap.add_argument("--script", default="{}")
    ap.add_argument("--pid-file")
    a = ap.parse_args()
    host, port = a.listen.rsplit(":", 1)
    session("default")["script"] = json.loads(a.script)
    server = ThreadingHTTPServer((host, int(port)), Handler)
    server.daemon_threads = True
    if a.pid_file:
        with open(a.pid_file, "w") as f:
            f.write(str(os.getpid()))
    print("PORT=%d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
