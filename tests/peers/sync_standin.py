#!/usr/bin/python3
"""Stand-in for the profile-sync server (plain HTTP; tls_front puts post-quantum TLS in front).

The one resource is {base}/v1/profile with any base path. Every request must carry
`User-Agent: Pelinar/0.2`, `Authorization: Bearer <43 URL-safe base64 characters>` and
`X-Pelinar-Email`; a PUT also `Content-Type: application/json` and a body that is exactly the
compact object {"blob":…,"device":…,"updated_at":…} of three strings in that key order. A request
that breaks one of these rules is answered 400 and recorded as a violation.

Copies are kept per e-mail address (trimmed and lower-cased again here), byte for byte as
uploaded. The first credential of an address is kept as its SHA-256; another one gets 401. A PUT
whose stamp is byte-smaller than the stored one gets 409. DELETE removes copy and credential.

Tests steer and inspect it on the control port (never reachable through TLS), per address:
  POST /knobs    {"email":…, knobs…}   replaces the address's knobs; knobs:
      "fail": {"GET"|"PUT"|"DELETE": status}, "fail_body": text   answer that status and body
      "rollback": true     GET answers the first copy ever stored under stamp "9999-…"
      "no_updated_at": true   GET answers the copy without `updated_at`
      "array": true        GET answers the array form [updated_at, blob, device]
      "delay": {"GET"|"PUT"|"DELETE": seconds}   answer after that long (recorded on arrival)
      "cut": ["GET"|"PUT"|"DELETE"…]   the answer to those methods, whatever it is, sends its head
                           (with the whole body's Content-Length) and half its body, then closes
      "redirect": url      answer 307 with that Location, unless the path begins with /moved
  GET  /requests?email=…   every request of the address: method, path, headers, body
  GET  /stored?email=…     the stored copy (404 when none)
  POST /stored           {"email":…, "updated_at":…, "blob":…, "device":…}  plants a copy
  GET  /violations         every rule broken so far
Usage: sync_standin.py     (binds free loopback ports and prints "PORT=… CONTROL=…" first)
"""
import hashlib
import hmac
import json
import re
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

lock = threading.Lock()
copies = {}      # email -> {"updated_at", "blob", "device"}
first_copy = {}  # email -> the first copy ever stored
tokens = {}      # email -> sha256 of the credential
knobs = {}       # email -> knobs
requests = {}    # email -> [request]
violations = []

TOKEN = re.compile(r"Bearer [A-Za-z0-9_-]{43}")


def key(email):
    return email.strip().lower()


class Sync(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    cut = False  # this request's answer is cut after half its body

    def answer(self, status, body=b"", headers=()):
        if isinstance(body, str):
            body = body.encode()
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.cut:
            self.wfile.write(body[:len(body) // 2])
            self.wfile.flush()
            self.close_connection = True
            return
        self.wfile.write(body)

    def refuse(self, why):
        with lock:
            violations.append({"method": self.command, "path": self.path, "why": why})
        self.answer(400, why)

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        email = self.headers.get("X-Pelinar-Email")
        auth = self.headers.get("Authorization")
        with lock:
            requests.setdefault(key(email or ""), []).append({
                "method": self.command, "path": self.path,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body": body.decode("utf-8", "replace")})
            k = knobs.get(key(email or ""), {})
        self.cut = self.command in k.get("cut", ())
        if k.get("redirect") and not self.path.startswith("/moved"):
            return self.answer(307, "", [("Location", k["redirect"])])
        if not self.path.endswith("/v1/profile"):
            return self.answer(404, "neznáma cesta")
        if self.headers.get("User-Agent") != "Pelinar/0.2":
            return self.refuse("User-Agent: %r" % self.headers.get("User-Agent"))
        if not email:
            return self.refuse("chýba X-Pelinar-Email")
        if email != key(email):
            return self.refuse("X-Pelinar-Email nie je orezaný a malými písmenami: %r" % email)
        time.sleep(k.get("delay", {}).get(self.command, 0))
        if self.command in k.get("fail", {}):
            return self.answer(k["fail"][self.command], k.get("fail_body", ""))
        if auth is None:
            return self.answer(401, "chýba prihlásenie")
        if not TOKEN.fullmatch(auth):
            return self.refuse("Authorization má zlý tvar")
        digest = hashlib.sha256(auth[7:].encode()).hexdigest()
        with lock:
            known = tokens.get(email)
        if known is not None and not hmac.compare_digest(known, digest):
            return self.answer(401, "nesprávny kľúč")
        getattr(self, "on_" + self.command)(email, body, digest, k)

    def on_GET(self, email, body, digest, k):
        with lock:
            copy = copies.get(email)
            first = first_copy.get(email)
        if copy is None:
            return self.answer(404, "nič uložené")
        if k.get("rollback"):
            copy = dict(first, updated_at="9999-12-31T23:59:59+00:00")
        if k.get("no_updated_at"):
            copy = {"blob": copy["blob"], "device": copy["device"]}
        if k.get("array"):
            return self.answer(200, json.dumps([copy["updated_at"], copy["blob"], copy["device"]]),
                               [("Content-Type", "application/json")])
        self.answer(200, json.dumps(copy, ensure_ascii=False), [("Content-Type", "application/json")])

    def on_PUT(self, email, body, digest, k):
        if self.headers.get("Content-Type") != "application/json":
            return self.refuse("Content-Type: %r" % self.headers.get("Content-Type"))
        try:
            doc = json.loads(body.decode("utf-8"), object_pairs_hook=lambda pairs: pairs)
        except ValueError as e:
            return self.refuse("telo nie je JSON: %s" % e)
        if not isinstance(doc, list) or [p[0] for p in doc] != ["blob", "device", "updated_at"] or \
                not all(isinstance(p[1], str) for p in doc):
            return self.refuse("telo má mať práve blob, device, updated_at (texty) v tomto poradí")
        doc = dict(doc)
        if json.dumps(doc, ensure_ascii=False, separators=(",", ":")).encode() != body:
            return self.refuse("telo nie je kompaktný JSON")
        with lock:
            stored = copies.get(email)
            if stored is not None and stored["updated_at"].encode() > doc["updated_at"].encode():
                return self.answer(409, "novší profil")
            tokens.setdefault(email, digest)
            copies[email] = doc
            first_copy.setdefault(email, doc)
        self.answer(200, "{}", [("Content-Type", "application/json")])

    def on_DELETE(self, email, body, digest, k):
        with lock:
            if copies.pop(email, None) is None:
                return self.answer(404, "nič uložené")
            tokens.pop(email, None)
            first_copy.pop(email, None)
        self.answer(204)

    do_GET = do_PUT = do_DELETE = do_POST = handle_any


class Control(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, value):
        body = json.dumps(value, ensure_ascii=False).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        email = key(urllib.parse.parse_qs(url.query).get("email", [""])[0])
        with lock:
            if url.path == "/requests":
                return self.reply(200, requests.get(email, []))
            if url.path == "/stored":
                return self.reply(200, copies[email]) if email in copies else self.reply(404, None)
            if url.path == "/violations":
                return self.reply(200, violations)
        self.reply(404, None)

    def do_POST(self):
        doc = json.loads(self.rfile.read(int(self.headers.get("Content-Length") or 0)) or b"{}")
        email = key(doc.pop("email", ""))
        with lock:
            if self.path == "/knobs":
                knobs[email] = doc
            elif self.path == "/stored":
                copies[email] = doc
                first_copy.setdefault(email, doc)
            else:
                return self.reply(404, None)
        self.reply(200, True)


def main():
    sync = ThreadingHTTPServer(("127.0.0.1", 0), Sync)
    ctl = ThreadingHTTPServer(("127.0.0.1", 0), Control)
    sync.daemon_threads = ctl.daemon_threads = True
    print("PORT=%d CONTROL=%d" % (sync.server_address[1], ctl.server_address[1]), flush=True)
    threading.Thread(target=ctl.serve_forever, daemon=True).start()
    sync.serve_forever()


if __name__ == "__main__":
    main()
