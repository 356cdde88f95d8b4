#!/usr/bin/python3
"""A raw TCP server that answers every connection with bytes no HTTP library would send.

Listens on 127.0.0.1, port 0, and prints the chosen port on one line of stdout.

    --mode garbage        a line that is not HTTP, then close
    --mode hang           accept, read, never answer
    --mode status:N       "HTTP/1.1 N" with no Location and an empty body, then close
    --mode big:N          status 200 with a body of N bytes
    --mode close          accept, read, close without a byte
    --mode error:N:SIZE   status N with a body of SIZE bytes that quotes the request's Authorization
    --mode slowread:RATE  reads the request body at RATE bytes a second, steadily, with a small
                          receive buffer, then answers 200 with {"received": <bytes>}
    --mode drip           status 200 and headers, then one body byte a second, never ending
    --mode redirect:URL   307 to URL (relative: this server) for the first request; every later
                          one gets 200 with {"authorization": <the Authorization it carried>}
Every request's head is written to standard error, so a test sees which server was asked.

    --then TEXT           only the first request gets the mode's answer; every later one is a
                          healthy transcription, {"text": TEXT} (a fault that passes); with
                          --mode healthy, every request is
    --port N              listen on port N instead of one of the system's choosing
    --tls CERT KEY        speak TLS with this certificate (a self-signed one: a bad certificate)
"""

import argparse
import asyncio
import json
import socket
import sys


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", required=True)
    parser.add_argument("--then")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    args = parser.parse_args()

    requests = 0

    async def handle(reader, writer):
        nonlocal requests
        head = b""
        try:
            head = await reader.readuntil(b"\r\n\r\n")
        except (asyncio.IncompleteReadError, asyncio.LimitOverrunError):
            pass
        requests += 1
        sys.stderr.write(head.decode("latin-1"))
        sys.stderr.flush()
        headers = {}
        for line in head.decode("latin-1").split("\r\n")[1:]:
            if ":" in line:
                name, value = line.split(":", 1)
                headers[name.strip().lower()] = value.strip()
        mode = args.mode
        if args.then is not None and (requests > 1 or mode == "healthy"):
            length = int(headers.get("content-length", "0"))
            if length:
                await reader.readexactly(length)
            body = json.dumps({"text": args.then}).encode()
            writer.write(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\n"
                         b"Connection: close\r\n\r\n%s" % (len(body), body))
            mode = "answered"
        if mode.startswith("error:"):
            _, status, size = mode.split(":")
            quote = ("Invalid key: " + headers.get("authorization", "") + " ").encode("latin-1")
            body = (quote * (int(size) // len(quote) + 1))[:int(size)]
            writer.write(b"HTTP/1.1 %d Failed\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n"
                         b"Connection: close\r\n\r\n" % (int(status), len(body)))
            try:
                for i in range(0, len(body), 65536):
                    writer.write(body[i:i + 65536])
                    await writer.drain()
            except ConnectionError:
                return
        elif mode.startswith("slowread:"):
            rate = int(mode.split(":", 1)[1])
            left = int(headers.get("content-length", "0"))
            received = 0
            step = max(1, rate // 20)
            while left > 0:
                chunk = await reader.read(min(step, left))
                if not chunk:
                    break
                received += len(chunk)
                left -= len(chunk)
                await asyncio.sleep(len(chunk) / rate)
            body = json.dumps({"received": received}).encode()
            writer.write(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\n"
                         b"Connection: close\r\n\r\n%s" % (len(body), body))
        elif mode == "drip":
            writer.write(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n")
            try:
                while True:
                    writer.write(b" ")
                    await writer.drain()
                    await asyncio.sleep(1.0)
            except ConnectionError:
                return
        elif mode.startswith("redirect:"):
            length = int(headers.get("content-length", "0"))
            if length:
                await reader.readexactly(length)
            if requests == 1:
                writer.write(b"HTTP/1.1 307 Temporary Redirect\r\nLocation: %s\r\nContent-Length: 0\r\n"
                             b"Connection: close\r\n\r\n" % mode.split(":", 1)[1].encode())
            else:
                body = json.dumps({"authorization": headers.get("authorization")}).encode()
                writer.write(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\n"
                             b"Connection: close\r\n\r\n%s" % (len(body), body))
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

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if args.mode.startswith("slowread:"):
        # A small window, so the sender sees the slow reader and not a kernel buffer.
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16384)
    listener.bind(("127.0.0.1", args.port))
    context = None
    if args.tls:
        import ssl
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls[0], args.tls[1])
    server = await asyncio.start_server(handle, sock=listener, ssl=context)
    print(server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass
