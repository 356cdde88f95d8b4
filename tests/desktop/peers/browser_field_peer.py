#!/usr/bin/python3
# A browser window with one focused textarea, started as people start the browser (no
# accessibility flags): the page posts the textarea's value to a local HTTP server on every
# change, and the latest value is written to OUTPUT (atomically, UTF-8). OUTPUT first appears,
# empty, once the page has loaded and focused its field.
#   browser_field_peer.py chromium|firefox OUTPUT [wayland|x11]
import ctypes
import http.server
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading


def die_with_parent():
    ctypes.CDLL(None).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG: the browser goes with this peer

PAGE = """<!DOCTYPE html><html><head><meta charset="utf-8"><title>Field</title></head>
<body><textarea id="field" rows="10" cols="60" autofocus></textarea>
<script>
let seq = 0;
const field = document.getElementById("field");
function report() {
  seq += 1;
  fetch("http://127.0.0.1:%PORT%/value", {method: "POST", mode: "no-cors",
        body: JSON.stringify({seq: seq, value: field.value})});
}
field.addEventListener("input", report);
window.addEventListener("load", () => { field.focus(); report(); });
setInterval(() => { if (document.activeElement !== field) field.focus(); }, 200);
</script></body></html>
"""


def main():
    browser, output = sys.argv[1], sys.argv[2]
    platform = sys.argv[3] if len(sys.argv) > 3 else "x11"
    scratch = tempfile.mkdtemp(prefix="browser-peer-")
    latest = {"seq": 0}
    lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
            self.send_response(204)
            self.end_headers()
            message = json.loads(body.decode("utf-8"))
            with lock:
                if message["seq"] <= latest["seq"]:
                    return  # posts may arrive out of order
                latest["seq"] = message["seq"]
                partial = output + ".part"
                with open(partial, "w", encoding="utf-8") as f:
                    f.write(message["value"])
                os.replace(partial, output)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    page = os.path.join(scratch, "field.html")
    with open(page, "w", encoding="utf-8") as f:
        f.write(PAGE.replace("%PORT%", str(server.server_address[1])))
    profile = os.path.join(scratch, "profile")
    os.makedirs(profile)
    env = dict(os.environ)
    if browser == "chromium":
        command = ["chromium", "--no-sandbox", "--user-data-dir=" + profile, "--no-first-run",
                   "--disable-gpu", "--ozone-platform=" + platform, "--app=file://" + page]
    else:
        with open(os.path.join(profile, "user.js"), "w") as f:
            f.write('user_pref("browser.shell.checkDefaultBrowser", false);\n'
                    'user_pref("datareporting.policy.dataSubmissionEnabled", false);\n'
                    'user_pref("browser.aboutwelcome.enabled", false);\n'
                    'user_pref("trailhead.firstrun.didSeeAboutWelcome", true);\n')
        command = ["firefox-esr", "--no-remote", "--new-instance", "--profile", profile, "file://" + page]
        if platform == "wayland":
            env["MOZ_ENABLE_WAYLAND"] = "1"
        else:
            env.pop("WAYLAND_DISPLAY", None)
            env["MOZ_ENABLE_WAYLAND"] = "0"
    child = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                             preexec_fn=die_with_parent)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        child.wait()
    finally:
        server.shutdown()
        shutil.rmtree(scratch, ignore_errors=True)


main()
