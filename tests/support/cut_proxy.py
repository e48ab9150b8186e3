#!/usr/bin/python3
"""A TCP proxy on 127.0.0.1 in front of a server on this machine that ends a
connection once the server has sent --cut-after bytes through it: the client gets
exactly that much and then the end of the connection, as when a line breaks in the
middle of a transfer. What the client sends goes through untouched. With
--cut-connections N only the first N connections are cut, the later ones go through.

Prints "PORT <n>" on stdout once it accepts connections.
"""

import argparse
import asyncio
import sys


async def forward(reader, writer, budget=None):
    try:
        while budget is None or budget > 0:
            data = await reader.read(65536)
            if not data:
                break
            if budget is not None:
                data = data[:budget]
                budget -= len(data)
            writer.write(data)
            await writer.drain()
    except ConnectionError:
        pass
    writer.close()


async def main(args):
    accepted = 0

    async def handle(client_reader, client_writer):
        nonlocal accepted
        accepted += 1
        cut = args.cut_connections < 0 or accepted <= args.cut_connections
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", args.target)
        except OSError:
            client_writer.close()
            return
        to_client = asyncio.create_task(forward(server_reader, client_writer, args.cut_after if cut else None))
        to_server = asyncio.create_task(forward(client_reader, server_writer))
        await to_client
        # The cut ends both ways at once.
        server_writer.close()
        to_server.cancel()

    server = await asyncio.start_server(handle, "127.0.0.1", 0)
    print("PORT %d" % server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--target", type=int, required=True)
    parser.add_argument("--cut-after", type=int, required=True)
    parser.add_argument("--cut-connections", type=int, default=-1)
    try:
        asyncio.run(main(parser.parse_args()))
    except KeyboardInterrupt:
        sys.exit(0)
