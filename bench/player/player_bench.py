"""Local-player benchmarks: velmar-harness against ffmpeg, aplay and plain figures, same run."""
import http.server, json, os, shutil, signal, socketserver, subprocess, sys, tempfile, threading, time

BUILD = sys.argv[1]
HARNESS = os.path.join(BUILD, "velmar-harness")
PLAY_SECONDS = int(os.environ.get("BENCH_PLAY_SECONDS", "60"))
work = tempfile.mkdtemp(prefix="velmar-player-bench-")
children = []


def sh(cmd):
    subprocess.run(cmd, shell=True, check=True)


def tone(path, seconds, codec="flac"):
    sh(f"ffmpeg -v error -y -f lavfi -i 'sine=frequency=440:duration={seconds}:sample_rate=44100' "
       f"-f lavfi -i 'sine=frequency=660:duration={seconds}:sample_rate=44100' "
       f"-filter_complex '[0:a][1:a]amerge=inputs=2[a]' -map '[a]' -c:a {codec} '{path}'")


def file_sink(capture):
    conf = os.path.join(work, "asound-file-%d.conf" % len(os.listdir(work)))
    with open(conf, "w") as f:
        f.write('pcm.!default { type plug slave { pcm { type file slave.pcm "null" file "%s" format "raw" } '
                'format S16_LE rate 44100 channels 2 } }\n' % capture)
    return "/usr/share/alsa/alsa.conf:" + conf


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def peak_rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return 0.0


class Harness:
    def __init__(self, alsa_config):
        env = dict(os.environ, ALSA_CONFIG_PATH=alsa_config)
        self.p = subprocess.Popen([HARNESS, "serve"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, env=env, text=True, bufsize=1)
        children.append(self.p)
        self.next = 1

    def call(self, cmd, args=None):
        i = self.next
        self.next += 1
        self.p.stdin.write(json.dumps({"cmd": cmd, "args": args or {}, "id": i}) + "\n")
        self.p.stdin.flush()
        while True:
            line = self.p.stdout.readline()
            if not line:
                raise RuntimeError("harness ended")
            try:
                msg = json.loads(line)
            except ValueError:
                continue
            if isinstance(msg, dict) and msg.get("id") == i:
                if "err" in msg:
                    raise RuntimeError(f"{cmd}: {msg['err']}")
                return msg["ok"]

    def wait_end(self, timeout=600):
        end = time.time() + timeout
        while time.time() < end:
            if self.call("get_current_track")["index"] == -1:
                return
            time.sleep(0.01)
        raise RuntimeError("playlist did not end")

    def close(self):
        self.p.kill()
        self.p.wait()


def item(url, i="t"):
    return {"url": url, "id": i, "title": "", "artist": "", "album": "", "artwork": ""}


def first_sound(capture, start, timeout=30):
    end = time.time() + timeout
    while time.time() < end:
        try:
            with open(capture, "rb") as f:
                data = f.read(1 << 20)
            if any(data):
                return time.perf_counter() - start
        except FileNotFoundError:
            pass
        time.sleep(0.0005)
    raise RuntimeError("no sound captured")


class Throttled(http.server.BaseHTTPRequestHandler):
    rate = 100_000_000 // 8  # bytes per second
    files = {}

    def do_GET(self):
        body = self.files.get(self.path)
        if body is None:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        start, sent, step = time.perf_counter(), 0, 64 * 1024
        while sent < len(body):
            try:
                self.wfile.write(body[sent:sent + step])
            except OSError:  # the baseline player is killed once it sounded
                return
            sent += min(step, len(body) - sent)
            delay = start + sent / self.rate - time.perf_counter()
            if delay > 0:
                time.sleep(delay)

    def log_message(self, *a):
        pass


def serve(files):
    Throttled.files = files
    srv = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Throttled)
    srv.daemon_threads = True
    threading.Thread(target=srv.serve_forever, daemon=True).start()
    return srv, f"http://127.0.0.1:{srv.server_address[1]}"


def row(name, value, unit, baseline_name, baseline, note=""):
    print(f"{name:<44} {value:>10.3f} {unit:<6} | {baseline_name:<36} {baseline:>10.3f} {unit} {note}")


def decode_throughput():
    f = os.path.join(work, "long.flac")
    tone(f, 600)
    t = time.perf_counter()
    sh(f"ffmpeg -v error -threads 1 -i '{f}' -f null -")
    ffmpeg_s = time.perf_counter() - t
    h = Harness(file_sink(os.path.join(work, "cap-decode.raw")))
    h.call("get_position")
    t = time.perf_counter()
    h.call("set_playlist", {"tracks": [item(f)], "index": 0, "autoPlay": True})
    h.wait_end()
    ours_s = time.perf_counter() - t
    h.close()
    os.remove(os.path.join(work, "cap-decode.raw"))
    row("decode 600 s FLAC into the file sink (x rt)", 600 / ours_s, "x", "ffmpeg -threads 1 -f null (x rt)",
        600 / ffmpeg_s)


def start_pulse():
    run = os.path.join(work, "pulse")
    os.makedirs(run, exist_ok=True)
    env = dict(os.environ, XDG_RUNTIME_DIR=run, HOME=run)
    p = subprocess.Popen(["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                          "-L", "module-null-sink sink_name=vsink rate=44100 channels=2",
                          "-L", f"module-native-protocol-unix auth-anonymous=1 socket={run}/pa.sock"],
                         env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    children.append(p)
    for _ in range(200):
        if subprocess.run(f"PULSE_SERVER=unix:{run}/pa.sock pactl info", shell=True,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0:
            break
        time.sleep(0.05)
    conf = os.path.join(work, "asound-pulse.conf")
    with open(conf, "w") as f:
        f.write(f'pcm.!default {{ type pulse server "unix:{run}/pa.sock" }}\n'
                f'ctl.!default {{ type pulse server "unix:{run}/pa.sock" }}\n')
    return p, "/usr/share/alsa/alsa.conf:" + conf


def cpu_while_playing():
    pulse, alsa = start_pulse()
    f = os.path.join(work, "play.flac")
    tone(f, PLAY_SECONDS + 2)
    wav = os.path.join(work, "play.wav")
    sh(f"ffmpeg -v error -y -i '{f}' -t {PLAY_SECONDS} -c:a pcm_s16le '{wav}'")
    env = dict(os.environ, ALSA_CONFIG_PATH=alsa)

    # Each player's own CPU, and the sound server's while it plays (what its wake-ups cost there).
    def measure_process(argv):
        p = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        children.append(p)
        s0 = cpu_seconds(pulse.pid)
        time.sleep(PLAY_SECONDS)
        c, s = cpu_seconds(p.pid), cpu_seconds(pulse.pid) - s0
        p.kill()
        p.wait()
        return c, s

    h = Harness(alsa)
    h.call("get_position")
    c0, s0 = cpu_seconds(h.p.pid), cpu_seconds(pulse.pid)
    h.call("set_playlist", {"tracks": [item(f)], "index": 0, "autoPlay": True})
    time.sleep(PLAY_SECONDS)
    ours, ours_server = cpu_seconds(h.p.pid) - c0, cpu_seconds(pulse.pid) - s0
    h.close()
    aplay, aplay_server = measure_process(["aplay", "-q", wav])
    ff, ff_server = measure_process(["ffmpeg", "-v", "error", "-threads", "1", "-re", "-i", f, "-t", str(PLAY_SECONDS),
                                     "-f", "alsa", "default"])
    pulse.terminate()
    pulse.wait()
    pct = lambda c: 100 * c / PLAY_SECONDS
    row(f"CPU playing {PLAY_SECONDS} s FLAC, null sink (%)", pct(ours), "%", "aplay of the same audio as WAV (%)",
        pct(aplay), f"(ratio {ours / aplay:.2f})" if aplay > 0 else "")
    row("", pct(ours), "%", "ffmpeg -f alsa of the FLAC (%)", pct(ff))
    row("sound server's CPU meanwhile (%)", pct(ours_server), "%", "meanwhile aplay / ffmpeg (%)", pct(aplay_server),
        f"/ {pct(ff_server):.3f} %")


def time_to_sound():
    f = os.path.join(work, "start.wav")
    tone(f, 30, "pcm_s16le")
    with open(f, "rb") as fh:
        body = fh.read()
    srv, base = serve({"/start.wav": body})
    results = {}
    for name, url in (("local", f), ("http", base + "/start.wav")):
        ours, theirs = [], []
        for k in range(3):
            cap = os.path.join(work, f"cap-start-{name}-{k}.raw")
            h = Harness(file_sink(cap))
            h.call("get_position")
            t = time.perf_counter()
            h.p.stdin.write(json.dumps({"cmd": "set_playlist", "id": 999999,
                                        "args": {"tracks": [item(url)], "index": 0, "autoPlay": True}}) + "\n")
            h.p.stdin.flush()
            ours.append(first_sound(cap, t))
            h.close()
            cap2 = cap + ".ffmpeg"
            env = dict(os.environ, ALSA_CONFIG_PATH=file_sink(cap2))
            t = time.perf_counter()
            p = subprocess.Popen(["ffmpeg", "-v", "error", "-threads", "1", "-i", url, "-f", "alsa", "default"],
                                 env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            children.append(p)
            theirs.append(first_sound(cap2, t))
            p.kill()
            p.wait()
        results[name] = (sorted(ours)[1], sorted(theirs)[1])
    srv.shutdown()
    mb = len(body) / 1e6
    row("set_playlist -> first sound, local 30 s WAV (ms)", results["local"][0] * 1000, "ms",
        "ffmpeg -f alsa start, same file (ms)", results["local"][1] * 1000)
    row(f"set_playlist -> first sound, HTTP {mb:.1f} MB (ms)", results["http"][0] * 1000, "ms",
        "ffmpeg -f alsa start, same URL (ms)", results["http"][1] * 1000,
        f"(whole download at 100 Mbit/s alone: {len(body) * 8 / 100e6 * 1000:.0f} ms)")


def memory_two_large():
    a, b = os.path.join(work, "big-a.wav"), os.path.join(work, "big-b.wav")
    tone(a, 600, "pcm_s16le")
    shutil.copy(a, b)
    size_mb = 2 * os.path.getsize(a) / 2**20
    srv, base = serve({"/a.wav": open(a, "rb").read(), "/b.wav": open(b, "rb").read()})
    Throttled.rate = 10**10
    h = Harness(file_sink("/dev/null"))
    h.call("get_position")
    idle = peak_rss_mb(h.p.pid)
    h.call("set_playlist", {"tracks": [item(base + "/a.wav"), item(base + "/b.wav")], "index": 0, "autoPlay": False})
    held = peak_rss_mb(h.p.pid)
    h.close()
    srv.shutdown()
    Throttled.rate = 100_000_000 // 8
    row("peak RSS holding two 600 s WAV downloads (MB)", held, "MB", "idle harness + the two bodies (MB)",
        idle + size_mb, f"(bodies {size_mb:.0f} MB, idle {idle:.0f} MB)")


def position_cost():
    f = os.path.join(work, "pos.flac")
    tone(f, 120)
    h = Harness(file_sink("/dev/null"))
    h.call("set_playlist", {"tracks": [item(f)], "index": 0, "autoPlay": False})
    n = 3000

    def per_call(cmd):
        t = time.perf_counter()
        for _ in range(n):
            h.call(cmd)
        return (time.perf_counter() - t) / n * 1e6

    per_call("get_position")
    pos = per_call("get_position")
    amp = per_call("get_amplify_settings")
    h.close()
    row("get_position round trip through the harness (us)", pos, "us", "get_amplify_settings round trip (us)", amp,
        f"(difference, the step itself: {pos - amp:.1f} us)")


try:
    decode_throughput()
    time_to_sound()
    memory_two_large()
    position_cost()
    cpu_while_playing()
finally:
    for c in children:
        if c.poll() is None:
            c.kill()
            c.wait()
    shutil.rmtree(work, ignore_errors=True)
