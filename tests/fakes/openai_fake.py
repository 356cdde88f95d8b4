#!/usr/bin/python3
"""A local stand-in for the OpenAI transcription and chat-completion endpoints.

Listens on 127.0.0.1 (port 0 unless --port) and prints the chosen port on one line of stdout.

    POST /v1/audio/transcriptions   multipart form; answers {"text": TRANSCRIPT}
    POST /v1/chat/completions       JSON; answers {"choices": [{"message": {"content": EDIT}}]}

Options (tests/e2e relies on them; keep them stable):
    --transcript TEXT     the transcription answer (default "hello world")
    --recognize GRAMMAR   recognise the uploaded audio instead (ffmpeg to 16 kHz mono, then
                          pocketsphinx with the JSGF grammar GRAMMAR)
    --edit-reply TEXT     the chat completion's content (default "edited text")
    --key KEY             accept only "Authorization: Bearer KEY"; others get 401
    --fail-status N       answer every request with status N ...
    --fail-body TEXT      ... and this body (default a JSON error object)
    --delay SECONDS       wait this long before answering
    --record DIR          write each request to DIR/N.json (method, path, headers, body as
                          latin-1 text, peer [address, port]), N counting from 1
    --models LIST         the transcription models it serves, separated by commas; a request for
                          another gets 404 model_not_found (default: any model)
"""

import argparse
import asyncio
import json
import os
import sys

from aiohttp import web

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--transcript", default="hello world")
    parser.add_argument("--recognize", metavar="GRAMMAR")
    parser.add_argument("--edit-reply", default="edited text")
    parser.add_argument("--key")
    parser.add_argument("--fail-status", type=int)
    parser.add_argument("--fail-body")
    parser.add_argument("--delay", type=float, default=0.0)
    parser.add_argument("--record", metavar="DIR")
    parser.add_argument("--models")
    return parser.parse_args()


class Fake:
    def __init__(self, args):
        self.args = args
        self.count = 0
        self.recognizer = None
        if args.recognize:
            from speech_recognizer import Recognizer
            self.recognizer = Recognizer(args.recognize)

    async def record(self, request, body):
        self.count += 1
        if not self.args.record:
            return
        os.makedirs(self.args.record, exist_ok=True)
        entry = {
            "method": request.method,
            "path": request.path_qs,
            "headers": [[k, v] for k, v in request.headers.items()],
            "body": body.decode("latin-1"),
            "peer": list(request.transport.get_extra_info("peername") or ()),
        }
        path = os.path.join(self.args.record, "%d.json" % self.count)
        with open(path + ".tmp", "w") as f:
            json.dump(entry, f)
        os.replace(path + ".tmp", path)

    async def gate(self, request, body):
        """Common handling; returns a response when the request is refused or set to fail."""
        await self.record(request, body)
        if self.args.delay:
            await asyncio.sleep(self.args.delay)
        if self.args.key is not None and request.headers.get("Authorization") != "Bearer " + self.args.key:
            return web.json_response({"error": {"message": "Incorrect API key provided.", "code": "invalid_api_key"}},
                                     status=401)
        if self.args.fail_status is not None:
            body = self.args.fail_body
            if body is None:
                body = json.dumps({"error": {"message": "fake failure", "code": self.args.fail_status}})
            return web.Response(status=self.args.fail_status, body=body.encode("utf-8"),
                                content_type="application/json")
        return None

    async def transcriptions(self, request):
        body = await request.read()
        refused = await self.gate(request, body)
        if refused is not None:
            return refused
        if self.args.models is not None:
            model = form_field(request.headers.get("Content-Type", ""), body, "model")
            if model not in self.args.models.split(","):
                return web.json_response({"error": {
                    "message": "The model `%s` does not exist or you do not have access to it." % model,
                    "type": "invalid_request_error", "code": "model_not_found"}}, status=404)
        text = self.args.transcript
        if self.recognizer is not None:
            from speech_recognizer import decode_to_pcm
            audio = extract_file_part(request.headers.get("Content-Type", ""), body)
            pcm = await decode_to_pcm(audio) if audio else b""
            text = self.recognizer.recognize_pcm(pcm) if pcm else ""
            # 16 kHz, 16-bit mono: for a test that wants to tell a cut recording from a bad one.
            print("recognized %r from %.2f s of audio" % (text, len(pcm) / 32000.0), file=sys.stderr, flush=True)
        return web.json_response({"text": text})

    async def completions(self, request):
        body = await request.read()
        refused = await self.gate(request, body)
        if refused is not None:
            return refused
        return web.json_response({
            "id": "chatcmpl-fake",
            "object": "chat.completion",
            "choices": [{"index": 0, "message": {"role": "assistant", "content": self.args.edit_reply},
                         "finish_reason": "stop"}],
        })


def extract_part(content_type, body, name):
    marker = "boundary="
    if marker not in content_type:
        return b""
    boundary = content_type.split(marker, 1)[1].strip().strip('"').encode()
    for part in body.split(b"--" + boundary):
        head, sep, data = part.partition(b"\r\n\r\n")
        if sep and b'name="%s"' % name.encode() in head:
            return data[:-2] if data.endswith(b"\r\n") else data
    return b""


def extract_file_part(content_type, body):
    return extract_part(content_type, body, "file")


def form_field(content_type, body, name):
    return extract_part(content_type, body, name).decode("utf-8", "replace")


async def main():
    args = parse_args()
    fake = Fake(args)
    app = web.Application(client_max_size=256 * 1024 * 1024)
    app.router.add_post("/v1/audio/transcriptions", fake.transcriptions)
    app.router.add_post("/v1/chat/completions", fake.completions)
    runner = web.AppRunner(app, access_log=None)
    await runner.setup()
    site = web.TCPSite(runner, "127.0.0.1", args.port)
    await site.start()
    port = site._server.sockets[0].getsockname()[1]
    print(port, flush=True)
    await asyncio.Event().wait()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass
