#!/usr/bin/env python3
"""The page in a real browser, against the Linux kelvo.

    page_test.py WEB_DIR KELVO LUMARCA SAMPLES_DIR

Serves WEB_DIR and the case files on 127.0.0.1, drives
chromium-headless-shell by its DevTools protocol over a pipe, opens the
page's scripted form for each case of a table, and holds its results to
the Linux kelvo's for the same case: status, standard output and the error
stream byte for byte, the trace byte for byte (and by lumarca compare),
and the canvas pixel for pixel to lumarca snapshot of the board. Then
the speed: a 640 x 400 picture of 24 bits drawn at once takes at most 10
times the Linux kelvo's wall time, both measured here. Exits 77 (skipped)
where chromium-headless-shell is missing.
"""

import base64
import functools
import http.server
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import zlib

SKIPPED = 77
BROWSER = "chromium-headless-shell"
SPEED_RATIO_MAX = 10
SPEED_RUNS = 3


def fail(message):
    print(f"FAIL: {message}")
    sys.exit(1)


def png_pixels(data):
    """The RGB bytes of an 8-bit PNG, RGB or RGBA, not interlaced."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        fail("not a PNG")
    at, idat, header = 8, b"", None
    while at < len(data):
        (length,) = struct.unpack(">I", data[at : at + 4])
        kind, body = data[at + 4 : at + 8], data[at + 8 : at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace != 0:
        fail(f"PNG of depth {depth}, colour type {colour}, interlace {interlace}")
    channels = 3 if colour == 2 else 4
    stride = width * channels
    raw = zlib.decompress(idat)
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1 : (y + 1) * (stride + 1)])
        for x in range(stride):
            left = line[x - channels] if x >= channels else 0
            up = previous[x]
            corner = previous[x - channels] if x >= channels else 0
            if kind == 1:
                line[x] = (line[x] + left) & 0xFF
            elif kind == 2:
                line[x] = (line[x] + up) & 0xFF
            elif kind == 3:
                line[x] = (line[x] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                pred = left if pa <= pb and pa <= pc else up if pb <= pc else corner
                line[x] = (line[x] + pred) & 0xFF
        rows.append(bytes(line))
        previous = line
    pixels = b"".join(rows)
    if channels == 4:
        if pixels[3::4] != b"\xff" * (width * height):
            fail("the canvas has pixels that are not opaque")
        pixels = b"".join(pixels[i : i + 3] for i in range(0, len(pixels), 4))
    return width, height, pixels


class Browser:
    """chromium-headless-shell, spoken to by its DevTools protocol on a pipe."""

    def __init__(self, profile):
        to_browser_read, self.to_browser = os.pipe()
        self.from_browser, from_browser_write = os.pipe()
        self.process = subprocess.Popen(
            [BROWSER, "--remote-debugging-pipe", "--no-sandbox", "--disable-gpu", "--no-first-run",
             f"--user-data-dir={profile}", "about:blank"],
            close_fds=False, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            preexec_fn=functools.partial(self.pipe_fds, to_browser_read, from_browser_write))
        os.close(to_browser_read)
        os.close(from_browser_write)
        self.reader = os.fdopen(self.from_browser, "rb")
        self.pending = b""
        self.next_id = 0
        self.events = []
        # A page of the test's own, whether or not the browser's first is
        # there yet.
        page = self.call("Target.createTarget", url="about:blank")["targetId"]
        self.session = self.call("Target.attachToTarget", targetId=page, flatten=True)["sessionId"]
        self.call("Page.enable", session=True)
        # Every request the page makes, to hold it to the test's own server.
        self.requested = []
        self.call("Network.enable", session=True)

    @staticmethod
    def pipe_fds(commands, answers):
        # The browser reads commands from 3 and answers on 4; both are moved
        # out of the way first, as either may be 3 or 4 already. The
        # parent's ends close at the exec.
        commands, answers = os.dup(commands), os.dup(answers)
        os.dup2(commands, 3)
        os.dup2(answers, 4)

    def message(self):
        while b"\0" not in self.pending:
            chunk = self.reader.read1(1 << 20)
            if not chunk:
                fail("the browser closed its pipe")
            self.pending += chunk
        line, _, self.pending = self.pending.partition(b"\0")
        message = json.loads(line)
        if message.get("method") == "Network.requestWillBeSent":
            self.requested.append(message["params"]["request"]["url"])
        return message

    def call(self, method, session=False, **params):
        self.next_id += 1
        request = {"id": self.next_id, "method": method, "params": params}
        if session:
            request["sessionId"] = self.session
        os.write(self.to_browser, json.dumps(request).encode() + b"\0")
        while True:
            answer = self.message()
            if answer.get("id") == self.next_id:
                if "error" in answer:
                    fail(f"{method}: {answer['error']}")
                return answer["result"]
            self.events.append(answer)

    def wait_event(self, method):
        while True:
            for at, event in enumerate(self.events):
                if event.get("method") == method:
                    del self.events[: at + 1]
                    return event
            self.events.append(self.message())

    def open(self, url):
        self.events.clear()
        self.call("Page.navigate", session=True, url=url)
        self.wait_event("Page.loadEventFired")

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", session=True, expression=expression, awaitPromise=True,
                           returnByValue=True)
        if "exceptionDetails" in result:
            fail(f"the page failed: {result['exceptionDetails']}")
        return result["result"]["value"]

    def close(self):
        try:
            self.call("Browser.close")
        except SystemExit:
            pass
        self.process.wait(timeout=60)


RESULTS = """window.kelvoScripted.then(() => {
  const text = (id) => document.getElementById(id).textContent;
  return {status: text('status'), stdout: text('stdout'), stderr: text('stderr'), frame: text('frame'),
          trace: text('trace'), elapsed: text('elapsed')};
})"""


def serve(folder):
    handler = functools.partial(QuietHandler, directory=folder)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map, ".wasm": "application/wasm",
                      ".js": "text/javascript"}

    def log_message(self, *args):
        pass


def bmp_24(width, height):
    """A picture of 24 bits whose every pixel differs from its neighbours."""
    stride = (width * 3 + 3) & ~3
    rows = []
    for y in range(height):
        row = bytearray()
        for x in range(width):
            row += bytes(((x * 7 + y) & 0xFF, (y * 5 + x * 3) & 0xFF, (x ^ y) & 0xFF))
        rows.append(bytes(row) + b"\0" * (stride - width * 3))
    pixels = b"".join(rows)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return b"BM" + struct.pack("<IHHI", 14 + len(info) + len(pixels), 0, 0, 14 + len(info)) + info + pixels


class Linux:
    def __init__(self, kelvo, lumarca, folder):
        self.kelvo, self.lumarca, self.folder = kelvo, lumarca, folder

    def run(self, args, first=None, trace=True, break_at=None):
        board = os.path.join(self.folder, "case.board")
        trace_path = os.path.join(self.folder, "case.trace")
        for path in (board, trace_path):
            if os.path.exists(path):
                os.remove(path)
        env = {**os.environ, "LUMARCA_BOARD": board}
        env.pop("LUMARCA_TRACE", None)
        env.pop("LUMARCA_ACCESS_NS", None)
        env.pop("LUMARCA_SIGNAL_AT", None)
        if first is not None:
            subprocess.run([self.kelvo, first], cwd=self.folder, env=env, capture_output=True, check=False)
        if trace:
            env["LUMARCA_TRACE"] = trace_path
        if break_at is not None:
            env["LUMARCA_SIGNAL_AT"] = f"INT:{break_at}"
        started = time.perf_counter()
        run = subprocess.run([self.kelvo, *args], cwd=self.folder, env=env, capture_output=True, check=False)
        elapsed = time.perf_counter() - started
        frame = None
        if os.path.exists(board):
            snapshot = subprocess.run([self.lumarca, "--board", board, "snapshot", "-"], capture_output=True,
                                      check=True)
            frame = png_pixels(snapshot.stdout)
        recorded = None
        if os.path.exists(trace_path):
            with open(trace_path, "rb") as file:
                recorded = file.read()
        return {"status": run.returncode, "stdout": run.stdout, "stderr": run.stderr, "frame": frame,
                "trace": recorded, "elapsed_ms": elapsed * 1000}


def page_url(port, case_number, name, args, first=None, trace=True, break_at=None):
    hash_part = f"file={urllib.parse.quote(name)}&args={urllib.parse.quote(' '.join(args))}"
    if first is not None:
        hash_part += f"&first={urllib.parse.quote(first)}"
    if break_at is not None:
        hash_part += f"&break_at={break_at}"
    if not trace:
        hash_part += "&trace=0"
    # A query of its own for each case, so that every case is a page loaded anew.
    return f"http://127.0.0.1:{port}/index.html?case={case_number}#{hash_part}"


def as_bytes(text):
    return text.encode("latin-1")


# name of the file the page is handed | kelvo's arguments | a picture drawn
# before, on the same board | the break once the run has made this many
# port accesses
CASES = [
    ("wheel24.bmp", ["wheel24.bmp"], None, None),
    ("bars4.bmp", ["bars4.bmp"], None, None),
    ("checker1.bmp", ["checker1.bmp"], None, None),
    ("glow8os2.bmp", ["glow8os2.bmp"], None, None),
    ("ramp8.bmp", ["ramp8.bmp"], None, None),
    ("wheel24.bmp", ["-c", "wheel24.bmp"], None, None),
    ("ramp8.bmp", ["-u", "ramp8.bmp"], None, None),
    ("ramp8.bmp", ["-l", "-b", "ramp8.bmp"], None, None),
    ("checker1.bmp", ["-t", "checker1.bmp"], None, None),
    ("wheel24.bmp", ["-s", "-h", "wheel24.bmp"], None, None),
    ("glow8os2.bmp", ["-q", "glow8os2.bmp", "70"], None, None),
    ("wheel24.bmp", ["wheel24.bmp", "35"], None, None),
    ("bars4.bmp", ["-m", "bars4.bmp"], None, None),
    ("ramp8.bmp", ["-i", "ramp8.bmp"], None, None),
    ("bars4.bmp", ["-i", "-x", "bars4.bmp"], None, None),
    ("ramp8.bmp", ["-i", "-U", "ramp8.bmp"], None, None),
    ("b\u00fccher.bmp", ["-i", "b\u00fccher.bmp"], None, None),
    ("bars4.bmp", ["-z", "-c", "bars4.bmp"], "wheel24.bmp", None),
    ("wheel24.bmp", ["-?"], None, None),
    ("wheel24.bmp", [], None, None),
    ("wheel24.bmp", ["-c", "-t", "wheel24.bmp"], None, None),
    # refused: a file that is not there, one that is no BMP, one cut short,
    # one whose pixels lie past its end;
    # each drawn over the wheel, so that what the refusal leaves shows.
    ("missing.bmp", ["missing.bmp"], "wheel24.bmp", None),
    ("notbmp.bmp", ["notbmp.bmp"], "wheel24.bmp", None),
    ("short.bmp", ["short.bmp"], "wheel24.bmp", None),
    ("faroff.bmp", ["-i", "faroff.bmp"], "wheel24.bmp", None),
    # broken: while the board is set up, halfway down the picture, and
    # while the listing is written
    ("wheel24.bmp", ["wheel24.bmp"], None, 5),
    ("wheel24.bmp", ["-c", "wheel24.bmp"], "ramp8.bmp", 300000),
    ("ramp8.bmp", ["-i", "-m", "ramp8.bmp"], None, 150000),
]


def frame_of(results):
    """The pixels of the frame a page left, or None where it left none."""
    prefix = "data:image/png;base64,"
    if not results["frame"].startswith(prefix):
        return None
    return png_pixels(base64.b64decode(results["frame"][len(prefix) :]))


def check_case(number, browser, port, linux, name, args, first, break_at):
    label = f"kelvo {' '.join(args)}" + (f" after kelvo {first}" if first else "")
    label += f", broken after {break_at} accesses" if break_at else ""
    expected = linux.run(args, first, break_at=break_at)
    browser.open(page_url(port, number, name, args, first, break_at=break_at))
    got = browser.evaluate(RESULTS)
    problems = []
    if int(got["status"]) != expected["status"]:
        problems.append(f"status {got['status']}, Linux {expected['status']}")
    for stream in ("stdout", "stderr"):
        if as_bytes(got[stream]) != expected[stream]:
            problems.append(f"{stream} {as_bytes(got[stream])[:200]!r}, Linux {expected[stream][:200]!r}")
    page_trace = as_bytes(got["trace"])
    linux_trace = expected["trace"] if expected["trace"] is not None else b""
    if page_trace != linux_trace:
        problems.append(f"the trace differs ({len(page_trace)} bytes, Linux {len(linux_trace)})")
    elif linux_trace:
        page_trace_path = os.path.join(linux.folder, "page.trace")
        with open(page_trace_path, "wb") as file:
            file.write(page_trace)
        compared = subprocess.run([linux.lumarca, "compare", page_trace_path, os.path.join(linux.folder, "case.trace")],
                                  capture_output=True, check=False)
        if compared.returncode != 0:
            problems.append(f"lumarca compare: {compared.stdout!r} {compared.stderr!r}")
    canvas = frame_of(got)
    # A run that never touched the board left none: one just switched on.
    board = expected["frame"] if expected["frame"] is not None else (640, 400, bytes(640 * 400 * 3))
    if canvas is None:
        problems.append("no frame")
    elif canvas != board:
        differing = sum(1 for i in range(0, len(board[2]), 3) if canvas[2][i : i + 3] != board[2][i : i + 3])
        problems.append(f"the canvas differs from the board in {differing} pixels")
    if problems:
        print(f"FAIL: {label}: " + "; ".join(problems))
        return False
    print(f"ok: {label}")
    return True


BUTTONS_AT_ONCE = """(async () => {
  await choosing;
  document.querySelector('input[name="placement"][value="-c"]').click();
  document.querySelector('input[name="brightness"][value="-h"]').click();
  document.getElementById('chart').click();
  const percent = document.getElementById('percent');
  percent.value = '70';
  percent.dispatchEvent(new Event('input'));
  document.querySelector('input[name="pace"][value="0"]').click();
  await draw();
  const text = (id) => document.getElementById(id).textContent;
  return {command: text('command'), status: text('status'), stdout: text('stdout'), stderr: text('stderr'),
          trace: bytesAsText(lastTrace), frame: canvas.toDataURL('image/png')};
})()"""

BUTTONS_PACED_BREAK = """(async () => {
  const transfer = new DataTransfer();
  transfer.items.add(new File([await (await fetch('bars4.bmp')).arrayBuffer()], 'bars4.bmp'));
  document.getElementById('canvas').dispatchEvent(new DragEvent('drop', {dataTransfer: transfer, bubbles: true,
                                                                         cancelable: true}));
  await choosing;
  document.querySelector('input[name="placement"][value=""]').click();
  document.querySelector('input[name="brightness"][value=""]').click();
  document.getElementById('chart').click();
  document.getElementById('percent').value = '';
  document.querySelector('input[name="pace"][value="1000"]').click();
  const run = draw();
  document.getElementById('break').click();
  await run;
  const text = (id) => document.getElementById(id).textContent;
  return {command: text('command'), status: text('status'), stdout: text('stdout'), stderr: text('stderr'), trace: bytesAsText(lastTrace),
          frame: canvas.toDataURL('image/png')};
})()"""

BREAK_LINE = b"\x1bmkelvo: User break.\n"


def check_buttons(browser, port, linux):
    """The page as a visitor uses it: a file picked, the options chosen
    with the mouse, drawn at once; then another dropped on the board,
    drawn at the board's pace over the first and broken by the button."""
    browser.open(f"http://127.0.0.1:{port}/index.html?case=buttons")
    document = browser.call("DOM.getDocument", session=True)["root"]["nodeId"]
    pick = browser.call("DOM.querySelector", session=True, nodeId=document, selector="#pick")["nodeId"]
    browser.call("DOM.setFileInputFiles", session=True, nodeId=pick, files=[os.path.join(linux.folder, "wheel24.bmp")])
    args = ["-c", "-h", "-m", "wheel24.bmp", "70"]
    got = browser.evaluate(BUTTONS_AT_ONCE)
    expected = linux.run(args)
    problems = []
    if got["command"] != " ".join(args):
        problems.append(f"the command line shown is {got['command']!r}")
    if int(got["status"]) != expected["status"]:
        problems.append(f"status {got['status']}, Linux {expected['status']}")
    for stream in ("stdout", "stderr"):
        if as_bytes(got[stream]) != expected[stream]:
            problems.append(f"{stream} differs from Linux")
    if as_bytes(got["trace"]) != expected["trace"]:
        problems.append("the trace differs from Linux")
    if frame_of(got) != expected["frame"]:
        problems.append("the canvas differs from the board")
    first_trace = as_bytes(got["trace"])
    broken = browser.evaluate(BUTTONS_PACED_BREAK)
    if broken["command"] != "bars4.bmp":
        problems.append(f"the file dropped on the board: the command line shown is {broken['command']!r}")
    stderr = as_bytes(broken["stderr"])
    if int(broken["status"]) != 3 or not stderr.startswith(b"\x1b[2J\x1b[23;1H") or not stderr.endswith(BREAK_LINE):
        problems.append(f"the break: status {broken['status']}, stderr ending {stderr[-40:]!r}")
    # Both traces replayed in turn on a board of their own leave the canvas.
    board = os.path.join(linux.folder, "replayed.board")
    if os.path.exists(board):
        os.remove(board)
    for number, trace in enumerate((first_trace, as_bytes(broken["trace"]))):
        path = os.path.join(linux.folder, f"run{number}.trace")
        with open(path, "wb") as file:
            file.write(trace)
        subprocess.run([linux.lumarca, "--board", board, "replay", path], check=True, capture_output=True)
    snapshot = subprocess.run([linux.lumarca, "--board", board, "snapshot", "-"], capture_output=True, check=True)
    if frame_of(broken) != png_pixels(snapshot.stdout):
        problems.append("the broken run's canvas is not what its traces replay to")
    if problems:
        print("FAIL: the buttons: " + "; ".join(problems))
        return False
    print("ok: the buttons: options chosen and drawn at once, then a file dropped, drawn at the board's pace and broken")
    return True


def main():
    web_dir, kelvo, lumarca, samples = sys.argv[1:5]
    if shutil.which(BROWSER) is None:
        print(f"skipped: {BROWSER} is not installed (scripts/deps installs it)")
        return SKIPPED
    with tempfile.TemporaryDirectory(prefix="kelvo-page-") as folder:
        served = os.path.join(folder, "served")
        shutil.copytree(web_dir, served)
        for sample in os.listdir(samples):
            if sample.endswith(".bmp"):
                shutil.copy(os.path.join(samples, sample), served)
        with open(os.path.join(served, "wheel24.bmp"), "rb") as file:
            wheel = file.read()
        # A name beyond ASCII, as the listing writes it.
        shutil.copy(os.path.join(served, "ramp8.bmp"), os.path.join(served, "b\u00fccher.bmp"))
        with open(os.path.join(served, "notbmp.bmp"), "wb") as file:
            file.write(b"This is a text file, not a picture.\n" * 4)
        with open(os.path.join(served, "short.bmp"), "wb") as file:
            file.write(wheel[: len(wheel) // 2])
        with open(os.path.join(served, "faroff.bmp"), "wb") as file:
            file.write(wheel[:10] + struct.pack("<I", 10_000_000) + wheel[14:])
        with open(os.path.join(served, "screen24.bmp"), "wb") as file:
            file.write(bmp_24(640, 400))
        server = serve(served)
        browser = Browser(os.path.join(folder, "profile"))
        linux = Linux(os.path.abspath(kelvo), os.path.abspath(lumarca), served)
        port = server.server_address[1]
        try:
            passed = [check_case(n, browser, port, linux, *case) for n, case in enumerate(CASES)]
            browser.call("DOM.enable", session=True)
            passed.append(check_buttons(browser, port, linux))
            # The speed: the best of a few runs each, side by side.
            page_ms, linux_ms = [], []
            for run in range(SPEED_RUNS):
                browser.open(page_url(port, 1000 + run, "screen24.bmp", ["screen24.bmp"], trace=False))
                page_ms.append(float(browser.evaluate(RESULTS)["elapsed"]))
                linux_ms.append(linux.run(["screen24.bmp"], trace=False)["elapsed_ms"])
            ratio = min(page_ms) / min(linux_ms)
            verdict = ratio <= SPEED_RATIO_MAX
            print(f"{'ok' if verdict else 'FAIL'}: 640 x 400, 24 bits, at once: the page {min(page_ms):.1f} ms, "
                  f"the Linux kelvo {min(linux_ms):.1f} ms: {ratio:.2f} times (at most {SPEED_RATIO_MAX})")
            passed.append(verdict)
            # Nothing the page asked for came from elsewhere.
            origin = f"http://127.0.0.1:{port}/"
            elsewhere = sorted({url for url in browser.requested if not url.startswith((origin, "data:", "blob:"))})
            print(f"{'FAIL' if elsewhere else 'ok'}: {len(browser.requested)} requests, "
                  f"none but to the page's own server{': ' + ', '.join(elsewhere) if elsewhere else ''}")
            passed.append(not elsewhere)
        finally:
            browser.close()
            server.shutdown()
    print(f"{passed.count(True)} passed, {passed.count(False)} failed")
    return 0 if all(passed) else 1


if __name__ == "__main__":
    sys.exit(main())
