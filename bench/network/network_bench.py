"""Network benchmarks inside a private namespace (10.200.0.1 on veth v0), each beside a baseline:
the export server's 40 MiB download against python's http.server, the SSDP responder's answer
latency against minidlna's, and start_ssdp_raw_scan's first event against gssdp-discover's."""
import json, os, queue, shutil, signal, socket, statistics, subprocess, sys, tempfile, threading, time

BUILD = sys.argv[1]
HARNESS = os.path.join(BUILD, "velmar-harness")
LAN = "10.200.0.1"
work = tempfile.mkdtemp(prefix="velmar-network-bench-")
children = []


def spawn(args, **kw):
    p = subprocess.Popen(args, **kw)
    children.append(p)
    return p


def stop(p):
    if p.poll() is None:
        p.terminate()
        try:
            p.wait(5)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


def peak_rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return 0.0


def rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def pct(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def curl_seconds(url):
    out = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code} %{time_total}", url],
                         capture_output=True, text=True, check=True).stdout.split()
    if out[0] != "200":
        raise RuntimeError(f"{url} answered {out[0]}")
    return float(out[1])


class Harness:
    """velmar-harness serve, answering the export server's events at once as the interface does."""

    def __init__(self, env):
        self.p = spawn([HARNESS, "serve"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)
        self.answers = queue.Queue()
        self.events = queue.Queue()
        self.next_id = 1
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.p.stdout:
            try:
                msg = json.loads(line)
            except ValueError:
                continue
            if msg.get("event") == "sync-data-requested":
                self.send("notify_sync_ready", {})
            elif "event" in msg:
                self.events.put((time.perf_counter(), msg))
            elif "id" in msg:
                self.answers.put(msg)

    def send(self, cmd, args):
        self.p.stdin.write(json.dumps({"cmd": cmd, "args": args, "id": self.next_id}) + "\n")
        self.p.stdin.flush()
        self.next_id += 1

    def call(self, cmd, args=None):
        self.send(cmd, args or {})
        return self.answer()

    def answer(self):
        while True:
            msg = self.answers.get(timeout=30)
            if msg.get("id") == self.next_id - 1:
                return msg


def make_document(path, mib):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    album = {"albumId": "a-00000000", "title": "A title with some length", "albumartist": "Somebody",
             "genre": ["Jazz"], "year": 1959, "tracks": list(range(12))}
    line = json.dumps(album)
    with open(path, "w") as f:
        f.write('{"albums":[')
        written, first = 0, True
        while written < mib * 1024 * 1024 - len(line) - 8:
            if not first:
                f.write(",")
            f.write(line)
            written += len(line) + 1
            first = False
        f.write("]}")


def bench_download(env):
    data = os.path.join(work, "data")
    doc = os.path.join(data, "org.velmar.app", "exports", "sync-database.json")
    make_document(doc, 40)
    size_mib = os.path.getsize(doc) / 1024 / 1024

    h = Harness(env)
    started = h.call("start_export_server", {"fullPath": doc})
    code = json.loads(started["ok"])["code"]
    idle = rss_mb(h.p.pid)
    url = f"http://{LAN}:41235/download/db?code={code}"
    curl_seconds(url)
    ours = [curl_seconds(url) for _ in range(5)]
    ours_peak = peak_rss_mb(h.p.pid)
    h.call("stop_export_server")
    stop(h.p)

    server = spawn([sys.executable, "-c", f"""
import http.server, functools, socketserver
class Server(http.server.ThreadingHTTPServer):
    def server_bind(self):  # no reverse name lookup of the bound address
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = "{LAN}", 8765
class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *a): pass
Server(("{LAN}", 8765), functools.partial(Quiet, directory="{os.path.dirname(doc)}")).serve_forever()
"""])
    for _ in range(100):
        try:
            socket.create_connection((LAN, 8765), 0.2).close()
            break
        except OSError:
            time.sleep(0.05)
    base_idle = rss_mb(server.pid)
    base_url = f"http://{LAN}:8765/sync-database.json"
    curl_seconds(base_url)
    theirs = [curl_seconds(base_url) for _ in range(5)]
    theirs_peak = peak_rss_mb(server.pid)
    stop(server)

    print(f"GET /download/db, {size_mib:.1f} MiB document, interface answering at once (median of 5):")
    print(f"  velmar export server  {statistics.median(ours) * 1000:8.1f} ms   "
          f"peak RSS {ours_peak:6.1f} MiB (idle {idle:.1f})")
    print(f"  python3 http.server   {statistics.median(theirs) * 1000:8.1f} ms   "
          f"peak RSS {theirs_peak:6.1f} MiB (idle {base_idle:.1f})   [baseline]")


def start_minidlna():
    d = os.path.join(work, "dlna")
    for sub in ("media", "db", "log"):
        os.makedirs(os.path.join(d, sub), exist_ok=True)
    with open(os.path.join(d, "minidlna.conf"), "w") as f:
        f.write(f"media_dir=A,{d}/media\ndb_dir={d}/db\nlog_dir={d}/log\nport=8200\nnetwork_interface=v0\n"
                "friendly_name=Bench DLNA\ninotify=no\n")
    p = spawn(["minidlnad", "-S", "-R", "-f", os.path.join(d, "minidlna.conf"), "-P", os.path.join(d, "pid")],
              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(200):
        if subprocess.run(["curl", "-sf", "-o", "/dev/null", f"http://{LAN}:8200/rootDesc.xml"]).returncode == 0:
            return p
        time.sleep(0.025)
    raise RuntimeError("minidlna did not start")


def bench_responder(env):
    dlna = start_minidlna()
    h = Harness(env)
    doc = os.path.join(work, "data", "org.velmar.app", "exports", "sync-database.json")
    h.call("start_export_server", {"fullPath": doc})
    search = ("M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\n"
              "ST: ssdp:all\r\n\r\n").encode()
    ours, theirs = [], []
    for _ in range(200):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind((LAN, 0))
        s.settimeout(3)
        t0 = time.perf_counter()
        s.sendto(search, ("239.255.255.250", 1900))
        got_ours = got_theirs = None
        try:
            while got_ours is None or got_theirs is None:
                data, _ = s.recvfrom(4096)
                t = time.perf_counter() - t0
                if b"velmar-org" in data:
                    got_ours = got_ours or t
                elif b"MiniDLNA" in data:
                    got_theirs = got_theirs or t
        except socket.timeout:
            pass
        s.close()
        if got_ours is not None:
            ours.append(got_ours)
        if got_theirs is not None:
            theirs.append(got_theirs)
    h.call("stop_export_server")
    stop(h.p)
    stop(dlna)
    print("SSDP answer to an ssdp:all search sent to the group (200 searches, MX 1):")
    print(f"  velmar responder  p50 {pct(ours, 50) * 1000:7.2f} ms  p99 {pct(ours, 99) * 1000:7.2f} ms  "
          f"({len(ours)} answered)")
    print(f"  minidlna 1.3.0    p50 {pct(theirs, 50) * 1000:7.2f} ms  p99 {pct(theirs, 99) * 1000:7.2f} ms  "
          f"({len(theirs)} answered)   [baseline]")


def first_line_seconds(args, marker, env=None):
    """Seconds from spawning args to its first output line holding marker; the process is then ended."""
    t0 = time.perf_counter()
    p = spawn(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env)
    found = None
    for line in p.stdout:
        if marker in line:
            found = time.perf_counter() - t0
            break
    stop(p)
    if found is None:
        raise RuntimeError(f"{args[0]} never printed {marker!r}")
    return found


def bench_search(env):
    dlna = start_minidlna()
    # The running program: the command's first event, counted from the call.
    h = Harness(env)
    warm = []
    for _ in range(3):
        t0 = time.perf_counter()
        h.send("start_ssdp_raw_scan", {})
        while True:
            t, msg = h.events.get(timeout=10)
            if msg.get("event") == "ssdp-response":
                warm.append(t - t0)
                break
        h.answer()
    stop(h.p)
    # A fresh process each time, as gssdp-discover is.
    cold = [first_line_seconds([HARNESS, "call", "start_ssdp_raw_scan", "{}"], '"ssdp-response"', env)
            for _ in range(10)]
    theirs = [first_line_seconds(["gssdp-discover", "-i", "v0", "-t", "upnp:rootdevice", "-n", "2"],
                                 "resource available") for _ in range(10)]
    stop(dlna)
    print("First answer from minidlna to a search for upnp:rootdevice:")
    print(f"  start_ssdp_raw_scan in the running program, from the call  {statistics.median(warm) * 1000:7.1f} ms"
          " (median of 3)")
    print(f"  velmar-harness call start_ssdp_raw_scan, from process start {statistics.median(cold) * 1000:7.1f} ms"
          " (median of 10)")
    print(f"  gssdp-discover, from process start                          {statistics.median(theirs) * 1000:7.1f} ms"
          " (median of 10)   [baseline]")


def main():
    env = dict(os.environ, XDG_DATA_HOME=os.path.join(work, "data"), HOME=os.path.join(work, "home"))
    try:
        bench_download(env)
        bench_responder(env)
        bench_search(env)
    finally:
        for p in children:
            stop(p)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    main()
