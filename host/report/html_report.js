// Draws the page of a load run from its JSON document, the <script id="report-data"> element:
// the run's parameters, the figures, the percentile spectrum, latency and calls over time and
// the failures. A part the document lacks is said to be missing, never a script error: the same
// page serves documents of older and newer writers and merged documents of several runs.
// Every text from the document goes in as text (textContent), never as markup.
(function() {
'use strict';

const MISSING = 'not in this report';
const root = document.getElementById('report');

// ----- small helpers -----

function element(tag, className, text) {
    const node = document.createElement(tag);
    if (className) {
        node.className = className;
    }
    if (text !== undefined && text !== null) {
        node.textContent = String(text);
    }
    return node;
}

function isNumber(value) { return typeof value === 'number' && isFinite(value); }

function isObject(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function section(id, title) {
    const node = element('section');
    node.id = id;
    node.appendChild(element('h2', null, title));
    root.appendChild(node);
    return node;
}

function missingNote(parent, what) {
    parent.appendChild(element('p', 'missing', what + ': ' + MISSING + '.'));
}

function plainNote(parent, text) { parent.appendChild(element('p', 'note', text)); }

function integerText(value) {
    return isNumber(value) ? Math.round(value).toLocaleString('en-US') : '\u2014';
}

function numberText(value, digits) {
    return isNumber(value) ? value.toLocaleString('en-US', {
        minimumFractionDigits: digits,
        maximumFractionDigits: digits,
    }) :
                             '\u2014';
}

// As the printed summary writes durations: 850 ns, 20.1 µs, 20.03 ms, 1.500 s.
function durationText(microseconds) {
    if (!isNumber(microseconds)) {
        return '\u2014';
    }
    if (microseconds < 1) {
        return Math.round(microseconds * 1000) + ' ns';
    }
    if (microseconds < 1000) {
        return microseconds.toFixed(1) + ' \u00b5s';
    }
    if (microseconds < 1e6) {
        return (microseconds / 1000).toFixed(2) + ' ms';
    }
    return (microseconds / 1e6).toFixed(3) + ' s';
}

function secondsText(value) {
    return isNumber(value) ? value.toLocaleString('en-US') + ' s' : '\u2014';
}

// One unit for a whole axis, by its largest value.
function latencyUnit(largestUs) {
    if (largestUs >= 1e6) {
        return {name: 's', perUs: 1e-6};
    }
    if (largestUs >= 1000) {
        return {name: 'ms', perUs: 1e-3};
    }
    return {name: '\u00b5s', perUs: 1};
}

// Codes are hexadecimal text in newer documents, numbers in older ones.
function codeText(code) {
    if (typeof code === 'string') {
        return code;
    }
    if (isNumber(code)) {
        return '0x' + (code >>> 0).toString(16).toUpperCase().padStart(8, '0');
    }
    return '?';
}

function systemText(system) {
    if (system === null) {
        return 'none (GetHierarchies itself failed)';
    }
    return 'system ' + String(system);
}

function valueText(value) {
    if (value === null || value === undefined) {
        return 'none';
    }
    if (typeof value === 'boolean') {
        return value ? 'yes' : 'no';
    }
    if (isNumber(value)) {
        return value.toLocaleString('en-US');
    }
    if (typeof value === 'object') {
        return JSON.stringify(value);
    }
    return String(value);
}

function table(parent, className, header, rows) {
    const node = element('table', className);
    if (header) {
        const row = element('tr');
        header.forEach((cell) => row.appendChild(element('th', null, cell)));
        node.appendChild(element('thead')).appendChild(row);
    }
    const body = node.appendChild(element('tbody'));
    // A cell is text, a node, or {text, className, span}.
    rows.forEach((cells) => {
        const row = element('tr');
        cells.forEach((cell, index) => {
            const td = element(index === 0 ? 'th' : 'td');
            if (cell instanceof Node) {
                td.appendChild(cell);
            } else if (isObject(cell)) {
                td.textContent = cell.text;
                td.className = cell.className || '';
                td.colSpan = cell.span || 1;
            } else {
                td.textContent = cell;
            }
            row.appendChild(td);
        });
        body.appendChild(row);
    });
    parent.appendChild(node);
    return node;
}

// A chart in its own box; a chart that cannot be drawn says so on the page and in the
// console, and the rest of the page is still drawn.
function chart(parent, id, height, config) {
    if (typeof Chart === 'undefined') {
        plainNote(parent, 'The chart library is missing from this page.');
        console.error('no chart library');
        return null;
    }
    const box = parent.appendChild(element('div', 'chart'));
    box.style.height = height + 'px';
    const canvas = box.appendChild(element('canvas'));
    canvas.id = id;
    try {
        return new Chart(canvas, config);
    } catch (error) {
        box.remove();
        plainNote(parent, 'This chart could not be drawn: ' + error.message);
        console.error(error);
        return null;
    }
}

// A box above a latency chart that switches its latency axis between linear and log.
function logSwitch(parent, id) {
    const label = parent.appendChild(element('label', 'switch'));
    const box = label.appendChild(element('input'));
    box.type = 'checkbox';
    box.id = id;
    label.appendChild(document.createTextNode(' logarithmic latency axis'));
    return (chartObject) => {
        if (!chartObject) {
            label.remove();
            return;
        }
        box.addEventListener('change', () => {
            chartObject.options.scales.y.type = box.checked ? 'logarithmic' : 'linear';
            chartObject.update();
        });
    };
}

function axisTitle(text) { return {display: true, text: text, font: {weight: 'bold'}}; }

// ----- the document -----

let report = null;
try {
    report = JSON.parse(document.getElementById('report-data').textContent);
} catch (error) {
    plainNote(root, 'The data of this report cannot be read: ' + error.message);
    return;
}
if (!isObject(report)) {
    plainNote(root, 'The data of this report is not a load run.');
    return;
}

if (typeof Chart !== 'undefined') {
    Chart.defaults.animation = false;
    Chart.defaults.maintainAspectRatio = false;
    Chart.defaults.font.family = getComputedStyle(document.body).fontFamily;
    Chart.defaults.color = '#333';
}

// The parameters of one run, or of each run of a merged report.
const runs = Array.isArray(report.parameters) ? report.parameters.filter(isObject) :
    isObject(report.parameters)               ? [report.parameters] :
                                                [];

// ----- title and interruption -----

(function title() {
    const when = runs.length === 1 && typeof runs[0].date === 'string' ? runs[0].date : '';
    if (when) {
        document.title = 'hmi-host load run, ' + when;
        root.appendChild(element('p', 'subtitle', when));
    }
    if (report.interrupted === true) {
        root.appendChild(element(
            'p', 'banner',
            'Interrupted: the run was stopped before its end; the figures cover the calls ' +
                'measured until then.'));
    }
})();

// ----- parameters -----

(function parameters() {
    const node = section('parameters', 'Run');
    if (runs.length === 0) {
        missingNote(node, 'The run\u2019s parameters');
        return;
    }
    const rows = [
        [
            'command line',
            (p) => {
                // Text, or the arguments as a list.
                const line = Array.isArray(p.commandLine) ? p.commandLine.join(' ') : p.commandLine;
                return line === undefined ? '\u2014' : element('code', null, valueText(line));
            }
        ],
        ['settings file', (p) => (p.config === null ? 'none (built-in plant)' : p.config)],
        ['plant', (p) => p.plant],
        ['clients', (p) => p.clients],
        [
            'rate',
            (p) =>
                (p.rate === null      ? 'none: each client calls again once its call ended' :
                     isNumber(p.rate) ? numberText(p.rate, 1) + ' calls/s' :
                                        p.rate)
        ],
        [
            'duration',
            (p) => (p.durationS === null ? 'none (by --repeat)' : secondsText(p.durationS))
        ],
        ['warm-up', (p) => secondsText(p.warmupS)],
        ['repeat', (p) => p.repeat],
        ['call timeout', (p) => (p.callTimeoutS === null ? 'none' : secondsText(p.callTimeoutS))],
        ['date (UTC)', (p) => p.date],
        ['version', (p) => p.version],
        [
            'machine',
            (p) => {
                const machine = p.machine;
                if (!isObject(machine)) {
                    return machine;
                }
                const cores = isNumber(machine.cores) ? ', ' + machine.cores + ' cores' : '';
                return valueText(machine.host) + cores;
            }
        ],
    ];
    const header = runs.length > 1 ? [''].concat(runs.map((_, i) => 'run ' + (i + 1))) : null;
    table(node, 'parameters', header, rows.map(([name, cell]) => [name].concat(runs.map((p) => {
        const value = cell(p);
        if (value instanceof Node) {
            return value;
        }
        return value === undefined ? '\u2014' : valueText(value);
    }))));
})();

// ----- figures -----

(function figures() {
    const node = section('summary', 'Figures');
    const calls = report.calls;
    const failedOrTimedOut = (isNumber(report.failed) ? report.failed : 0) +
        (isNumber(report.timedOut) ? report.timedOut : 0);
    const errorPercent = isNumber(report.errorPercent) ? report.errorPercent :
        isNumber(calls) && calls > 0                   ? 100 * failedOrTimedOut / calls :
                                                         null;
    const rows = [
        ['calls', integerText(calls)],
        ['completed', integerText(report.completed)],
        ['failed', integerText(report.failed)],
        [
            'timed out',
            integerText(report.timedOut) +
                (isNumber(report.aborted) ? ' (' + integerText(report.aborted) + ' aborted)' : '')
        ],
        [
            'not sent',
            report.notSent === undefined ? {text: MISSING, className: 'absent'} :
                                           integerText(report.notSent)
        ],
        ['errors', errorPercent === null ? '\u2014' : numberText(errorPercent, 3) + ' %'],
        ['measured time', isNumber(report.seconds) ? report.seconds.toFixed(3) + ' s' : '\u2014'],
        ['calls/s', numberText(report.callsPerSecond, 1)],
        [
            'callbacks',
            integerText(report.callbacks) + ' (' + numberText(report.callbacksPerSecond, 1) + '/s)'
        ],
        [
            'records',
            integerText(report.records) + ' (' + numberText(report.recordsPerSecond, 1) + '/s)'
        ],
    ];
    if (isObject(report.rate)) {
        rows.push(['rate asked', numberText(report.rate.asked, 1) + ' calls/s']);
        rows.push(['rate held', numberText(report.rate.held, 1) + ' calls/s']);
    }
    table(node, 'figures', null, rows);

    const columns = ['count', 'min', 'mean', 'p50', 'p90', 'p99', 'p99.9', 'p99.99', 'max'];
    const latencyRows = [
        ['all calls', report.latencyUs],
        ['succeeded calls', report.latencySucceededUs],
        ['first callback', report.firstCallbackUs],
    ].map(([name, figures]) => {
        if (!isObject(figures)) {
            return [name, {text: MISSING, className: 'absent', span: columns.length}];
        }
        return [name].concat(columns.map((column) => {
            if (column === 'count') {
                return integerText(figures.count);
            }
            return figures.count === 0 ? '\u2014' : durationText(figures[column]);
        }));
    });
    node.appendChild(element('h3', null, 'Latency, from each call\u2019s intended start'));
    table(node, 'latency', [''].concat(columns), latencyRows);

    node.appendChild(element('h3', null, 'Thresholds'));
    if (!Array.isArray(report.thresholds)) {
        missingNote(node, 'Thresholds');
    } else if (report.thresholds.length === 0) {
        plainNote(node, 'None were set.');
    } else {
        table(
            node, 'thresholds', ['threshold', 'value', 'verdict'],
            report.thresholds.filter(isObject).map((threshold) => {
                const verdict = element(
                    'span', threshold.breached ? 'breached' : 'held',
                    threshold.breached ? 'breached' : 'held');
                return [valueText(threshold.expression), valueText(threshold.value), verdict];
            }));
    }
})();

// ----- percentile spectrum -----

// A spectrum's points as fractions 0..1, sorted: documents may give p in percent (50, 99.9)
// or as a fraction; a spectrum reaches 100 %, so a largest p above 1 means percent.
function spectrumPoints(points) {
    if (!Array.isArray(points)) {
        return null;
    }
    const valid =
        points.filter((point) => isObject(point) && isNumber(point.p) && isNumber(point.us));
    const largest = valid.reduce((most, point) => Math.max(most, point.p), 0);
    const scale = largest > 1 ? 0.01 : 1;
    return valid.map((point) => ({p: Math.min(1, Math.max(0, point.p * scale)), us: point.us}))
        .sort((a, b) => a.p - b.p);
}

// The labels of the spectrum's x axis: 1/(1-p) at 1, 2, 10, 100, ... is 0 %, 50 %, 90 %,
// 99 %, 99.9 %, ...
function percentLabel(x) {
    if (Math.abs(x - 2) < 1e-9) {
        return '50%';
    }
    const decades = Math.round(Math.log10(x));
    if (decades <= 0) {
        return '0%';
    }
    return (100 - Math.pow(10, 2 - decades)).toFixed(Math.max(0, decades - 2)) + '%';
}

// Draws the percentile marks: a dashed line from the axis to the curve and the label.
const percentileMarks = {
    id: 'percentileMarks',
    afterDatasetsDraw(chartObject, args, options) {
        const marks = options && options.marks;
        if (!Array.isArray(marks)) {
            return;
        }
        const ctx = chartObject.ctx;
        const x = chartObject.scales.x;
        const y = chartObject.scales.y;
        ctx.save();
        ctx.font = 'bold 12px ' + Chart.defaults.font.family;
        ctx.textBaseline = 'bottom';
        // Marks that fall on one place (p99 and p99.9 of a short run are both its largest
        // value) share one label.
        const places = [];
        marks.forEach((mark) => {
            const px = x.getPixelForValue(mark.x);
            const last = places[places.length - 1];
            if (last && Math.abs(last.px - px) < 1) {
                last.names.push(mark.name);
                last.text = mark.text;
            } else {
                places.push(
                    {px: px, py: y.getPixelForValue(mark.y), names: [mark.name], text: mark.text});
            }
        });
        places.forEach((place, index) => {
            const px = place.px;
            const py = place.py;
            ctx.strokeStyle = '#c0392b';
            ctx.setLineDash([4, 3]);
            ctx.beginPath();
            ctx.moveTo(px, y.bottom);
            ctx.lineTo(px, py);
            ctx.stroke();
            ctx.setLineDash([]);
            ctx.fillStyle = '#c0392b';
            const label = place.names.join(', ') + ' ' + place.text;
            const width = ctx.measureText(label).width;
            // Left of the line where the label would leave the plot; staggered so that
            // neighbours do not overlap.
            const lx = px + 4 + width > chartObject.chartArea.right ? px - 4 - width : px + 4;
            const ly =
                Math.max(chartObject.chartArea.top + 14 * (index + 1), py - 6 - 14 * (index % 2));
            ctx.fillText(label, lx, Math.min(ly, y.bottom - 4));
        });
        ctx.restore();
    },
};

(function spectrum() {
    const node = section('spectrum', 'Latency by percentile');
    const source = isObject(report.spectrum) ? report.spectrum : null;
    const all = source ? spectrumPoints(source.all) : null;
    const succeeded = source ? spectrumPoints(source.succeeded) : null;
    if (!all || all.length === 0) {
        if (source && Array.isArray(source.all)) {
            plainNote(node, 'No latency was recorded.');
        } else {
            missingNote(node, 'The percentile spectrum');
        }
        return;
    }
    const figures = isObject(report.latencyUs) ? report.latencyUs : {};
    const count = isNumber(figures.count) && figures.count > 1 ? figures.count :
        isNumber(report.calls) && report.calls > 1             ? report.calls :
                                                                 10;
    // The largest value is that of the one call in `count`: 1/(1-p) = count. A run of a few
    // calls has no 90 %.
    const right = Math.max(2, count);
    const xOf = (p) => (p >= 1 ? right : Math.min(right, 1 / (1 - p)));
    const largest =
        Math.max(...all.map((point) => point.us), ...(succeeded || []).map((point) => point.us));
    const unit = latencyUnit(largest);
    const line = (points) => points.map((point) => ({x: xOf(point.p), y: point.us * unit.perUs}));
    const datasets = [{
        label: 'all calls',
        data: line(all),
        borderColor: '#1f5fa8',
        backgroundColor: '#1f5fa8',
        borderWidth: 2,
        pointRadius: 0,
    }];
    if (succeeded && succeeded.length > 0) {
        datasets.push({
            label: 'succeeded calls',
            data: line(succeeded),
            borderColor: '#3a9a5b',
            backgroundColor: '#3a9a5b',
            borderWidth: 1.5,
            borderDash: [6, 3],
            pointRadius: 0,
        });
    }
    // The marks: from the document's figures where it has them, else read off the curve.
    const marks = [['p50', 0.5], ['p90', 0.9], ['p99', 0.99], ['p99.9', 0.999]].map(([name, p]) => {
        let us = figures[name];
        if (!isNumber(us)) {
            const point = all.find((candidate) => candidate.p >= p) || all[all.length - 1];
            us = point.us;
        }
        return {x: xOf(p), y: us * unit.perUs, name: name, text: durationText(us)};
    });
    datasets.push({
        label: 'p50, p90, p99, p99.9',
        type: 'scatter',
        data: marks.map((mark) => ({x: mark.x, y: mark.y})),
        borderColor: '#c0392b',
        backgroundColor: '#c0392b',
        pointRadius: 4,
    });
    const decades = [1, 2];
    for (let x = 10; x <= right; x *= 10) {
        decades.push(x);
    }
    const connect = logSwitch(node, 'log-spectrum');
    connect(chart(node, 'chart-spectrum', 380, {
        type: 'line',
        data: {datasets: datasets},
        options: {
            parsing: false,
            normalized: true,
            interaction: {mode: 'nearest', intersect: false},
            scales: {
                x: {
                    type: 'logarithmic',
                    min: 1,
                    max: right,
                    title: axisTitle('percentile (log scale of 1/(1\u2212p))'),
                    afterBuildTicks(scale) {
                        scale.ticks = decades.map((value) => ({value: value}));
                        if (right / decades[decades.length - 1] > 1.5) {
                            scale.ticks.push({value: right});
                        }
                    },
                    ticks: {
                        autoSkip: false,
                        callback: (value) =>
                            (value === right && right / decades[decades.length - 1] > 1.5 ?
                                 'max' :
                                 percentLabel(value)),
                    },
                },
                y: {
                    type: 'linear',
                    beginAtZero: true,
                    title: axisTitle('latency (' + unit.name + ')'),
                },
            },
            plugins: {
                percentileMarks: {marks: marks},
                tooltip: {
                    callbacks: {
                        title: (items) => items.length === 0 ?
                            '' :
                            'p ' + (100 - 100 / items[0].parsed.x).toPrecision(6) + ' %',
                        label: (item) =>
                            item.dataset.label + ': ' + durationText(item.parsed.y / unit.perUs),
                    },
                },
            },
        },
        plugins: [percentileMarks],
    }));
})();

// ----- over time -----

const series = Array.isArray(report.series) ? report.series.filter(isObject) : null;
const timeTitle = (function() {
    const first =
        series && series.find((entry) => entry.wallClock !== undefined && entry.wallClock !== null);
    return first && isNumber(first.t) ?
        'time (s; ' + valueText(first.wallClock) + ' at ' + first.t + ' s)' :
        'time since the measured part began (s)';
})();
// Each entry counts one interval; its width is the usual step between entries.
const interval = (function() {
    if (!series || series.length < 2) {
        return 1;
    }
    const steps = [];
    for (let i = 1; i < series.length; ++i) {
        const step = series[i].t - series[i - 1].t;
        if (isNumber(step) && step > 0) {
            steps.push(step);
        }
    }
    steps.sort((a, b) => a - b);
    return steps.length ? steps[Math.floor(steps.length / 2)] : 1;
})();

// Each entry is drawn at the middle of its interval; the axis runs from the start of the first
// to the end of the last.
const timed = series ? series.filter((entry) => isNumber(entry.t)) : [];
const timeRange = (function() {
    const times = timed.map((entry) => entry.t);
    return times.length ? {min: Math.min(...times), max: Math.max(...times) + interval} : {};
})();

function timeAxis() {
    return Object.assign(
        {type: 'linear', title: axisTitle(timeTitle), ticks: {maxTicksLimit: 12}}, timeRange);
}

function wallClockTitle(items) {
    if (items.length === 0) {
        return '';
    }
    const entry = timed[items[0].dataIndex];
    if (!entry) {
        return '';
    }
    const when = entry.wallClock !== undefined ? ', from ' + valueText(entry.wallClock) : '';
    return entry.t + ' s to ' + (entry.t + interval) + ' s' + when;
}

(function latencyOverTime() {
    const node = section('latency-over-time', 'Latency over time');
    if (!series) {
        missingNote(node, 'The per-second series');
        return;
    }
    const lines = [
        ['p50Us', 'p50', '#1f5fa8'], ['p99Us', 'p99', '#e08a1e'], ['maxUs', 'max', '#c0392b']
    ].filter(([field]) => series.some((entry) => isNumber(entry[field])));
    if (lines.length === 0) {
        plainNote(
            node,
            series.length === 0 ? 'The series is empty.' :
                                  'No latency was recorded in the series.');
        return;
    }
    const largest = Math.max(...series.map(
        (entry) =>
            Math.max(...lines.map(([field]) => (isNumber(entry[field]) ? entry[field] : 0)))));
    const unit = latencyUnit(largest);
    const connect = logSwitch(node, 'log-latency-over-time');
    connect(chart(node, 'chart-latency-over-time', 340, {
        type: 'line',
        data: {
            datasets:
                lines.map(([field, label, colour]) => ({
                              label: label,
                              data: timed.map(
                                  (entry) => ({
                                      x: entry.t + interval / 2,
                                      y: isNumber(entry[field]) ? entry[field] * unit.perUs : null,
                                  })),
                              borderColor: colour,
                              backgroundColor: colour,
                              borderWidth: 1.5,
                              pointRadius: series.length > 120 ? 0 : 2,
                              spanGaps: false,
                          })),
        },
        options: {
            parsing: false,
            interaction: {mode: 'index', intersect: false},
            scales: {
                x: timeAxis(),
                y: {beginAtZero: true, title: axisTitle('latency (' + unit.name + ')')},
            },
            plugins: {
                tooltip: {
                    callbacks: {
                        title: wallClockTitle,
                        label: (item) =>
                            item.dataset.label + ': ' + durationText(item.parsed.y / unit.perUs),
                    },
                },
            },
        },
    }));
})();

(function throughput() {
    const node = section('throughput', 'Calls and failures per second');
    if (!series) {
        missingNote(node, 'The per-second series');
        return;
    }
    if (series.length === 0) {
        plainNote(node, 'The series is empty.');
        return;
    }
    const perSecond = (field) =>
        timed.map((entry) => ({
                      x: entry.t + interval / 2,
                      y: isNumber(entry[field]) ? entry[field] / interval : null,
                  }));
    const lines = [
        ['calls', 'calls/s', '#1f5fa8', 'y'],
        ['completed', 'completed/s', '#3a9a5b', 'y'],
        ['failed', 'failed/s', '#c0392b', 'failures'],
        ['timedOut', 'timed out/s', '#8e44ad', 'failures'],
        ['notSent', 'not sent/s', '#7f8c8d', 'failures'],
    ].filter(([field]) => series.some((entry) => isNumber(entry[field])));
    chart(node, 'chart-throughput', 340, {
        type: 'line',
        data: {
            datasets: lines.map(([field, label, colour, axis]) => ({
                                    label: label,
                                    data: perSecond(field),
                                    yAxisID: axis,
                                    borderColor: colour,
                                    backgroundColor: colour,
                                    borderWidth: axis === 'y' ? 2 : 1.5,
                                    borderDash: field === 'completed' ? [5, 3] : [],
                                    pointRadius: series.length > 120 ? 0 : 2,
                                })),
        },
        options: {
            parsing: false,
            interaction: {mode: 'index', intersect: false},
            scales: {
                x: timeAxis(),
                y: {beginAtZero: true, position: 'left', title: axisTitle('calls/s')},
                failures: {
                    beginAtZero: true,
                    position: 'right',
                    suggestedMax: 1,
                    grid: {drawOnChartArea: false},
                    title: axisTitle('failed, timed out, not sent /s'),
                },
            },
            plugins: {tooltip: {callbacks: {title: wallClockTitle}}},
        },
    });
})();

// ----- failures -----

function failureChart(id, title, entries, label, name) {
    const node = section(id, title);
    if (!Array.isArray(entries)) {
        missingNote(node, title);
        return;
    }
    const valid = entries.filter((entry) => isObject(entry) && isNumber(entry.count));
    if (valid.length === 0) {
        plainNote(node, 'No failed calls.');
        return;
    }
    const labels = valid.map(label);
    const total = valid.reduce((sum, entry) => sum + entry.count, 0);
    chart(node, 'chart-' + id, Math.max(140, 60 + 34 * valid.length), {
        type: 'bar',
        data: {
            labels: labels,
            datasets: [{
                label: 'failed calls',
                data: valid.map((entry) => entry.count),
                backgroundColor: '#c0392b',
            }],
        },
        options: {
            indexAxis: 'y',
            scales: {
                x: {beginAtZero: true, title: axisTitle('failed calls'), ticks: {precision: 0}},
                y: {title: axisTitle(name)},
            },
            plugins: {legend: {display: false}},
        },
    });
    table(
        node, 'counts', [name, 'failed calls', 'share'],
        valid.map(
            (entry, i) =>
                [labels[i],
                 integerText(entry.count),
                 numberText(100 * entry.count / total, 1) + ' %',
    ]));
}

failureChart(
    'failures-by-code', 'Failures by code', report.failuresByCode,
    (entry) => codeText(entry.code) +
        (typeof entry.name === 'string' && entry.name ? ' ' + entry.name : ''),
    'code');
failureChart(
    'failures-by-system', 'Failures by system', report.failuresBySystem,
    (entry) => systemText(entry.system === undefined ? null : entry.system), 'system');

const footer = element('footer');
footer.appendChild(element(
    'span', null,
    'Charts drawn with Chart.js ' + (typeof Chart !== 'undefined' ? Chart.version : '') +
        ' (MIT licence), built into this page.'));
root.appendChild(footer);
})();
