"""The HTML page of a load run without a browser: it parses with balanced tags, fetches nothing,
holds the run's JSON document as data (the same document as --json prints), and the chart
library and the drawing script inline, byte for byte as built in.
Usage: html_report_test.py HMI_HOST CHART_LIBRARY DRAWING_SCRIPT"""
import json
import subprocess
import sys
import tempfile
from html.parser import HTMLParser
from pathlib import Path

VOID = {"meta", "br", "hr", "img", "input", "link"}


class Page(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=False)
        self.stack = []
        self.problems = []
        self.scripts = []  # (attributes, text)
        self.script = None

    def handle_starttag(self, tag, attrs):
        for name, value in attrs:
            if name in ("src", "href") or (value or "").startswith(("http:", "https:", "//")):
                self.problems.append(f"reference to elsewhere: <{tag} {name}={value}>")
        if tag == "script":
            self.script = (dict(attrs), "")
        if tag not in VOID:
            self.stack.append(tag)

    def handle_endtag(self, tag):
        if not self.stack or self.stack[-1] != tag:
            self.problems.append(f"</{tag}> closes {self.stack[-1:] or 'nothing'}")
            return
        self.stack.pop()
        if tag == "script":
            self.scripts.append(self.script)
            self.script = None

    def handle_data(self, data):
        if self.script is not None:
            self.script = (self.script[0], self.script[1] + data)


def main():
    host, library, drawing = sys.argv[1:4]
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
    kinds = [attributes.get("type", "") for attributes, _ in page.scripts]
    if kinds != ["application/json", "", ""]:
        failures.append(f"the scripts are {kinds}, not the data, the library and the drawing")
    else:
        (data_attributes, data), (_, library_text), (_, drawing_text) = page.scripts
        if data_attributes.get("id") != "report-data":
            failures.append(f"the data element is {data_attributes}")
        if json.loads(data) != summary:
            failures.append("the page's document differs from the one --json printed")
        for name, text, path in (("chart library", library_text, library),
                                 ("drawing script", drawing_text, drawing)):
            if text.strip() != Path(path).read_text(encoding="utf-8").strip():
                failures.append(f"the page's {name} is not {path}")

    for failure in failures:
        print("FAILED:", failure)
    print(f"{1 if not failures else 0} passed, {1 if failures else 0} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
