#!/usr/bin/python3
"""A local stand-in for Deepgram's live transcription WebSocket (/v1/listen).

Listens on 127.0.0.1 (port 0 unless --port) and prints the chosen port on one line of stdout.
Audio arrives as binary messages; when the text message {"type": "CloseStream"} arrives, the
fake answers with one final "Results" message (preceded by a partial one with --partials) and
waits for the client to close.

Options (tests/e2e relies on them; keep them stable):
    --transcript TEXT     the final transcript (default "hello world"; "" sends no result)
    --recognize GRAMMAR   recognise the streamed PCM instead (16 kHz mono s16le, pocketsphinx
                          with the JSGF grammar GRAMMAR)
    --partials            send a partial result (the first word) before the final one
    --key KEY             accept only "Authorization: Token KEY"; others get 401
    --reject-status N     refuse every handshake with HTTP status N
    --script FILE         JSON array sent right after the handshake: a string is a text message,
                          {"binary": TEXT} a binary message of TEXT's latin-1 bytes,
                          {"binary_hex": HEX} a binary message, {"sleep": SECONDS} a pause
    --close-after N       close the connection (code 1011) after N audio messages
    --read-delay SECONDS  pause before reading each message (a slow reader); the socket's
                          receive buffer is kept small then, so the client feels it
    --record FILE         append one JSON line per event: connect (path, authorization),
                          binary (size), text (text), closed (code)
    --answer-delay SECONDS  wait this long after CloseStream before answering
    --finish              after the final result, send a Metadata message and close the
                          connection (code 1000), as the service does after CloseStream
"""

import argparse
import asyncio
import json
import os
import socket
import sys

import websockets
# The API this fake is written against; websockets 14 and later (Debian 13) serve through another by default.
from websockets.legacy.server import serve

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--transcript", default="hello world")
    parser.add_argument("--recognize", metavar="GRAMMAR")
    parser.add_argument("--partials", action="store_true")
    parser.add_argument("--key")
    parser.add_argument("--reject-status", type=int)
    parser.add_argument("--script")
    parser.add_argument("--close-after", type=int)
    parser.add_argument("--read-delay", type=float, default=0.0)
    parser.add_argument("--record")
    parser.add_argument("--answer-delay", type=float, default=0.0)
    parser.add_argument("--finish", action="store_true")
    return parser.parse_args()


def result(transcript, is_final):
    return json.dumps({
        "type": "Results",
        "channel_index": [0, 1],
        "duration": 1.0,
        "start": 0.0,
        "is_final": is_final,
        "speech_final": is_final,
        "channel": {"alternatives": [{"transcript": transcript, "confidence": 0.99, "words": []}]},
    })


class Fake:
    def __init__(self, args):
        self.args = args
        self.recognizer = None
        if args.recognize:
            from speech_recognizer import Recognizer
            self.recognizer = Recognizer(args.recognize)
        self.script = []
        if args.script:
            with open(args.script) as f:
                self.script = json.load(f)

    def record(self, **event):
        if self.args.record:
            with open(self.args.record, "a") as f:
                f.write(json.dumps(event) + "\n")

    async def process_request(self, path, headers):
        if self.args.reject_status is not None:
            return self.args.reject_status, [], b"refused\n"
        if self.args.key is not None and headers.get("Authorization") != "Token " + self.args.key:
            return 401, [("Content-Type", "application/json")], b'{"err_code": "INVALID_AUTH"}\n'
        return None

    async def play_script(self, ws):
        for item in self.script:
            if isinstance(item, str):
                await ws.send(item)
            elif "sleep" in item:
                await asyncio.sleep(item["sleep"])
            elif "binary" in item:
                await ws.send(item["binary"].encode("latin-1"))
            elif "binary_hex" in item:
                await ws.send(bytes.fromhex(item["binary_hex"]))

    async def final_answer(self, ws, utterance):
        if self.args.answer_delay:
            await asyncio.sleep(self.args.answer_delay)
        text = self.args.transcript
        if utterance is not None:
            text = utterance.finish()
        if text:
            if self.args.partials:
                await ws.send(result(text.split()[0], False))
            await ws.send(result(text, True))
        if self.args.finish:
            await ws.send(json.dumps({"type": "Metadata", "request_id": "fake", "duration": 1.0, "channels": 1}))
            await ws.close(code=1000)

    async def handler(self, ws, path=None):
        self.record(event="connect", path=ws.path, authorization=ws.request_headers.get("Authorization"))
        await self.play_script(ws)
        # Recognised as it streams in, so the result is there well within the client's grace period.
        utterance = self.recognizer.start() if self.recognizer is not None else None
        audio_messages = 0
        try:
            while True:
                if self.args.read_delay:
                    await asyncio.sleep(self.args.read_delay)
                message = await ws.recv()
                if isinstance(message, bytes):
                    audio_messages += 1
                    if utterance is not None:
                        utterance.feed(message)
                    self.record(event="binary", size=len(message))
                    if self.args.close_after is not None and audio_messages >= self.args.close_after:
                        await ws.close(code=1011, reason="fake closes mid-stream")
                        break
                    continue
                self.record(event="text", text=message)
                if message == '{"type": "CloseStream"}':
                    await self.final_answer(ws, utterance)
                    utterance = None
        except websockets.ConnectionClosed:
            pass
        self.record(event="closed", code=ws.close_code)


async def main():
    args = parse_args()
    fake = Fake(args)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    slow = {}
    if args.read_delay:
        # Accepted sockets inherit the small buffer, so a slow reader pushes back on the sender.
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        slow = {"max_queue": 1, "read_limit": 4096}
    listener.bind(("127.0.0.1", args.port))
    listener.listen(16)
    async with serve(fake.handler, sock=listener, process_request=fake.process_request,
                                max_size=None, ping_interval=None, **slow) as server:
        port = next(iter(server.sockets)).getsockname()[1]
        print(port, flush=True)
        await asyncio.Event().wait()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass
