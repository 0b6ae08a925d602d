#!/usr/bin/env python3
"""Checks every PromQL expression of the Grafana dashboard.

    check_dashboard.py parse DASHBOARD
        Every panel's expressions and the variables' selectors parse: they are written into a
        rules file, one recording rule each, which `promtool check rules` reads. And the
        layout holds: a row per concern, panel ids that differ, a query in every panel.

    check_dashboard.py live DASHBOARD --host ZELVARON_HOST --publish ZELVARON_PUBLISH
                       --recording FILE [--rules ALERTS.yml]
        Against a real Prometheus, each returns data: in a network namespace of its own (so
        that the product's fixed ports are free and nothing leaves the machine), zelvaron-host
        runs the plug-in with MetricsPort set while zelvaron-publish plays the recording to
        it, Prometheus scrapes the endpoint every second on loopback, and every expression is
        asked through Prometheus's HTTP API until each has given at least one series. With
        --rules, Prometheus also loads the alerting rules and each must evaluate without error.

Exit status: 0 all hold, 1 an expression fails (each is named), 77 the check cannot run here
(no promtool or prometheus, or not root for the namespace), with the reason.
"""

import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request

SKIP = 77
METRICS_PORT = 9100
PROMETHEUS_PORT = 9090
# Grafana's own variables, given values a check can use. With a scrape every second, windows
# of a few seconds already hold several samples.
PARSE_VALUES = {"$__rate_interval": "1m", "$__range": "1h", "$__interval": "15s"}
LIVE_VALUES = {"$__rate_interval": "5s", "$__range": "30s", "$__interval": "1s"}
# Both cameras of the bundled recording.
CAMERAS = ["{6F1C2A9E-3B4D-4E8A-9C21-5A7D0B3E8F14}", "{A4E93B07-8C15-4D62-B7F0-2E6C9D418A53}"]
LIVE_DEADLINE_S = 40


def skip(reason):
    print("check_dashboard: skipped: " + reason)
    sys.exit(SKIP)


def expressions(dashboard):
    """(where, expression) for every panel target and every variable's series selector."""
    found = []
    for panel in dashboard["panels"]:
        for target in panel.get("targets", []):
            found.append(("panel \"%s\" %s" % (panel["title"], target["refId"]), target["expr"]))
    for variable in dashboard["templating"]["list"]:
        if variable["type"] != "query":
            continue
        query = variable["query"]["query"] if isinstance(variable["query"], dict) \
            else variable["query"]
        match = re.fullmatch(r"label_values\((.+), *(\w+)\)", query)
        if not match:
            raise SystemExit("variable %s: not label_values(SELECTOR, LABEL): %s"
                             % (variable["name"], query))
        found.append(("variable $%s" % variable["name"], match.group(1)))
    return found


def substituted(expression, values):
    for name, value in values.items():
        expression = expression.replace(name, value)
    # Every dashboard variable is a regex matcher (=~) whose "All" is ".+".
    return re.sub(r"\$(instance|camera)\b", ".+", expression)


# The concerns the dashboard has a row for, in this order.
ROWS = ["Publishers", "Frames and their fate", "Cameras", "Drops"]


def layout_faults(dashboard):
    """What Grafana would show wrong or not at all: rows, ids, panels without a query."""
    faults = []
    rows = [panel["title"] for panel in dashboard["panels"] if panel["type"] == "row"]
    if rows != ROWS:
        faults.append("rows %s, expected %s" % (rows, ROWS))
    ids = [panel["id"] for panel in dashboard["panels"]]
    if len(ids) != len(set(ids)):
        faults.append("panel ids repeat: %s" % ids)
    for panel in dashboard["panels"]:
        if panel["type"] != "row" and not panel.get("targets"):
            faults.append("panel \"%s\" has no query" % panel["title"])
    return faults


def check_parse(dashboard_path):
    if not shutil.which("promtool"):
        skip("promtool (Debian's prometheus package) is not installed")
    dashboard = json.load(open(dashboard_path))
    found = expressions(dashboard)
    faults = layout_faults(dashboard)
    for fault in faults:
        print("FAILED layout: " + fault)
    failures = len(faults)
    with tempfile.TemporaryDirectory() as work:
        # One file per expression, so that promtool's complaint names it.
        for index, (where, expression) in enumerate(found):
            rules = os.path.join(work, "expression_%d.yml" % index)
            with open(rules, "w") as out:
                json.dump({"groups": [{"name": "dashboard", "rules": [
                    {"record": "dashboard:expression_%d" % index,
                     "expr": substituted(expression, PARSE_VALUES)}]}]}, out)
            result = subprocess.run(["promtool", "check", "rules", rules],
                                    capture_output=True, text=True)
            if result.returncode != 0:
                failures += 1
                print("FAILED %s: %s\n  %s" % (where, expression,
                                               (result.stdout + result.stderr).strip()))
    print("check_dashboard: %d of %d expressions parse" % (len(found) - failures + len(faults),
                                                          len(found)))
    return 1 if failures else 0


def query(expression):
    url = "http://127.0.0.1:%d/api/v1/query?%s" % (
        PROMETHEUS_PORT, urllib.parse.urlencode({"query": expression}))
    try:
        with urllib.request.urlopen(url, timeout=5) as response:
            answer = json.load(response)
    except urllib.error.HTTPError as error:
        # Prometheus answers a query it refuses with 400 and the reason.
        raise RuntimeError(json.load(error).get("error", str(error)))
    if answer.get("status") != "success":
        raise RuntimeError(answer.get("error", answer))
    return answer["data"]["result"]


def wait_for(condition, deadline):
    while time.monotonic() < deadline:
        try:
            if condition():
                return True
        except OSError:
            pass
        time.sleep(0.5)
    return False


def check_live(args):
    for program in ("prometheus", "ip", "unshare"):
        if not shutil.which(program):
            skip("%s is not installed (Debian's %s package)" % (
                program, {"prometheus": "prometheus", "ip": "iproute2"}.get(program, "util-linux")))
    if os.environ.get("ZELVARON_IN_NAMESPACE") != "1":
        if os.geteuid() != 0:
            skip("needs root for a network namespace of its own (the product's fixed ports)")
        environment = dict(os.environ, ZELVARON_IN_NAMESPACE="1")
        probe = subprocess.run(["unshare", "--net", "true"], capture_output=True)
        if probe.returncode != 0:
            skip("cannot make a network namespace here: " + probe.stderr.decode().strip())
        return subprocess.run(["unshare", "--net", "--", "/bin/sh", "-c",
                               'ip link set lo up && exec "$@"', "namespace",
                               sys.executable] + sys.argv, env=environment).returncode

    dashboard = json.load(open(args.dashboard))
    found = expressions(dashboard)
    work = tempfile.mkdtemp(prefix="check_dashboard.")
    processes = []

    def start(name, command):
        log = open(os.path.join(work, name + ".log"), "w")
        process = subprocess.Popen(command, cwd=work, stdout=log, stderr=subprocess.STDOUT)
        processes.append((name, process))
        return process

    def show_logs():
        for name, _ in processes:
            with open(os.path.join(work, name + ".log")) as log:
                lines = log.read().splitlines()[-15:]
            print("--- %s (last lines)\n%s" % (name, "\n".join(lines)))

    try:
        config = os.path.join(work, "prometheus.yml")
        with open(config, "w") as out:
            json.dump({
                "global": {"scrape_interval": "1s", "evaluation_interval": "1s"},
                "rule_files": [os.path.abspath(args.rules)] if args.rules else [],
                "scrape_configs": [{"job_name": "zelvaron", "static_configs": [
                    {"targets": ["127.0.0.1:%d" % METRICS_PORT]}]}],
            }, out)
        host_command = [args.host, "--duration", str(LIVE_DEADLINE_S + 20), "--output",
                        os.devnull, "--engine-setting", "MetricsPort=%d" % METRICS_PORT]
        for camera in CAMERAS:
            host_command += ["--camera", camera]
        start("zelvaron-host", host_command)
        start("zelvaron-publish", [args.publish, "--rate", "50", "--loop", "0", "--wait", "20",
                                   args.recording])
        start("prometheus", ["prometheus", "--config.file=" + config,
                             "--storage.tsdb.path=" + os.path.join(work, "data"),
                             "--web.listen-address=127.0.0.1:%d" % PROMETHEUS_PORT,
                             "--log.level=warn"])
        deadline = time.monotonic() + LIVE_DEADLINE_S
        if not wait_for(lambda: query('up{job="zelvaron"} == 1'), deadline):
            print("FAILED: Prometheus never scraped the host's metrics endpoint")
            show_logs()
            return 1
        pending = {where: substituted(expression, LIVE_VALUES) for where, expression in found}
        errors = {}

        def all_answered():
            for where in list(pending):
                try:
                    if query(pending[where]):
                        del pending[where]
                except RuntimeError as error:
                    errors[where] = str(error)
                    del pending[where]
            return not pending

        wait_for(all_answered, deadline)
        for where, expression in pending.items():
            print("FAILED %s: no data: %s" % (where, expression))
        for where, error in errors.items():
            print("FAILED %s: %s" % (where, error))
        answered = len(found) - len(pending) - len(errors)
        print("check_dashboard: %d of %d expressions return data from a live host"
              % (answered, len(found)))
        failures = len(found) - answered
        if args.rules:
            groups = json.load(urllib.request.urlopen(
                "http://127.0.0.1:%d/api/v1/rules" % PROMETHEUS_PORT, timeout=5))
            rules = [rule for group in groups["data"]["groups"] for rule in group["rules"]]
            # Every rule is evaluated each second: by now each has been, on the live data.
            bad = [rule for rule in rules if rule.get("health") != "ok" or rule.get("lastError")]
            for rule in bad:
                print("FAILED rule %s: health %s %s" % (rule["name"], rule.get("health"),
                                                        rule.get("lastError", "")))
            print("check_dashboard: %d of %d alerting rules evaluate without error"
                  % (len(rules) - len(bad), len(rules)))
            failures += len(bad) + (0 if rules else 1)
        if failures:
            show_logs()
        return 1 if failures else 0
    finally:
        for _, process in reversed(processes):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
        for _, process in processes:
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    sub = parser.add_subparsers(dest="mode", required=True)
    parse = sub.add_parser("parse")
    parse.add_argument("dashboard")
    live = sub.add_parser("live")
    live.add_argument("dashboard")
    live.add_argument("--host", required=True)
    live.add_argument("--publish", required=True)
    live.add_argument("--recording", required=True)
    live.add_argument("--rules")
    args = parser.parse_args()
    # The live check runs its programs in a scratch folder of its own.
    for name in ("dashboard", "host", "publish", "recording", "rules"):
        if getattr(args, name, None):
            setattr(args, name, os.path.abspath(getattr(args, name)))
    if args.mode == "parse":
        return check_parse(args.dashboard)
    return check_live(args)


if __name__ == "__main__":
    sys.exit(main())
