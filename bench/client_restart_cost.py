#!/usr/bin/env python3
"""What a clean restart of Brd7Collector costs an rsyslog or syslog-ng client set up as
docs/receiving.md shows (the numbers of its "What a collector restart costs these clients").

usage: client_restart_cost.py BUILD_DIR CLIENT PATTERN [OPTIONS] [RUNS]
  CLIENT   rs-tcp, rs-tls (rsyslogd with rsyslog-gnutls), sng-tcp, sng-tls (syslog-ng)
  PATTERN  idle: the client is silent across the restart, then sends 1 message a second;
           down: one message while the collector is down; busy: 50 a second across it;
           evict: no restart; the listeners take 2 sessions with disconnect_oldest on, a
           burst of 300,000 lines goes into the client over TCP (127.0.0.1:27701) while, for
           the first 10 s, a local client connects every 50 ms, holding one connection, so
           that the collector keeps asking the oldest session (often the client's) to leave;
           syslog-ng's log path has flags(flow-control) then, so that it holds the burst
           back instead of dropping what its queue cannot take;
           stop: the same burst, the collector stopped with SIGTERM once 30,000 of it are
           stored and started again 2 s later (flow control as for evict)
  OPTIONS  plain (the page's settings), resend (rsyslog's ResendLastMSGOnReconnect),
           sng-mark (syslog-ng's mark-freq(5) and mark-mode(dst-idle))
Runs a server (to create the storage) and a collector on a data folder of its own under
$WORK (default /tmp/client-restart), TCP 127.0.0.1/::1 port 27514 and TLS 27614, a client
with its own configuration, pid and state files taking numbered messages on UDP
127.0.0.1:27701; SIGTERM stops the collector, which starts again 2 s later. Prints per run the
messages sent, stored (read from the hour files), missing and stored twice (evict: also the
collector's discarded count "dr" and how often the client found its connection ended; stop:
what was stored and counted in "dr" by the stop, the sum of the counts in the stop's "The
session ended with N message(s) ..." warnings, and how long the stop took). The syslog-ng
package conflicts with rsyslog's: unpack it (apt-get download syslog-ng-core; dpkg -x) and
set SYSLOG_NG_ROOT to that folder. PKI: $WORK/pki is made with the openssl tool; the TLS
clients present a client certificate of that CA (as the page's snippets do), which the
collector's TLS listener requires. BENCH_PORT_BASE (default 27500) moves the three ports
(base+14, base+114, base+201) so that several cells run side by side, each with its own $WORK
(keep them below the system's ephemeral ports, 32768 on Linux: a client's own connection can
take such a port and the collector's restart then finds it in use);
BRD_COLLECTOR names another Brd7Collector program than BUILD_DIR's.
"""

import glob, os, shutil, signal, socket, sqlite3, subprocess, sys, threading, time

B = sys.argv[1]
CLIENT = sys.argv[2]
PATTERN = sys.argv[3]
EXTRA = sys.argv[4] if len(sys.argv) > 4 else "plain"
RUNS = int(sys.argv[5]) if len(sys.argv) > 5 else 1
WORK = os.environ.get("WORK", "/tmp/client-restart")
ROOT = WORK + "/run-%s-%s-%s" % (CLIENT, PATTERN, EXTRA)
PD = ROOT + "/pd"
PORT_BASE = int(os.environ.get("BENCH_PORT_BASE", "27500"))
TCP, TLS, CIN = PORT_BASE + 14, PORT_BASE + 114, PORT_BASE + 201
COLLECTOR = os.environ.get("BRD_COLLECTOR", B + "/BrdCollector/Brd7Collector")
PKI = WORK + "/pki"
SNG = os.environ.get("SYSLOG_NG_ROOT", "/")

OPTIONS = {
    "plain": "",
    "resend": 'ResendLastMSGOnReconnect="on"',
    "sng-mark": "",
}


def sh(*a, **k):
    return subprocess.run(a, check=True, **k)


def make_pki():
    if os.path.exists(PKI + "/srv.pem"):
        return
    os.makedirs(PKI, exist_ok=True)
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]
    sh("openssl", "req", "-x509", *ec, "-keyout", PKI + "/ca.key", "-out", PKI + "/ca.pem",
       "-days", "30", "-subj", "/CN=restart test CA", capture_output=True)
    sh("openssl", "req", *ec, "-keyout", PKI + "/srv.key", "-out", PKI + "/srv.csr",
       "-subj", "/CN=localhost", capture_output=True)
    with open(PKI + "/ext.cnf", "w") as f:
        f.write("subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1\nbasicConstraints=CA:FALSE\n"
                "extendedKeyUsage=serverAuth\n")
    sh("openssl", "x509", "-req", "-in", PKI + "/srv.csr", "-CA", PKI + "/ca.pem", "-CAkey",
       PKI + "/ca.key", "-CAcreateserial", "-out", PKI + "/srv.pem", "-days", "30", "-extfile",
       PKI + "/ext.cnf", capture_output=True)
    make_client_cert()


def make_client_cert():
    if os.path.exists(PKI + "/client.crt"):
        return
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]
    sh("openssl", "req", *ec, "-keyout", PKI + "/client.key", "-out", PKI + "/client.csr",
       "-subj", "/CN=client.example.com", capture_output=True)
    with open(PKI + "/client-ext.cnf", "w") as f:
        f.write("subjectAltName=DNS:client.example.com\nbasicConstraints=CA:FALSE\n"
                "extendedKeyUsage=clientAuth\n")
    sh("openssl", "x509", "-req", "-in", PKI + "/client.csr", "-CA", PKI + "/ca.pem", "-CAkey",
       PKI + "/ca.key", "-CAcreateserial", "-out", PKI + "/client.crt", "-days", "30",
       "-extfile", PKI + "/client-ext.cnf", capture_output=True)


def setup():
    make_pki()
    make_client_cert()
    shutil.rmtree(ROOT, ignore_errors=True)
    os.makedirs(PD + "/Brindle7/collector/config")
    os.makedirs(PD + "/Brindle7/certificates")
    with open(PD + "/Brindle7/certificates/collector.pem", "w") as f:
        f.write(open(PKI + "/srv.pem").read() + open(PKI + "/srv.key").read())
    os.chmod(PD + "/Brindle7/certificates/collector.pem", 0o600)
    os.makedirs(PD + "/Brindle7/certificates/ca")
    shutil.copy(PKI + "/ca.pem", PD + "/Brindle7/certificates/ca/clients.pem")
    net = []
    for addr in ("127.0.0.1", "::1"):
        limit = ',"max_concurrent_sessions":2,"disconnect_oldest":true' if PATTERN == "evict" else ""
        net.append('{"type":"tcp","addr":"%s","port":%d%s}' % (addr, TCP, limit))
        net.append('{"type":"tls","addr":"%s","port":%d%s,"tls":{"certificate":"collector",'
                   '"client_auth":2,"ca_certificate":"clients"}}' % (addr, TLS, limit))
    with open(PD + "/Brindle7/collector/config/collector.config.json", "w") as f:
        f.write('{"version":"7","network":[%s]}' % ",".join(net))


ENV = dict(os.environ, BRINDLE_PROGRAMDATA=PD)
server = None
collector = None


def start_server():
    global server
    server = subprocess.Popen([B + "/BrdService/Brd7Server", "run"], stdin=subprocess.DEVNULL,
                              stdout=open(ROOT + "/server.out", "a"), stderr=subprocess.STDOUT, env=ENV)
    for _ in range(300):
        idx = glob.glob(PD + "/SyslogStorage7/storage7.index")
        if idx:
            try:
                c = sqlite3.connect(idx[0], timeout=2)
                if c.execute("SELECT COUNT(*) FROM ViewPresets").fetchone()[0] > 0:
                    return
            except Exception:
                pass
        time.sleep(0.2)
    raise SystemExit("no storage")


def listening(port):
    out = subprocess.run(["ss", "-ltnH", "sport = :%d" % port], capture_output=True, text=True).stdout
    return out.strip() != ""


def start_collector():
    global collector
    collector = subprocess.Popen([COLLECTOR, "run"], stdin=subprocess.DEVNULL,
                                 stdout=open(ROOT + "/collector.out", "a"), stderr=subprocess.STDOUT, env=ENV)
    for _ in range(200):
        if listening(TCP) and listening(TLS):
            return
        time.sleep(0.05)
    raise SystemExit("collector not listening")


def stop(p):
    p.send_signal(signal.SIGTERM)
    p.wait(30)


def stored(prefix):
    nums = []
    for f in glob.glob(PD + "/SyslogStorage7/*/*.swd"):
        c = sqlite3.connect("file:%s?mode=ro" % f, uri=True, timeout=5)
        for (m,) in c.execute("SELECT Msg FROM Syslogs WHERE Msg LIKE ?", ("%" + prefix + "%",)):
            i = m.find(prefix)
            nums.append(int(m[i + len(prefix):].split()[0]))
        c.close()
    return nums


def client_conf(d):
    extra = OPTIONS.get(EXTRA, "")
    if CLIENT.startswith("rs"):
        tls = CLIENT == "rs-tls"
        conf = 'global(workDirectory="%s"' % d
        if tls:
            conf += (' DefaultNetstreamDriverCAFile="%s/ca.pem"'
                     ' DefaultNetstreamDriverCertFile="%s/client.crt"'
                     ' DefaultNetstreamDriverKeyFile="%s/client.key"' % (PKI, PKI, PKI))
        conf += ')\nmodule(load="imudp")\ninput(type="imudp" address="127.0.0.1" port="%d")\n' % CIN
        conf += 'module(load="imtcp")\ninput(type="imtcp" address="127.0.0.1" port="%d")\n' % CIN
        if tls:
            conf += ('*.* action(type="omfwd" target="localhost" port="%d" protocol="tcp"\n'
                     ' StreamDriver="gtls" StreamDriverMode="1" StreamDriverAuthMode="x509/name"\n'
                     ' StreamDriverPermittedPeers="localhost"\n' % TLS)
        else:
            conf += '*.* action(type="omfwd" target="localhost" port="%d" protocol="tcp"\n' % TCP
        conf += (' TCP_Framing="octet-counted" template="RSYSLOG_SyslogProtocol23Format"\n'
                 ' queue.type="LinkedList" queue.filename="q" queue.saveOnShutdown="on"\n'
                 ' action.resumeRetryCount="-1" action.resumeInterval="10" %s)\n' % extra)
        path = d + "/rsyslog.conf"
        open(path, "w").write(conf)
        return ["rsyslogd", "-n", "-f", path, "-i", d + "/rsyslog.pid"], os.environ
    tls = CLIENT == "sng-tls"
    opts = ""
    dopts = ""
    if EXTRA == "sng-mark":
        opts = "mark-freq(5);"
        dopts = " mark-mode(dst-idle)"
    conf = '@version: 3.38\noptions { %s };\nsource s_in { udp(ip("127.0.0.1") port(%d));\n' % (opts, CIN)
    conf += ' network(ip("127.0.0.1") port(%d) transport("tcp") log-iw-size(100000)); };\n' % CIN
    if tls:
        conf += ('destination d_b { syslog("localhost" transport("tls") port(%d) time-reopen(10)%s\n'
                 ' tls(ca-file("%s/ca.pem") cert-file("%s/client.crt") key-file("%s/client.key")'
                 ' peer-verify(required-trusted))); };\n' % (TLS, dopts, PKI, PKI, PKI))
    else:
        conf += 'destination d_b { syslog("localhost" transport("tcp") port(%d) time-reopen(10)%s); };\n' % (TCP, dopts)
    flow = " flags(flow-control);" if PATTERN in ("evict", "stop") else ""
    conf += "log { source(s_in); destination(d_b);%s };\n" % flow
    path = d + "/syslog-ng.conf"
    open(path, "w").write(conf)
    env = dict(os.environ, LD_LIBRARY_PATH=os.path.join(SNG, "usr/lib/x86_64-linux-gnu") + ":" +
               os.path.join(SNG, "usr/lib/syslog-ng"))
    return [os.path.join(SNG, "usr/sbin/syslog-ng"), "-F", "-f", path, "--module-path",
            glob.glob(os.path.join(SNG, "usr/lib/syslog-ng/3.*"))[0],
            "-p", d + "/sng.pid", "-R", d + "/sng.persist", "-c", d + "/sng.ctl"], env


udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)


def send(prefix, n):
    udp.sendto(("<13>restart: %s%d" % (prefix, n)).encode(), ("127.0.0.1", CIN))


def dropped():
    try:
        import json
        st = json.load(open(PD + "/Brindle7/collector/status/collector.status.json"))
        return st["q"]["dr"]
    except Exception:
        return -1


def evictor(port, stop_flag):
    held = None
    end = time.time() + 10
    while not stop_flag[0] and time.time() < end:
        s = socket.socket()
        try:
            s.connect(("127.0.0.1", port))
        except OSError:
            s.close(); time.sleep(0.01); continue
        if held:
            held.close()
        held = s
        time.sleep(0.05)
    if held:
        held.close()


def start_client(r):
    """The client of run r in a folder of its own, given a moment to connect."""
    d = ROOT + "/client%d" % r
    os.makedirs(d)
    cmd, env = client_conf(d)
    cl = subprocess.Popen(cmd, stdout=open(d + "/out", "w"), stderr=subprocess.STDOUT, env=env)
    time.sleep(1.5)
    return d, cl


def run_evict(r):
    prefix = "%s-evict-%s-r%d-n" % (CLIENT, EXTRA, r)
    d, cl = start_client(r)
    dr0 = dropped()
    stop_flag = [False]
    t = threading.Thread(target=evictor, args=(TLS if CLIENT.endswith("tls") else TCP, stop_flag))
    t.start()
    n = 300000
    feed = socket.create_connection(("127.0.0.1", CIN))
    chunk = []
    for i in range(n):
        chunk.append("<13>evict: %s%d\n" % (prefix, i))
        if len(chunk) == 1000:
            feed.sendall("".join(chunk).encode()); chunk = []
    feed.close()
    settle(prefix, n)
    stop_flag[0] = True; t.join()
    got = stored(prefix)
    cl.send_signal(signal.SIGTERM); cl.wait(60)
    out = open(d + "/out", errors="replace").read()
    ended = out.count("closed connection") + out.count("GnuTLS error")
    missing = n - len(set(got))
    print("%s run %d: sent %d stored %d lost %d dup %d counted (dr) %d client found its "
          "connection ended %d times" % (prefix, r, n, len(set(got)), missing,
                                          len(got) - len(set(got)), dropped() - dr0, ended),
          flush=True)


def settle(prefix, n):
    last, same = -1, 0
    while same < 10:  # settled: nothing new stored for 10 s
        time.sleep(1)
        got = len(stored(prefix))
        same = same + 1 if got == last else 0
        last = got
        if got >= n:
            break


def session_end_counts():
    import re
    text = open(ROOT + "/collector.out", errors="replace").read()
    return sum(int(m) for m in re.findall(r"The session ended with (\d+) message", text))


def run_stop(r):
    prefix = "%s-stop-%s-r%d-n" % (CLIENT, EXTRA, r)
    d, cl = start_client(r)
    dr0, warned0 = dropped(), session_end_counts()
    n = 300000

    def burst():
        feed = socket.create_connection(("127.0.0.1", CIN))
        chunk = []
        for i in range(n):
            chunk.append("<13>stop: %s%d\n" % (prefix, i))
            if len(chunk) == 1000:
                feed.sendall("".join(chunk).encode()); chunk = []
        feed.close()
    t = threading.Thread(target=burst)
    t.start()
    while len(stored(prefix)) < 30000:
        time.sleep(0.1)
    t0 = time.time()
    stop(collector)
    stop_time = time.time() - t0
    at_stop = len(set(stored(prefix)))
    counted = dropped() - dr0  # the final status record of the stopped collector
    warned = session_end_counts() - warned0
    time.sleep(2)
    start_collector()
    t.join()
    settle(prefix, n)
    got = stored(prefix)
    cl.send_signal(signal.SIGTERM); cl.wait(60)
    counted_after = dropped()
    missing = n - len(set(got))
    print("%s run %d: sent %d stored %d lost %d dup %d; the stop took %.1fs, stored %d by then, "
          "counted (dr) %d, named in warnings %d; counted after the restart %d" %
          (prefix, r, n, len(set(got)), missing, len(got) - len(set(got)), stop_time, at_stop,
           counted, warned, counted_after), flush=True)


def run_once(r):
    if PATTERN == "evict":
        return run_evict(r)
    if PATTERN == "stop":
        return run_stop(r)
    prefix = "%s-%s-%s-r%d-n" % (CLIENT, PATTERN, EXTRA, r)
    d, cl = start_client(r)
    n = 0
    for _ in range(5):
        send(prefix, n); n += 1
        time.sleep(0.2)
    time.sleep(2)
    before = len(stored(prefix))
    busy = PATTERN == "busy"
    stop_flag = [False]
    counter = [n]

    def pump():
        while not stop_flag[0]:
            send(prefix, counter[0]); counter[0] += 1
            time.sleep(0.02)
    t = None
    if busy:
        t = threading.Thread(target=pump); t.start(); time.sleep(1)
    t0 = time.time()
    stop(collector)
    stop_time = time.time() - t0
    if PATTERN == "down":
        time.sleep(1)
        send(prefix, n); n += 1
        time.sleep(1)
    else:
        time.sleep(2)
    start_collector()
    if busy:
        time.sleep(20)
        stop_flag[0] = True; t.join()
        n = counter[0]
    else:
        time.sleep(2)
        for _ in range(20):
            send(prefix, n); n += 1
            time.sleep(1)
    time.sleep(15)
    got = stored(prefix)
    cl.send_signal(signal.SIGTERM); cl.wait(20)
    missing = sorted(set(range(n)) - set(got))
    dup = len(got) - len(set(got))
    print("%s run %d: sent %d stored %d (before restart %d/5) missing %d %s dup %d stop %.1fs" %
          (prefix, r, n, len(set(got)), before, len(missing), missing[:20], dup, stop_time), flush=True)


setup()
start_server()
start_collector()
try:
    for r in range(RUNS):
        run_once(r)
finally:
    stop(collector)
    stop(server)
