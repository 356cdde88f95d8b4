#!/usr/bin/python3
"""A raw TCP server that answers every connection with bytes no HTTP library would send.

Listens on 127.0.0.1, port 0, and prints the chosen port on one line of stdout.

    --mode garbage        a line that is not HTTP, then close
    --mode hang           accept, read, never answer
    --mode status:N       "HTTP/1.1 N" with no Location and an empty body, then close
    --mode big:N          status 200 with a body of N bytes
    --mode close          accept, read, close without a byte
"""

import argparse
import asyncio


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", required=True)
    args = parser.parse_args()

    async def handle(reader, writer):
        try:
            await reader.readuntil(b"\r\n\r\n")
        except (asyncio.IncompleteReadError, asyncio.LimitOverrunError):
            pass
        mode = args.mode
        if mode == "hang":
            await asyncio.Event().wait()
        if mode == "garbage":
            writer.write(b"this is not an http answer\r\n\x00\xff\r\n\r\n")
            await writer.drain()
            await asyncio.sleep(1.0)
        elif mode.startswith("status:"):
            status = int(mode.split(":", 1)[1])
            writer.write(b"HTTP/1.1 %d Odd\r\nContent-Length: 0\r\nConnection: close\r\n\r\n" % status)
        elif mode.startswith("big:"):
            size = int(mode.split(":", 1)[1])
            writer.write(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\n"
                         b"Connection: close\r\n\r\n" % size)
            block = b"x" * 65536
            left = size
            while left > 0:
                writer.write(block[:min(left, len(block))])
                left -= min(left, len(block))
                await writer.drain()
        try:
            await writer.drain()
            writer.close()
            await writer.wait_closed()
        except ConnectionError:
            pass

    server = await asyncio.start_server(handle, "127.0.0.1", 0)
    print(server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass
