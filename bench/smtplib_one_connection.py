#!/usr/bin/python3
"""The comparison figure of the mailing benchmark: Python's smtplib sends one short
message to each address of a list over ONE connection (STARTTLS, AUTH), as a small
script of a careful user would, one command at a time (smtplib does not pipeline).

Prints "SENT <n> SECONDS <s>": the messages the server took and the time from the
connection to the last reply, QUIT not counted.
"""

import argparse
import smtplib
import ssl
import sys
import time
from email.message import EmailMessage


def main(args):
    with open(args.addresses, encoding="utf-8") as f:
        addresses = [line.strip() for line in f if line.strip()]
    context = ssl.create_default_context(cafile=args.cafile)
    sent = 0
    began = time.monotonic()
    client = smtplib.SMTP(args.host, args.port, timeout=60)
    client.ehlo()
    client.starttls(context=context)
    client.ehlo()
    client.login(args.user, args.password)
    for address in addresses:
        message = EmailMessage()
        message["From"] = "Jörg Müller <%s>" % args.sender
        message["To"] = address
        message["Subject"] = "Neuigkeiten für März"
        message.set_content("Liebe Leserin, lieber Leser,\n\nhier sind die Neuigkeiten.\n")
        try:
            client.send_message(message, args.sender, [address])
            sent += 1
        except smtplib.SMTPRecipientsRefused:
            pass
    took = time.monotonic() - began
    client.quit()
    print("SENT %d SECONDS %.3f" % (sent, took), flush=True)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--cafile", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--sender", required=True)
    parser.add_argument("--addresses", required=True)
    sys.exit(main(parser.parse_args()))
