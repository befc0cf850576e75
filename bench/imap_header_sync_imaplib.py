#!/usr/bin/env python3
"""The reference of bench/imap_header_sync_bench: what a script user would write to read the
same header window with the standard library. imaplib over TLS, the same FETCH, email.parser on
each header block, and one row per message with the same fields (subject, sender name and
address, date in UTC, seen, flagged, size, attachment hint, Message-ID, thread key).

    imap_header_sync_imaplib.py HOST PORT USER PASSWORD MAILBOX COUNT CAFILE

Prints "seconds rows rss_before_kb" (seconds from connecting to the last row built).
"""
import email.parser
import email.policy
import email.utils
import imaplib
import re
import ssl
import sys
import time
from datetime import timezone

ITEMS = ("(UID FLAGS RFC822.SIZE BODY.PEEK[HEADER.FIELDS (FROM SUBJECT DATE CONTENT-TYPE MESSAGE-ID "
         "IN-REPLY-TO REFERENCES)])")
META = re.compile(rb"UID (\d+)|FLAGS \(([^)]*)\)|RFC822\.SIZE (\d+)")


def rss_kb():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * 4


def strip(value):
    return value.strip().strip("<>") if value else ""


def main():
    host, port, user, password, mailbox, count, cafile = sys.argv[1:8]
    before = rss_kb()
    start = time.monotonic()
    context = ssl.create_default_context(cafile=cafile)
    imap = imaplib.IMAP4_SSL(host, int(port), ssl_context=context)
    imap.login(user, password)
    imap.select('"%s"' % mailbox)
    typ, data = imap.fetch("1:%s" % count, ITEMS)
    if typ != "OK":
        raise SystemExit("fetch failed")
    parser = email.parser.BytesHeaderParser(policy=email.policy.default)
    rows = []
    for item in data:
        if not isinstance(item, tuple):
            continue
        meta, block = item
        uid = flags = size = None
        for m in META.finditer(meta):
            uid = m.group(1) or uid
            flags = m.group(2) if m.group(2) is not None else flags
            size = m.group(3) or size
        if uid is None:
            continue
        h = parser.parsebytes(block)
        name, address = email.utils.parseaddr(str(h.get("from", "")))
        try:
            date = h["date"].datetime.astimezone(timezone.utc).strftime("%Y-%m-%dT%H:%M:%S+00:00") if h["date"] else ""
        except (TypeError, ValueError, AttributeError):
            date = ""
        message_id = strip(str(h.get("message-id", "")))
        refs = str(h.get("references", "")).split()
        parent = str(h.get("in-reply-to", "")).split()
        thread = strip(refs[0]) if refs else ""
        if not thread and parent:
            thread = strip(parent[0])
        flag_list = (flags or b"").split()
        rows.append({
            "uid": int(uid), "subject": str(h.get("subject", "")), "from_name": name, "from_email": address,
            "date": date, "seen": b"\\Seen" in flag_list, "flagged": b"\\Flagged" in flag_list,
            "size": int(size or 0),
            "has_attachments": str(h.get("content-type", "")).lower().startswith("multipart/mixed"),
            "message_id": message_id, "thread_id": thread or message_id,
        })
    rows.sort(key=lambda r: (r["date"], r["uid"]), reverse=True)
    imap.logout()
    print("%f %d %d" % (time.monotonic() - start, len(rows), before))


if __name__ == "__main__":
    main()
