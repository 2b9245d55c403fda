"""The HTML page of a load run: it parses, its tags are balanced, it needs nothing from
elsewhere, its summary agrees with the JSON report of the same run and its histogram has one bar
per non-empty bucket. Usage: html_report_test.py HMI_HOST"""
import json
import subprocess
import sys
import tempfile
from html.parser import HTMLParser
from pathlib import Path

VOID = {"meta", "br", "hr", "img", "input", "link"}


class Page(HTMLParser):
    def __init__(self):
        super().__init__()
        self.stack = []
        self.problems = []
        self.svg = None  # id of the svg being read
        self.bars = {}
        self.polylines = {}
        self.cell = None
        self.cells = []
        self.tags = set()

    def handle_starttag(self, tag, attrs):
        attributes = dict(attrs)
        self.tags.add(tag)
        for name, value in attrs:
            if name in ("src", "href") or (value or "").startswith(("http:", "https:")):
                if name != "xmlns":
                    self.problems.append(f"reference to elsewhere: <{tag} {name}={value}>")
        if tag == "svg":
            self.svg = attributes.get("id")
        if tag == "rect" and attributes.get("class") == "bar":
            self.bars[self.svg] = self.bars.get(self.svg, 0) + 1
        if tag == "polyline":
            self.polylines.setdefault(self.svg, set()).add(attributes.get("class"))
        if tag in ("th", "td"):
            self.cell = ""
        if tag not in VOID:
            self.stack.append(tag)

    def handle_startendtag(self, tag, attrs):
        # <rect .../>: a start without a separate end.
        self.handle_starttag(tag, attrs)
        if tag not in VOID:
            self.stack.pop()

    def handle_endtag(self, tag):
        if not self.stack or self.stack[-1] != tag:
            self.problems.append(f"</{tag}> closes {self.stack[-1:] or 'nothing'}")
            return
        self.stack.pop()
        if tag == "svg":
            self.svg = None
        if tag in ("th", "td"):
            self.cells.append(self.cell)
            self.cell = None

    def handle_data(self, data):
        if self.cell is not None:
            self.cell += data


def main():
    host = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory(prefix="hmi_html_report_") as folder:
        plant = Path(folder) / "plant.toml"
        text = "[[system]]\nid = 1\npart_size = 2\ndelay_ms = 1\n"
        for i in range(1, 6):
            text += f'[[system.hierarchy]]\nid = [1, 0, 0, 0, 0, {i}]\nname = "H{i} <&>"\n'
        plant.write_text(text)
        page_path = Path(folder) / "run.html"
        run = subprocess.run(
            [host, "get-hierarchies", "--config", str(plant), "--clients", "2", "--repeat", "30",
             "--json", "--html", str(page_path)],
            capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=120)
        if run.returncode != 0:
            print(f"hmi-host exited {run.returncode}\n{run.stdout}\n{run.stderr}")
            return 1
        summary = json.loads(run.stdout)
        page = Page()
        page.feed(page_path.read_text(encoding="utf-8"))
        page.close()

    failures += page.problems
    if page.stack:
        failures.append(f"never closed: {page.stack}")
    if "script" in page.tags:
        failures.append("the page has a script")
    if page.bars.get("histogram", 0) != len(summary["histogram"]):
        failures.append(f"{page.bars.get('histogram', 0)} bars for "
                        f"{len(summary['histogram'])} non-empty buckets")
    if page.polylines.get("over-time") != {"p50", "max"}:
        failures.append(f"latency over time has {page.polylines.get('over-time')}")
    cells = page.cells
    try:
        calls = cells[cells.index("calls") + 1]
        if int(calls) != summary["calls"]:
            failures.append(f"the page says {calls} calls, the JSON {summary['calls']}")
    except (ValueError, IndexError):
        failures.append(f"no calls in the summary table: {cells}")
    for name in ("completed", "failed", "latency p50", "latency p99", "calls/s"):
        if name not in cells:
            failures.append(f"the summary table has no row {name!r}")

    for failure in failures:
        print("FAILED:", failure)
    print(f"{1 if not failures else 0} passed, {1 if failures else 0} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
