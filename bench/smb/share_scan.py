"""Share scan benchmark: scan_smb_share in a running harness beside smbclient listing the same tree.
   share_scan.py HARNESS PORT SHARE       (the share on 127.0.0.1; best of five runs each, taken in turns)

The program is running when the user scans, so the command is timed in a harness that serves many
calls (its own start is not part of the scan); smbclient is started for each listing, its start is
part of its job. Both log on, walk every folder and hand over the whole listing.
"""
import json, subprocess, sys, time

harness, port, share = sys.argv[1], int(sys.argv[2]), sys.argv[3]
args = {"libraryId": "T", "host": "127.0.0.1", "port": port, "share": share, "username": "", "password": ""}


def timed(run):
    t = time.perf_counter()
    run()
    return time.perf_counter() - t


p = subprocess.Popen([harness, "serve"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                     text=True, bufsize=1)
calls = iter(range(1, 1000))
folders = 0


answers = []


# Timed until the answer has arrived whole; this script's own reading of it (as smbclient's listing,
# which goes to /dev/null unread) is not part of the scan.
def scan():
    i = next(calls)
    p.stdin.write(json.dumps({"cmd": "scan_smb_share", "args": args, "id": i}) + "\n")
    p.stdin.flush()
    for line in p.stdout:
        if line.startswith("{") and f'"id":{i}' in line:
            answers.append(line)
            return
    raise SystemExit("the harness ended")


def listing():
    subprocess.run(["smbclient", f"//127.0.0.1/{share}", "-p", str(port), "-N", "-c", "recurse; ls"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)


# In turns, so that both meet the same load of the machine.
ours, theirs = [], []
try:
    for _ in range(5):
        ours.append(timed(scan))
        theirs.append(timed(listing))
finally:
    p.stdin.close()
    p.wait()
for line in answers:
    answer = json.loads(line)
    if "ok" not in answer:
        raise SystemExit(f"scan failed: {answer}")
    folders = len(answer["ok"]["folders"])
ours, theirs = min(ours), min(theirs)
print(f"  scan_smb_share in the running program   {ours:.3f} s  ({folders} folders)")
print(f"  baseline smbclient recurse; ls        {theirs:.3f} s")
print(f"  the scan's time                       {ours / theirs:.2f}x smbclient's")
