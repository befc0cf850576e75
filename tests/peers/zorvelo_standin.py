#!/usr/bin/python3
"""Stand-in of the companion server (Zorvelo) for the integration tests.

Speaks the requests of the client's companion connection over plain HTTP on loopback;
tests/peers/start puts tls_front in front of it (TLS 1.3 with X25519MLKEM768 only, and the
negative fronts). Everything it is told and everything it records lives in a tenant, so test
programs running at the same time never see each other's state:

    POST /_ctl/tenants                  -> {"id": "t7", "path": "/t/t7"}   a fresh tenant
    PUT  /_ctl/t/<id>/state  {...}      merges the given keys into the tenant's state
    GET  /_ctl/t/<id>/requests          -> every request the tenant's routes received
    GET  /_ctl/t/<id>/state             -> the tenant's state (issued tokens, devices, …)

A client uses the tenant's path as the end of its base address:
https://localhost:PORT/t/<id> + "/api/pelinar/…".

Checks on every request (a failed check is recorded in the request's "violations" and answered
with 400 {"statusMessage": "stand-in: …"}): the method and path of a known route; the user agent
"Pelinar/0.2"; Authorization "Bearer <an issued token>" on every route but the pairing, and no
Authorization on the pairing and after a redirect; Content-Type "application/json" exactly when
a body is sent; the body's shape and key order (pairing: kod, zariadenie; test report: id,
poznamka, stav; upload: keys in ascending byte order at every level, every key present, skupina
a text or null); the query of the token request encoded exactly (every byte outside A-Z a-z 0-9
- . _ ~ as %XX with upper-case digits) and the overview's query exactly "prehlad=1".

State keys (all optional):
    kod            the pairing code that is accepted (default "ABCD1234")
    token          the token issued at pairing (default: a new random one per pairing)
    instancia, pouzivatel   the pairing's and the identity's records
    firmy, zariadenia, ucty, skupiny, prehlad, podpisy   the lists the routes answer
    nahrat         the upload's answer {"nove", "upravene", "preskocene"}
    google_tokens  {email: [answer, answer, …]}: the token route answers them in turn, the last
                   one again and again
    revoked        [token, …]: answered 401 {"statusMessage": "Token bol zrušený"}
    knobs          {route: knob}: a knob replaces the route's answer:
                     {"status": n, "body": "raw text", "content_type": "…"}
                     {"delay": seconds}                 before the answer
                     {"stall_body": seconds}            the head and half the body, then a pause
                     {"redirects": n}                   n redirects (302) along /t/<id>/r/…
                     {"redirect_to": "url"}             one redirect there
Routes by name: parovanie, ja, zariadenia, zariadenie_zrusit, ucty, skupiny, ucty_stav, prehlad,
ucty_nahrat, podpisy, google_token, posta, posta_vlakno, posta_ucty, posta_odoslat, priloha, kalendar, polozka, notifikacie, kontakty,
google_kontakty.

Shared mailboxes: "vlakna" (the thread list), "vlakno" ({id: thread}), "posta_ucty",
"odoslane" (the send's answer) and "subory" ({name: {"text": t} or {"size": n}}: what
GET base/api/pelinar/subory/<name> sends). The send's body must hold the eight keys in ascending
order with their types; the mailbox queries must be encoded as the URL standard sends a query.
Calendar, work item and bell: "kalendar", "polozka", "notifikacie" are their answers; the work
item's typ must be encoded strictly and partner be 1 or more; the bell is always asked since=0.
Contacts: "kontakty" answers the address book (asked with "x=1" and the filter),
"google_kontakty" the relayed Google contacts (asked without a query), "kontakty_novy" and
"kontakty_upravit" the answers to adding and changing an entry (bodies: every key, sorted).
The "priloha" knob may instead give {"size": n, "no_length": true, "slow": seconds}: n bytes of
"x" sent in 1 MiB pieces, chunked without a length, each piece after a pause.

    zorvelo_standin.py --listen 127.0.0.1:0     prints "PORT=<port>" once listening
"""
import argparse
import http.server
import json
import re
import secrets
import sys
import threading
import time
import urllib.parse

LOCK = threading.Lock()
TENANTS = {}
NEXT_TENANT = [1]

UPLOAD_ACCOUNT_KEYS = ["email", "farba", "heslo", "imap_host", "imap_port", "imap_security", "nazov",
                       "skupina", "smtp_host", "smtp_port", "smtp_security", "username"]
UPLOAD_GROUP_KEYS = ["farba", "kluc", "nazov", "poradie"]
UNRESERVED = set(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~")


def new_tenant():
    return {
        "kod": "ABCD1234",
        "token": None,
        "instancia": {"url": "https://zorvelo.example.test", "nazov": "Zorvelo Test", "verzia": "2.130.0"},
        "pouzivatel": {"id": 42, "meno": "Jana Testová", "email": "jana@example.test"},
        "firmy": [],
        "zariadenia": [],
        "ucty": [],
        "skupiny": [],
        "prehlad": [],
        "podpisy": [],
        "nahrat": {"nove": 0, "upravene": 0, "preskocene": 0},
        "google_tokens": {},
        "revoked": [],
        "vlakna": [],
        "vlakno": {},
        "posta_ucty": [],
        "odoslane": {"ok": True, "message_id": 1, "thread_id": 1},
        "subory": {},
        "kalendar": {"od": "", "do": "", "udalosti": []},
        "polozka": {"typ": "task", "id": 1, "nazov": "Úloha"},
        "notifikacie": {"max_id": 0, "notifikacie": []},
        "kontakty": {"kontakty": [], "firmy": []},
        "google_kontakty": {},
        "kontakty_novy": {"id": 41},
        "kontakty_upravit": {"ok": True},
        "knobs": {},
        "issued": [],
        "devices_paired": 0,
        "requests": [],
    }


def strict_encode(text):
    return "".join(chr(b) if b in UNRESERVED else "%%%02X" % b for b in text.encode("utf-8"))


def pairs(text):
    """The body as JSON with every object as a list of (key, value) pairs, or None."""
    try:
        return json.loads(text, object_pairs_hook=lambda p: ("obj", p))
    except ValueError:
        return None


def is_obj(v):
    return isinstance(v, tuple) and len(v) == 2 and v[0] == "obj"


def keys(v):
    return [k for k, _ in v[1]]


def field(v, name):
    for k, x in v[1]:
        if k == name:
            return x
    return None


def is_text(v):
    return isinstance(v, str)


def is_int(v, lo=None, hi=None):
    if isinstance(v, bool) or not isinstance(v, int):
        return False
    return (lo is None or v >= lo) and (hi is None or v <= hi)


def check_upload(body):
    if not is_obj(body) or keys(body) != ["skupiny", "ucty"]:
        return "telo nahrávania musí mať kľúče skupiny, ucty v tomto poradí"
    ucty, skupiny = field(body, "ucty"), field(body, "skupiny")
    if not isinstance(ucty, list) or not isinstance(skupiny, list):
        return "ucty a skupiny musia byť polia"
    for u in ucty:
        if not is_obj(u) or keys(u) != UPLOAD_ACCOUNT_KEYS:
            return "účet s kľúčmi %s" % (keys(u) if is_obj(u) else u)
        for k in ["email", "farba", "heslo", "imap_host", "imap_security", "nazov", "smtp_host", "smtp_security", "username"]:
            if not is_text(field(u, k)):
                return "%s nie je text" % k
        if not (field(u, "skupina") is None or is_text(field(u, "skupina"))):
            return "skupina nie je text ani null"
        for k in ["imap_port", "smtp_port"]:
            if not is_int(field(u, k), 0, 65535):
                return "%s nie je port" % k
        for k in ["imap_security", "smtp_security"]:
            if field(u, k) not in ("tls", "starttls"):
                return "%s je %r" % (k, field(u, k))
    for g in skupiny:
        if not is_obj(g) or keys(g) != UPLOAD_GROUP_KEYS:
            return "skupina s kľúčmi %s" % (keys(g) if is_obj(g) else g)
        if not all(is_text(field(g, k)) for k in ["farba", "kluc", "nazov"]) or not is_int(field(g, "poradie")):
            return "skupina s nesprávnymi typmi"
    return None


def check_body(route, body_text):
    body = pairs(body_text)
    if route == "parovanie":
        if not is_obj(body) or keys(body) != ["kod", "zariadenie"] or not all(is_text(x) for _, x in body[1]):
            return "párovanie čaká {kod, zariadenie} (texty, v tomto poradí)"
    elif route == "ucty_stav":
        if not is_obj(body) or keys(body) != ["id", "poznamka", "stav"]:
            return "hlásenie čaká {id, poznamka, stav} v tomto poradí"
        if not is_int(field(body, "id")) or not is_text(field(body, "poznamka")) or field(body, "stav") not in ("ok", "chyba"):
            return "hlásenie s nesprávnymi hodnotami"
    elif route == "ucty_nahrat":
        return check_upload(body)
    elif route == "kontakty_novy":
        if not is_obj(body) or keys(body) != NEW_CONTACT_KEYS:
            return "nový kontakt čaká kľúče %s v tomto poradí" % ", ".join(NEW_CONTACT_KEYS)
        if not all(is_text(field(body, k)) for k in NEW_CONTACT_KEYS if k not in ("firma_id", "ws")):
            return "texty nového kontaktu"
        if not all(field(body, k) is None or is_int(field(body, k)) for k in ("firma_id", "ws")):
            return "firma_id a ws musia byť čísla alebo null"
    elif route == "kontakty_upravit":
        if not is_obj(body) or keys(body) != EDIT_CONTACT_KEYS:
            return "úprava čaká kľúče %s v tomto poradí" % ", ".join(EDIT_CONTACT_KEYS)
        if not is_int(field(body, "id")) or not isinstance(field(body, "firma"), bool):
            return "id musí byť číslo a firma true alebo false"
        if not (field(body, "firma_nazov") is None or is_text(field(body, "firma_nazov"))):
            return "firma_nazov musí byť text alebo null"
    elif route == "posta_odoslat":
        if not is_obj(body) or keys(body) != SEND_KEYS:
            return "odoslanie čaká kľúče %s v tomto poradí" % ", ".join(SEND_KEYS)
        for k in ["bcc", "cc", "to"]:
            if not isinstance(field(body, k), list) or not all(is_text(x) for x in field(body, k)):
                return "%s nie je pole textov" % k
        if not all(is_text(field(body, k)) for k in ["html", "in_reply_to", "subject"]):
            return "html, in_reply_to a subject musia byť texty"
        if not is_int(field(body, "ucet_id")) or not (field(body, "vlakno_id") is None or is_int(field(body, "vlakno_id"))):
            return "ucet_id musí byť číslo a vlakno_id číslo alebo null"
    return None


def check_query(route, query):
    if any(b not in QUERY_BYTES for b in query.encode("latin-1", "replace")):
        return "dopyt nie je kódovaný ako URL: %r" % query
    if route == "posta" and not POSTA_QUERY.match(query):
        return "dopyt vlákien je %r" % query
    if route in ("posta_vlakno", "posta_ucty") and not X1_QUERY.match(query):
        return "dopyt je %r" % query
    if route == "kalendar" and not KALENDAR_QUERY.match(query):
        return "dopyt kalendára je %r" % query
    if route == "polozka":
        m = POLOZKA_QUERY.match(query)
        if not m or strict_encode(urllib.parse.unquote(m.group(1))) != m.group(1):
            return "dopyt položky je %r" % query
    if route == "kontakty" and not X1_QUERY.match(query):
        return "dopyt kontaktov je %r" % query
    if route == "google_kontakty" and query:
        return "dopyt Google kontaktov je %r" % query
    if route == "notifikacie" and query != "since=0":
        return "dopyt upozornení je %r" % query
    return None


ROUTES = [
    ("POST", re.compile(r"^/api/pelinar/parovanie$"), "parovanie"),
    ("GET", re.compile(r"^/api/pelinar/ja$"), "ja"),
    ("GET", re.compile(r"^/api/pelinar/moje-zariadenia$"), "zariadenia"),
    ("DELETE", re.compile(r"^/api/pelinar/moje-zariadenia/(-?\d+)$"), "zariadenie_zrusit"),
    ("GET", re.compile(r"^/api/pelinar/ucty$"), "ucty_or_prehlad"),
    ("GET", re.compile(r"^/api/pelinar/skupiny$"), "skupiny"),
    ("POST", re.compile(r"^/api/pelinar/ucty-stav$"), "ucty_stav"),
    ("POST", re.compile(r"^/api/pelinar/ucty-nahrat$"), "ucty_nahrat"),
    ("GET", re.compile(r"^/api/pelinar/podpisy$"), "podpisy"),
    ("GET", re.compile(r"^/api/pelinar/google-token$"), "google_token"),
    ("GET", re.compile(r"^/api/pelinar/posta$"), "posta"),
    ("GET", re.compile(r"^/api/pelinar/posta/(-?\d+)$"), "posta_vlakno"),
    ("GET", re.compile(r"^/api/pelinar/posta-ucty$"), "posta_ucty"),
    ("POST", re.compile(r"^/api/pelinar/posta-odoslat$"), "posta_odoslat"),
    ("GET", re.compile(r"^/api/pelinar/subory/(.+)$"), "priloha"),
    ("GET", re.compile(r"^/api/pelinar/kalendar$"), "kalendar"),
    ("GET", re.compile(r"^/api/pelinar/polozka$"), "polozka"),
    ("GET", re.compile(r"^/api/pelinar/notifikacie$"), "notifikacie"),
    ("GET", re.compile(r"^/api/pelinar/kontakty$"), "kontakty"),
    ("GET", re.compile(r"^/api/pelinar/google-kontakty$"), "google_kontakty"),
    ("POST", re.compile(r"^/api/pelinar/kontakty-novy$"), "kontakty_novy"),
    ("POST", re.compile(r"^/api/pelinar/kontakty-upravit$"), "kontakty_upravit"),
]
WITH_BODY = {"parovanie", "ucty_stav", "ucty_nahrat", "posta_odoslat", "kontakty_novy", "kontakty_upravit"}
NEW_CONTACT_KEYS = ["email", "firma_id", "firma_nazov", "meno", "pozicia", "poznamka", "priezvisko", "telefon", "ws"]
EDIT_CONTACT_KEYS = ["email", "firma", "firma_nazov", "id", "meno", "nazov", "pozicia", "priezvisko", "telefon"]
SEND_KEYS = ["bcc", "cc", "html", "in_reply_to", "subject", "to", "ucet_id", "vlakno_id"]
# What the URL standard leaves unencoded in a query sent over a special scheme.
QUERY_BYTES = set(range(0x21, 0x7F)) - set(b'"<>\'')
POSTA_QUERY = re.compile(r"^ucet=-?\d+&label=[^&]*&limit=\d+&q=[^&]*(&ws=-?\d+(,-?\d+)*)?$")
KALENDAR_QUERY = re.compile(r"^od=[^&]*&do=[^&]*(&ws=-?\d+(,-?\d+)*)?$")
POLOZKA_QUERY = re.compile(r"^typ=([A-Za-z0-9%._~-]*)&id=-?\d+(&partner=[1-9]\d*)?$")
X1_QUERY = re.compile(r"^x=1(&ws=-?\d+(,-?\d+)*)?$")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "zorvelo-standin"

    def log_message(self, fmt, *args):
        sys.stderr.write("zorvelo_standin: %s %s\n" % (self.address_string(), fmt % args))

    def answer(self, status, body, content_type="application/json", headers=()):
        data = body.encode("utf-8") if isinstance(body, str) else body
        self.send_response(status)
        if content_type:
            self.send_header("Content-Type", content_type)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        if self.stall_body:
            # The rest goes after the pause, outside the lock (finish_stalled).
            self.wfile.write(data[:len(data) // 2])
            self.wfile.flush()
            self.stalled_rest = data[len(data) // 2:]
            return
        self.wfile.write(data)

    def finish_stalled(self):
        if self.stalled_rest is None:
            return
        time.sleep(self.stall_body)
        try:
            self.wfile.write(self.stalled_rest)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def answer_json(self, status, value):
        self.answer(status, json.dumps(value, ensure_ascii=False))

    def read_body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n > 0 else b""

    def do_GET(self):
        self.handle_request()

    def do_POST(self):
        self.handle_request()

    def do_PUT(self):
        self.handle_request()

    def do_DELETE(self):
        self.handle_request()

    def handle_request(self):
        self.stall_body, self.stalled_rest = 0, None
        self.dispatch()
        self.finish_stalled()

    # ------------------------------------------------------------------ control
    def control(self, path, raw):
        if self.command == "POST" and path == "/_ctl/tenants":
            with LOCK:
                tid = "t%d" % NEXT_TENANT[0]
                NEXT_TENANT[0] += 1
                TENANTS[tid] = new_tenant()
            return self.answer_json(200, {"id": tid, "path": "/t/" + tid})
        m = re.match(r"^/_ctl/t/([^/]+)/(state|requests)$", path)
        if not m or m.group(1) not in TENANTS:
            return self.answer_json(404, {"statusMessage": "neznámy tenant"})
        tenant = TENANTS[m.group(1)]
        with LOCK:
            if m.group(2) == "requests":
                return self.answer_json(200, tenant["requests"])
            if self.command == "PUT":
                tenant.update(json.loads(raw.decode("utf-8")))
            return self.answer_json(200, {k: v for k, v in tenant.items() if k != "requests"})

    # ------------------------------------------------------------------ tenant routes
    def dispatch(self):
        raw = self.read_body()
        target = urllib.parse.urlsplit(self.path)
        if target.path.startswith("/_ctl/"):
            return self.control(target.path, raw)
        m = re.match(r"^/t/([^/]+)(/r/(\d+))?(/api/pelinar/.*)$", target.path)
        if not m or m.group(1) not in TENANTS:
            return self.answer_json(404, {"statusMessage": "Nenájdené"})
        tenant, hop, path = TENANTS[m.group(1)], m.group(3), m.group(4)
        base = "/t/" + m.group(1)
        body_text = raw.decode("utf-8", "replace")
        record = {
            "method": self.command,
            "path": path,
            "query": target.query,
            "redirect_hop": int(hop) if hop is not None else None,
            "authorization": self.headers.get("Authorization"),
            "content_type": self.headers.get("Content-Type"),
            "user_agent": self.headers.get("User-Agent"),
            "body": body_text,
            "violations": [],
        }
        with LOCK:
            tenant["requests"].append(record)
        v = record["violations"]

        route, match = None, None
        for method, pattern, name in ROUTES:
            mm = pattern.match(path)
            if mm and method == self.command:
                route, match = name, mm
                break
        if route is None:
            v.append("neznáma požiadavka %s %s" % (self.command, path))
            return self.answer_json(404, {"statusMessage": "Nenájdené"})
        if route == "ucty_or_prehlad":
            route = "prehlad" if target.query else "ucty"

        # Knobs come first: they stand for what a server may do to any request.
        knob = tenant["knobs"].get(route)
        if knob and hop is None:
            if "delay" in knob:
                time.sleep(knob["delay"])
            self.stall_body = knob.get("stall_body", 0)
            if "redirects" in knob and knob["redirects"] > 0:
                loc = "%s/r/1%s" % (base, path) + ("?" + target.query if target.query else "")
                return self.answer(302, "", None, [("Location", loc)])
            if "redirect_to" in knob:
                return self.answer(302, "", None, [("Location", knob["redirect_to"])])
        if knob and hop is not None and int(hop) < knob.get("redirects", 0):
            loc = "%s/r/%d%s" % (base, int(hop) + 1, path) + ("?" + target.query if target.query else "")
            return self.answer(302, "", None, [("Location", loc)])

        # What every request must carry.
        if record["user_agent"] != "Pelinar/0.2":
            v.append("User-Agent je %r" % record["user_agent"])
        auth = record["authorization"]
        if route == "parovanie" or hop is not None:
            if auth is not None:
                v.append("Authorization tu nemá byť")
        elif auth is None or not auth.startswith("Bearer "):
            v.append("chýba Authorization: Bearer")
        if route in WITH_BODY:
            if record["content_type"] != "application/json":
                v.append("Content-Type je %r" % record["content_type"])
            problem = check_body(route, body_text)
            if problem:
                v.append(problem)
        else:
            if raw or record["content_type"] is not None:
                v.append("telo alebo Content-Type pri %s" % self.command)
        if route in ("posta", "posta_vlakno", "posta_ucty", "kalendar", "polozka", "notifikacie", "kontakty",
                     "google_kontakty"):
            problem = check_query(route, target.query)
            if problem:
                v.append(problem)
        if route == "prehlad" and target.query != "prehlad=1":
            v.append("dopyt prehľadu je %r" % target.query)
        if route == "google_token":
            q = target.query
            if not q.startswith("email="):
                v.append("dopyt tokenu je %r" % q)
            else:
                email = urllib.parse.unquote(q[len("email="):], errors="strict")
                if strict_encode(email) != q[len("email="):]:
                    v.append("adresa nie je kódovaná presne: %r" % q)
        if v:
            return self.answer_json(400, {"statusMessage": "stand-in: " + "; ".join(v)})

        if knob and "status" in knob and route != "priloha":
            return self.answer(knob["status"], knob.get("body", ""), knob.get("content_type", "application/json"))

        # Authentication of the device.
        token = auth[len("Bearer "):] if auth and hop is None else None
        if route != "parovanie" and hop is None:
            if token in tenant["revoked"]:
                return self.answer_json(401, {"statusMessage": "Token bol zrušený"})
            if token not in tenant["issued"]:
                return self.answer_json(401, {"statusMessage": "Neplatný token"})
        return self.serve(tenant, route, match, body_text, token, knob)

    def serve(self, tenant, route, match, body_text, token, knob):
        with LOCK:
            if route == "parovanie":
                body = json.loads(body_text)
                if body["kod"] != tenant["kod"]:
                    return self.answer_json(400, {"statusMessage": "Neplatný alebo expirovaný kód"})
                issued = tenant["token"] or secrets.token_urlsafe(24)
                tenant["issued"].append(issued)
                did = 100 + tenant["devices_paired"]
                tenant["devices_paired"] += 1
                tenant["zariadenia"].append({"id": did, "nazov": body["zariadenie"],
                                             "sparovane_at": "2026-12-17 08:05:09", "posledne_at": None,
                                             "_token": issued})
                return self.answer_json(200, {"token": issued, "instancia": tenant["instancia"],
                                              "pouzivatel": tenant["pouzivatel"]})
            if route == "ja":
                return self.answer_json(200, {"pouzivatel": tenant["pouzivatel"], "instancia": tenant["instancia"],
                                              "firmy": tenant["firmy"]})
            if route == "zariadenia":
                out = []
                for d in tenant["zariadenia"]:
                    row = {k: x for k, x in d.items() if not k.startswith("_")}
                    row["toto"] = d.get("_token") == token
                    out.append(row)
                return self.answer_json(200, out)
            if route == "zariadenie_zrusit":
                did = int(match.group(1))
                found = [d for d in tenant["zariadenia"] if d["id"] == did]
                if not found:
                    return self.answer_json(404, {"statusMessage": "Zariadenie neexistuje"})
                tenant["zariadenia"] = [d for d in tenant["zariadenia"] if d["id"] != did]
                if found[0].get("_token"):
                    tenant["revoked"].append(found[0]["_token"])
                return self.answer_json(200, {"ok": True, "toto": found[0].get("_token") == token})
            if route == "ucty":
                return self.answer_json(200, tenant["ucty"])
            if route == "prehlad":
                return self.answer_json(200, tenant["prehlad"])
            if route == "skupiny":
                return self.answer_json(200, tenant["skupiny"])
            if route == "ucty_stav":
                return self.answer_json(200, {"ok": True})
            if route == "ucty_nahrat":
                return self.answer_json(200, tenant["nahrat"])
            if route == "podpisy":
                return self.answer_json(200, tenant["podpisy"])
            if route == "google_token":
                email = urllib.parse.unquote(urllib.parse.urlsplit(self.path).query[len("email="):])
                answers = tenant["google_tokens"].get(email)
                if not answers:
                    return self.answer_json(404, {"statusMessage": "Google účet nie je prepojený"})
                first = answers[0]
                if len(answers) > 1:
                    tenant["google_tokens"][email] = answers[1:]
                return self.answer_json(200, first)
            if route == "posta":
                return self.answer_json(200, tenant["vlakna"])
            if route == "posta_vlakno":
                found = tenant["vlakno"].get(match.group(1))
                if found is None:
                    return self.answer_json(404, {"statusMessage": "Vlákno neexistuje"})
                return self.answer_json(200, found)
            if route == "posta_ucty":
                return self.answer_json(200, tenant["posta_ucty"])
            if route == "posta_odoslat":
                return self.answer_json(200, tenant["odoslane"])
            if route in ("kalendar", "polozka", "notifikacie", "kontakty", "google_kontakty", "kontakty_novy",
                         "kontakty_upravit"):
                return self.answer_json(200, tenant[route])
        if route == "priloha":
            return self.serve_file(tenant, match.group(1), knob)
        return self.answer_json(500, {"statusMessage": "stand-in: nespracovaná cesta"})

    def serve_file(self, tenant, name, knob):
        """An attachment's bytes: the file's text, or `size` bytes of "x" sent in 1 MiB pieces,
        with Content-Length or chunked ("no_length"), each piece after `slow` seconds."""
        if knob and "status" in knob:
            return self.answer(knob["status"], knob.get("body", ""), knob.get("content_type", "text/plain"))
        source = (knob or {}).get("size") is not None and knob or tenant["subory"].get(urllib.parse.unquote(name))
        if source is None:
            return self.answer_json(404, {"statusMessage": "Súbor neexistuje"})
        if "text" in source:
            return self.answer(200, source["text"], "application/octet-stream")
        size, piece = source["size"], b"x" * (1 << 20)
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if source.get("no_length"):
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(size))
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        try:
            left = size
            while left > 0:
                chunk = piece[:min(left, len(piece))]
                left -= len(chunk)
                if source.get("slow"):
                    time.sleep(source["slow"])
                if source.get("no_length"):
                    self.wfile.write(b"%x\r\n" % len(chunk) + chunk + b"\r\n")
                else:
                    self.wfile.write(chunk)
            if source.get("no_length"):
                self.wfile.write(b"0\r\n\r\n")
        except (BrokenPipeError, ConnectionResetError):
            pass


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--listen", default="127.0.0.1:0")
    a = ap.parse_args()
    host, port = a.listen.rsplit(":", 1)
    server = http.server.ThreadingHTTPServer((host, int(port)), Handler)
    server.daemon_threads = True
    print("PORT=%d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
