#!/usr/bin/env python3
# The screen-control part of the demo, run on a test desktop scripts/demo starts for it (X11, or
# GNOME on Wayland): demo-session.py HELPER CAPTURE.jpg [TARGET]. Permissions, the applications,
# then a short session on the fixture application: capture, inspection, a click, typing and a key,
# and what the fixture got.
import os, re, subprocess, sys
helper, capture = sys.argv[1:3]
target = sys.argv[3] if len(sys.argv) > 3 else "org.krelvo.Fixture"

def fixture_origin():
    """Where the fixture's window starts: X11 puts it at 100,100; on Wayland the shell places it,
    and our shell extension says where."""
    if not os.environ.get("WAYLAND_DISPLAY"):
        return 100, 100
    listed = subprocess.run(["gdbus", "call", "--session", "-d", "org.krelvo.Ulmora.Windows",
                             "-o", "/org/krelvo/Ulmora/Windows", "-m",
                             "org.krelvo.Ulmora.Windows.ListWindows"],
                            capture_output=True, text=True).stdout
    pid = os.environ["KRELVO_FIXTURE_PID"]
    for window in listed.split("}, {"):
        frame = re.search(r"'frame': <\((-?\d+), (-?\d+),", window)
        if "'pid': <%s>" % pid in window and frame:
            return int(frame.group(1)), int(frame.group(2))
    raise SystemExit("the fixture's window is not listed")

left, top = fixture_origin()
for form in ("--check", "--apps"):
    print("  $ screen-control", form)
    print("   ", subprocess.run([helper, form], stdin=subprocess.DEVNULL, capture_output=True,
                                text=True).stdout.strip())
print("  $ screen-control --serve %s --deadline-ms 60000" % target)
p = subprocess.Popen([helper, "--serve", target, "--deadline-ms", "60000"],
                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
for _ in range(2):
    print("    helper ->", p.stdout.readline().strip())
for request in ('{"id":1,"cmd":"status"}', '{"id":2,"cmd":"frontmost"}',
                '{"id":3,"cmd":"activate"}'):
    print("    helper <-", request)
    p.stdin.write(request + "\n"); p.stdin.flush()
    print("    helper ->", p.stdout.readline().strip())
import base64, json, time
def ask(request, show=True):
    line = json.dumps(request, ensure_ascii=False)
    p.stdin.write(line + "\n"); p.stdin.flush()
    answer = json.loads(p.stdout.readline())
    if show:
        print("    helper <-", line)
        shown = dict(answer)
        if "data" in shown:
            shown["data"] = "<%d Base64 characters>" % len(shown["data"])
        print("    helper ->", json.dumps(shown, ensure_ascii=False))
    return answer
def find(x, match):  # the first point down the fixture whose innermost element matches
    for y in range(top - 10, top + 400, 4):
        chain = ask({"id": 0, "cmd": "element_at", "x": x, "y": y}, show=False)["chain"]
        if chain and match(chain[0]):
            return x, y + 4
    raise SystemExit("widget not found")
button = find(left + 15, lambda e: e["label"] == "Press me")
field = find(left + 350, lambda e: e["role"] == "AXTextField" and not e["secure"])
ask({"id": 4, "cmd": "watch", "on": True})
shot = ask({"id": 5, "cmd": "capture", "max_long": 960})
with open(capture, "wb") as f:
    f.write(base64.b64decode(shot["data"]))
print("    (the capture is saved as %s)" % capture)
ask({"id": 6, "cmd": "element_at", "x": button[0], "y": button[1]})
ask({"id": 7, "cmd": "click", "x": field[0], "y": field[1]})
time.sleep(0.3)
ask({"id": 8, "cmd": "focused"})
ask({"id": 9, "cmd": "type", "text": "Xin chào, thế giới 👋"})
ask({"id": 10, "cmd": "key", "code": 36})
ask({"id": 11, "cmd": "status"})
time.sleep(0.5)
print("  what the fixture application received (buttons, the last text change, Return, clicks):")
with open(os.environ["KRELVO_FIXTURE_LOG"]) as log:
    lines = [line.rstrip() for line in log]
changes = [line for line in lines if line.startswith("changed ")]
for line in lines:
    if line.startswith(("press", "release", "clicked", "key Return")) or changes[-1:] == [line]:
        print("   ", line)
p.stdin.close()
print("  input closed; helper exit status", p.wait())
