"""The HTML report in a real browser: headless chromium opens the pages of real hmi-host runs and
of a complete sample document, over the DevTools protocol on a pipe (no port). Each page runs
without a script error or a console error, fetches nothing, draws every chart that its document
has data for (painted pixels and drawn points), says "not in this report" for every part that its
document lacks, keeps names from the data as text, and leaves a screenshot in the output folder.

Usage: html_browser_test.py --host HMI_HOST --render RENDER_REPORT --sample FULL.json --out DIR
       html_browser_test.py --skip REASON
Exit status 77 (skipped) where there is no chromium."""
import argparse
import base64
import copy
import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

SKIPPED = 77
STEP_TIMEOUT_S = 60  # per protocol step; a page takes well under a second here
VIEW_WIDTH = 1200

CHARTS = {
    "spectrum": "chart-spectrum",
    "latency-over-time": "chart-latency-over-time",
    "throughput": "chart-throughput",
    "failures-by-code": "chart-failures-by-code",
    "failures-by-system": "chart-failures-by-system",
}

# Runs in the page once it has loaded: what is drawn, and where.
PROBE = r"""
(async () => {
  await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
  const out = {canvases: {}, missing: [], noFailures: [], sections: [], injected: 0, text: '',
               title: document.title, scrollHeight: document.documentElement.scrollHeight};
  const report = document.getElementById('report');
  out.text = report.innerText;
  out.injected = report.querySelectorAll('img, b, script, iframe').length;
  out.sections = Array.from(report.querySelectorAll('section')).map((s) => s.id);
  for (const node of report.querySelectorAll('section .missing')) {
    out.missing.push(node.closest('section').id);
  }
  for (const node of report.querySelectorAll('section .note')) {
    if (node.textContent === 'No failed calls.') out.noFailures.push(node.closest('section').id);
  }
  for (const canvas of document.querySelectorAll('canvas')) {
    const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    let painted = 0;
    for (let i = 3; i < pixels.length; i += 4) if (pixels[i] !== 0) ++painted;
    const chart = Chart.getChart(canvas);
    const entry = {width: canvas.width, height: canvas.height, painted: painted,
                   datasets: [], scales: {}};
    if (chart) {
      chart.data.datasets.forEach((dataset, i) => {
        const drawn = chart.getDatasetMeta(i).data.filter(
            (e) => isFinite(e.x) && isFinite(e.y)).length;
        entry.datasets.push({label: dataset.label, points: dataset.data.length, drawn: drawn});
      });
      const context = canvas.getContext('2d');
      for (const [id, scale] of Object.entries(chart.scales)) {
        context.font = Chart.helpers.toFont(scale.options.ticks.font).string;
        const widest = Math.max(0, ...scale.ticks.map(
            (tick) => context.measureText(String(tick.label)).width));
        entry.scales[id] = {
          type: scale.type, position: scale.position,
          title: scale.options.title.display ? scale.options.title.text : '',
          labels: scale.ticks.map((tick) => String(tick.label)),
          width: scale.width, widestLabel: widest, left: scale.left,
          right: scale.right, chartWidth: chart.width,
        };
      }
    }
    out.canvases[canvas.id] = entry;
  }
  return JSON.stringify(out);
})()
"""


class Browser:
    """One headless chromium, driven over --remote-debugging-pipe (fds 3 and 4)."""

    def __init__(self, program, profile):
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()
        flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--hide-scrollbars", "--mute-audio",
                 f"--user-data-dir={profile}", "--remote-debugging-pipe"]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")

        def pipes():
            os.dup2(to_browser_r, 3)
            os.dup2(from_browser_w, 4)

        self.log = open(Path(profile).parent / "chromium.log", "wb")
        self.process = subprocess.Popen([program] + flags + ["about:blank"], pass_fds=(3, 4),
                                        preexec_fn=pipes, stdin=subprocess.DEVNULL,
                                        stdout=self.log, stderr=self.log)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.buffer = b""
        self.next_id = 0
        self.events = []

    def _read_message(self, deadline):
        while b"\0" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("no answer from chromium")
            ready, _, _ = select.select([self.from_browser], [], [], left)
            if ready:
                chunk = os.read(self.from_browser, 1 << 16)
                if not chunk:
                    raise RuntimeError("chromium closed its pipe")
                self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, params=None, session=None):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + STEP_TIMEOUT_S
        while True:
            answer = self._read_message(deadline)
            if answer.get("id") == self.next_id:
                if "error" in answer:
                    raise RuntimeError(f"{method}: {answer['error']}")
                return answer.get("result", {})
            self.events.append(answer)

    def wait_for(self, method, session):
        deadline = time.monotonic() + STEP_TIMEOUT_S
        for i, event in enumerate(self.events):
            if event.get("method") == method and event.get("sessionId") == session:
                del self.events[i]
                return event
        while True:
            event = self._read_message(deadline)
            if event.get("method") == method and event.get("sessionId") == session:
                return event
            self.events.append(event)

    def close(self):
        try:
            self.call("Browser.close")
        except (RuntimeError, TimeoutError, OSError):
            pass
        try:
            self.process.wait(timeout=STEP_TIMEOUT_S)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        os.close(self.to_browser)
        os.close(self.from_browser)
        self.log.close()


def open_page(browser, page):
    """Loads the page in a new tab; returns what the probe saw and what went wrong."""
    target = browser.call("Target.createTarget", {"url": "about:blank"})["targetId"]
    session = browser.call("Target.attachToTarget",
                           {"targetId": target, "flatten": True})["sessionId"]
    for domain in ("Page", "Runtime", "Log", "Network"):
        browser.call(f"{domain}.enable", session=session)
    browser.call("Emulation.setDeviceMetricsOverride",
                 {"width": VIEW_WIDTH, "height": 900, "deviceScaleFactor": 1, "mobile": False},
                 session=session)
    browser.events.clear()
    url = page.resolve().as_uri()
    browser.call("Page.navigate", {"url": url}, session=session)
    browser.wait_for("Page.loadEventFired", session)
    result = browser.call("Runtime.evaluate",
                          {"expression": PROBE, "awaitPromise": True, "returnByValue": True},
                          session=session)
    problems = []
    if "exceptionDetails" in result:
        problems.append(f"the probe failed: {result['exceptionDetails']}")
        seen = None
    else:
        seen = json.loads(result["result"]["value"])
    for event in browser.events:
        if event.get("sessionId") != session:
            continue
        method, params = event.get("method"), event.get("params", {})
        if method == "Runtime.exceptionThrown":
            details = params["exceptionDetails"]
            text = details.get("exception", {}).get("description") or details.get("text")
            problems.append(f"script error at line {details.get('lineNumber')}: {text}")
        elif method == "Runtime.consoleAPICalled" and params.get("type") in ("error", "assert"):
            args = [a.get("description") or a.get("value") for a in params.get("args", [])]
            problems.append(f"console {params['type']}: {args}")
        elif method == "Log.entryAdded" and params["entry"].get("level") == "error":
            problems.append(f"log error: {params['entry'].get('text')}")
        elif method == "Network.requestWillBeSent":
            request = params["request"]["url"]
            if request != url and not request.startswith(("data:", "blob:")):
                problems.append(f"the page fetched {request}")
    shot = None
    if seen is not None:
        browser.call("Emulation.setDeviceMetricsOverride",
                     {"width": VIEW_WIDTH, "height": max(900, seen["scrollHeight"]),
                      "deviceScaleFactor": 1, "mobile": False}, session=session)
        shot = browser.call("Page.captureScreenshot", {"format": "png"}, session=session)["data"]
    browser.call("Target.closeTarget", {"targetId": target})
    return seen, problems, shot


def has_items(document, field):
    value = document.get(field)
    return isinstance(value, list) and len(value) > 0


def expected_parts(document):
    """What the page must draw for a document: part -> "chart", "missing" or "none"."""
    spectrum = document.get("spectrum")
    parts = {
        "spectrum": ("missing" if not isinstance(spectrum, dict)
                     else "chart" if spectrum.get("all") else "none"),
        "latency-over-time": ("missing" if "series" not in document
                              else "chart" if has_items(document, "series") else "none"),
        "throughput": ("missing" if "series" not in document
                       else "chart" if has_items(document, "series") else "none"),
        "failures-by-code": ("missing" if "failuresByCode" not in document
                             else "chart" if has_items(document, "failuresByCode")
                             else "no failures"),
        "failures-by-system": ("missing" if "failuresBySystem" not in document
                               else "chart" if has_items(document, "failuresBySystem")
                               else "no failures"),
        "parameters": "missing" if "parameters" not in document else "table",
    }
    return parts


def check_page(name, document, seen, problems, must_draw_all=False):
    failures = [f"{name}: {p}" for p in problems]
    if seen is None:
        return failures
    parts = expected_parts(document)
    if must_draw_all:
        not_drawn = [p for p, how in parts.items() if how not in ("chart", "table")]
        if not_drawn:
            failures.append(f"{name}: the sample lacks {not_drawn}")
        if seen["missing"]:
            failures.append(f"{name}: 'not in this report' in {seen['missing']}")
    for part, how in parts.items():
        if part not in seen["sections"]:
            failures.append(f"{name}: no section {part}")
        missing = part in seen["missing"]
        if missing != (how == "missing"):
            failures.append(f"{name}: {part} {'says' if missing else 'does not say'} "
                            f"'not in this report' (expected: {how})")
        if how == "no failures" and part not in seen["noFailures"]:
            failures.append(f"{name}: {part} does not say there were no failed calls")
        if part not in CHARTS:
            continue
        canvas = seen["canvases"].get(CHARTS[part])
        if (canvas is not None) != (how == "chart"):
            failures.append(f"{name}: {part} has {'a' if canvas else 'no'} chart "
                            f"(expected: {how})")
        if canvas is None:
            continue
        area = canvas["width"] * canvas["height"]
        if area == 0 or canvas["painted"] < area // 100:
            failures.append(f"{name}: {part}: {canvas['painted']} of {area} pixels painted")
        for dataset in canvas["datasets"]:
            if dataset["drawn"] == 0 or dataset["drawn"] != dataset["points"]:
                failures.append(f"{name}: {part}: {dataset['label']!r} drew {dataset['drawn']} "
                                f"of {dataset['points']} points")
        for axis, scale in canvas["scales"].items():
            if not scale["title"]:
                failures.append(f"{name}: {part}: axis {axis} has no title")
            # The old page cut its y labels at the left edge.
            if scale["position"] in ("left", "right") and (
                    scale["widestLabel"] > scale["width"] or scale["left"] < 0
                    or scale["right"] > scale["chartWidth"] + 0.5):
                failures.append(f"{name}: {part}: axis {axis}'s labels do not fit: {scale}")
    failures += check_chart_details(name, document, seen)
    return failures


def check_chart_details(name, document, seen):
    failures = []
    spectrum = seen["canvases"].get(CHARTS["spectrum"])
    if spectrum:
        x = spectrum["scales"].get("x", {})
        if x.get("type") != "logarithmic":
            failures.append(f"{name}: the spectrum's x axis is {x.get('type')}, not logarithmic")
        for label in ("0%", "50%", "90%"):
            if label not in x.get("labels", []):
                failures.append(f"{name}: the spectrum's x axis has no {label}: {x.get('labels')}")
        marks = [d for d in spectrum["datasets"] if d["label"] == "p50, p90, p99, p99.9"]
        if not marks or marks[0]["drawn"] != 4:
            failures.append(f"{name}: the spectrum's percentile marks: {marks}")
        lines = [d["label"] for d in spectrum["datasets"]]
        if "succeeded" in document.get("spectrum", {}) and "succeeded calls" not in lines:
            failures.append(f"{name}: the spectrum has no line of the succeeded calls: {lines}")
    for part, field in (("failures-by-code", "failuresByCode"),
                        ("failures-by-system", "failuresBySystem")):
        canvas = seen["canvases"].get(CHARTS[part])
        if canvas and canvas["datasets"][0]["drawn"] != len(document[field]):
            failures.append(f"{name}: {part} drew {canvas['datasets'][0]['drawn']} bars for "
                            f"{len(document[field])} entries")
    return failures


def run_host(host, folder, name, plant_text, extra):
    plant = folder / f"{name}.toml"
    plant.write_text(plant_text)
    page = folder / f"{name}.html"
    run = subprocess.run([host, "get-hierarchies", "--config", str(plant), "--json", "--quiet",
                          "--html", str(page)] + extra,
                         capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=120)
    if not page.exists() or not run.stdout.strip():
        raise RuntimeError(f"hmi-host exited {run.returncode}\n{run.stdout}\n{run.stderr}")
    return page, json.loads(run.stdout)


def render(program, folder, name, document):
    source = folder / f"{name}.json"
    source.write_text(json.dumps(document))
    page = folder / f"{name}.html"
    subprocess.run([program, str(source), str(page)], check=True, timeout=60)
    return page


def save_screenshot(out, name, data):
    out.mkdir(parents=True, exist_ok=True)
    # Written whole, then renamed: two runs at once leave one complete picture.
    fd, scratch = tempfile.mkstemp(prefix=f".{name}.", suffix=".png", dir=out)
    with os.fdopen(fd, "wb") as file:
        file.write(base64.b64decode(data))
    os.chmod(scratch, 0o644)
    os.replace(scratch, out / f"{name}.png")
    return out / f"{name}.png"


HEALTHY = ("[[system]]\nid = 1\npart_size = 2\ndelay_ms = 1\n" +
           "".join(f'[[system.hierarchy]]\nid = [1, 0, 0, 0, 0, {i}]\nname = "H{i}"\n'
                   for i in range(1, 6)))
FAILING = "[[system]]\nid = 1\nfault = \"service-unavailable\"\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host")
    parser.add_argument("--render")
    parser.add_argument("--sample")
    parser.add_argument("--out")
    parser.add_argument("--chromium", default="")
    parser.add_argument("--skip", default="")
    args = parser.parse_args()
    if args.skip:
        print(f"SKIPPED: {args.skip}")
        return SKIPPED
    chromium = args.chromium or shutil.which("chromium") or shutil.which("chromium-browser")
    if not chromium or not os.access(chromium, os.X_OK):
        print("SKIPPED: no chromium on this machine (scripts/install-deps.sh installs it)")
        return SKIPPED

    out = Path(args.out)
    failures = []
    with tempfile.TemporaryDirectory(prefix="hmi_html_browser_") as scratch:
        folder = Path(scratch)
        sample = json.loads(Path(args.sample).read_text(encoding="utf-8"))
        run_page, run_document = run_host(args.host, folder, "run", HEALTHY,
                                          ["--clients", "2", "--repeat", "40"])
        failing_page, failing_document = run_host(args.host, folder, "run-failing", FAILING,
                                                  ["--clients", "2", "--repeat", "20"])
        # The run's document without the parts that newer writers add: the page of an older
        # writer's document says what it lacks.
        older = copy.deepcopy(failing_document)
        for field in ("spectrum", "series", "parameters", "thresholds", "notSent",
                      "latencySucceededUs"):
            older.pop(field, None)
        # A merged document may hold the parameters of each of its runs.
        merged = copy.deepcopy(sample)
        second = dict(sample["parameters"], machine={"host": "bench-8", "cores": 8})
        merged["parameters"] = [sample["parameters"], second]
        cases = [
            ("run", run_page, run_document, False),
            ("run-failing", failing_page, failing_document, False),
            ("sample", render(args.render, folder, "sample", sample), sample, True),
            ("older", render(args.render, folder, "older", older), older, False),
            ("merged", render(args.render, folder, "merged", merged), merged, True),
            ("empty", render(args.render, folder, "empty", {}), {}, False),
        ]
        profile = folder / "profile"
        profile.mkdir()
        browser = Browser(chromium, profile)
        try:
            for name, page, document, complete in cases:
                seen, problems, shot = open_page(browser, page)
                found = check_page(name, document, seen, problems, complete)
                if shot is not None:
                    picture = save_screenshot(out, name, shot)
                    if picture.stat().st_size < 10000:
                        found.append(f"{name}: the screenshot has {picture.stat().st_size} "
                                     "bytes")
                    print(f"{name}: screenshot {picture}")
                failures += found
                if name == "sample" and seen is not None:
                    # Names that look like markup are shown as text, not made into elements.
                    if seen["injected"] != 0:
                        failures.append(f"sample: {seen['injected']} elements from the data")
                    for text in ("</script><img src=x onerror=alert(1)>",
                                 "</script><b>bold</b>", "Interrupted", "p99>5ms", "breached",
                                 "bench-7, 15 cores"):
                        if text not in seen["text"]:
                            failures.append(f"sample: the page does not show {text!r}")
                if name == "merged" and seen is not None:
                    for text in ("run 1", "run 2", "bench-7, 15 cores", "bench-8, 8 cores"):
                        if text not in seen["text"]:
                            failures.append(f"merged: the page does not show {text!r}")
                if name == "empty" and seen is not None:
                    expected = set(CHARTS) | {"parameters"}
                    if not expected <= set(seen["missing"]) or seen["canvases"]:
                        failures.append(f"empty: missing notes {seen['missing']}, "
                                        f"charts {list(seen['canvases'])}")
        finally:
            browser.close()

    for failure in failures:
        print("FAILED:", failure)
    print(f"{len(cases) - len({f.split(':')[0] for f in failures})} of {len(cases)} pages "
          "passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
