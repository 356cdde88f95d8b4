#!/usr/bin/python3
"""Local stand-in for the Vocalith backend.

Serves the five auth endpoints on 127.0.0.1 with a port of the system's choosing and prints
"PORT <n>" on standard output once it listens. It records every request and lets a test script the next
answer of an endpoint:

  POST /_control/script    {"path": "/api/auth/refresh", "status": 200, "body": "<text>"}
                           ("bodyBase64" in place of "body" for bytes that are not UTF-8)
  GET  /_control/requests  every recorded request: method, path, headers, body (base64)
  POST /_control/session   {"accessToken": "...", "refreshToken": "..."} makes these valid
  POST /_control/reset     forgets scripts and recorded requests
"""

import asyncio
import base64
import json
import secrets
import sys
import time

from aiohttp import web

USER = {"id": "user-1", "email": "user@example.com"}


class Backend:
    def __init__(self):
        self.scripts = {}
        self.requests = []
        self.access_token = None
        self.refresh_token = None

    def issue(self):
        self.access_token = "at-" + secrets.token_hex(12)
        self.refresh_token = "rt-" + secrets.token_hex(12)

    @web.middleware
    async def middleware(self, request, handler):
        if request.path.startswith("/_control/"):
            return await handler(request)
        body = await request.read()
        self.requests.append({
            "method": request.method,
            "path": request.path_qs,
            "headers": {k: v for k, v in request.headers.items()},
            "body": base64.b64encode(body).decode("ascii") if request.can_read_body or body else None,
        })
        queue = self.scripts.get(request.path)
        if queue:
            script = queue.pop(0)
            body = (base64.b64decode(script["bodyBase64"]) if "bodyBase64" in script
                    else script.get("body", "").encode("utf-8"))
            return web.Response(status=script.get("status", 200), body=body,
                                content_type=script.get("contentType", "application/json"))
        return await handler(request)

    def bearer(self, request):
        header = request.headers.get("Authorization", "")
        return header[len("Bearer "):] if header.startswith("Bearer ") else None

    def denied(self):
        return web.json_response({"error": {"code": "unauthorized", "message": "Invalid access token"}},
                                 status=401)

    async def start(self, request):
        payload = await request.json()
        if not payload.get("deviceId"):
            return web.json_response({"error": {"message": "deviceId is required"}}, status=400)
        return web.json_response(
            {"authorizeURL": f"http://{request.host}/fake-google/authorize?device={payload['deviceId']}"})

    async def session(self, request):
        if not self.bearer(request):
            return self.denied()
        return web.json_response({"user": USER})

    async def refresh(self, request):
        payload = await request.json()
        if self.refresh_token is None or payload.get("refreshToken") != self.refresh_token:
            return web.json_response({"error": {"message": "Refresh token expired"}}, status=401)
        self.issue()
        return web.json_response({"accessToken": self.access_token, "refreshToken": self.refresh_token,
                                  "expiresAt": int(time.time()) + 3600, "user": USER})

    def key(self, value):
        async def handler(request):
            if self.access_token is None or self.bearer(request) != self.access_token:
                return self.denied()
            return web.json_response({"apiKey": value})
        return handler

    async def script(self, request):
        payload = await request.json()
        self.scripts.setdefault(payload["path"], []).append(payload)
        return web.json_response({})

    async def recorded(self, request):
        return web.json_response(self.requests)

    async def seed(self, request):
        payload = await request.json()
        self.access_token = payload["accessToken"]
        self.refresh_token = payload["refreshToken"]
        return web.json_response({})

    async def reset(self, request):
        self.scripts.clear()
        self.requests.clear()
        return web.json_response({})


async def main():
    backend = Backend()
    app = web.Application(middlewares=[backend.middleware], client_max_size=16 * 1024 * 1024)
    app.router.add_post("/api/auth/google/start", backend.start)
    app.router.add_post("/api/auth/google/session", backend.session)
    app.router.add_post("/api/auth/refresh", backend.refresh)
    app.router.add_post("/api/auth/apikey", backend.key("sk-fake-openai"))
    app.router.add_post("/api/auth/deepgram-apikey", backend.key("dg-fake-deepgram"))
    app.router.add_post("/_control/script", backend.script)
    app.router.add_get("/_control/requests", backend.recorded)
    app.router.add_post("/_control/session", backend.seed)
    app.router.add_post("/_control/reset", backend.reset)
    runner = web.AppRunner(app, access_log=None)
    await runner.setup()
    site = web.TCPSite(runner, "127.0.0.1", 0)
    await site.start()
    port = site._server.sockets[0].getsockname()[1]
    print(f"PORT {port}", flush=True)
    # Ends when the test closes our standard input, so no server outlives it.
    loop = asyncio.get_running_loop()
    await loop.run_in_executor(None, sys.stdin.read)
    await runner.cleanup()


if __name__ == "__main__":
    asyncio.run(main())
