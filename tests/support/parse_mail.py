#!/usr/bin/python3
"""Reads one raw message with Python's email package and prints what a mail
client would show, as JSON."""

import email
import email.policy
import hashlib
import json
import sys


def main(path):
    with open(path, "rb") as f:
        message = email.message_from_binary_file(f, policy=email.policy.default)
    sender = message["From"].addresses[0] if message["From"] else None
    to = [{"name": a.display_name, "address": a.addr_spec} for a in message["To"].addresses] if message["To"] else []
    text = message.get_body(preferencelist=("plain",))
    body = None
    if text is not None:
        body = text.get_payload(decode=True).decode(text.get_content_charset() or "ascii")
    attachments = []
    for part in message.iter_attachments():
        data = part.get_payload(decode=True) or b""
        attachments.append({"filename": part.get_filename(), "content_type": part.get_content_type(),
                            "size": len(data), "sha256": hashlib.sha256(data).hexdigest()})
    defects = [type(d).__name__ for d in message.defects]
    for part in message.walk():
        defects += [type(d).__name__ for d in part.defects]
    print(json.dumps({
        "from_name": sender.display_name if sender else None,
        "from_address": sender.addr_spec if sender else None,
        "to": to,
        "subject": str(message["Subject"]) if message["Subject"] is not None else None,
        "date": str(message["Date"]) if message["Date"] is not None else None,
        "message_id": str(message["Message-ID"]) if message["Message-ID"] is not None else None,
        "mime_version": str(message["MIME-Version"]) if message["MIME-Version"] is not None else None,
        "content_type": message.get_content_type(),
        "text_content_type": text["Content-Type"] if text is not None else None,
        "text_transfer_encoding": text["Content-Transfer-Encoding"] if text is not None else None,
        "body": body,
        "attachments": attachments,
        "list_unsubscribe": str(message["List-Unsubscribe"]) if message["List-Unsubscribe"] is not None else None,
        "list_id": str(message["List-Id"]) if message["List-Id"] is not None else None,
        "header_names": list(message.keys()),
        "defects": defects,
    }))


if __name__ == "__main__":
    main(sys.argv[1])
