// The chart of the selected channel's history: one point per stored sample, labelled by its
// number, under the caption the desktop gives it. Hovering reads a sample; dragging across
// zooms, a double click shows the whole history again.
const kLineBlue = "rgb(0, 64, 160)";
const kMostMarkedRows = 60;

export class ChannelChart {
    constructor(place, caption, statistics, readout, core, uPlot) {
        this.place = place;
        this.caption = caption;
        this.statistics = statistics;
        this.readout = readout;
        this.core = core;
        this.history = { values: [], times: [], unit: "" };
        const chart = this;
        this.plot = new uPlot({
            width: place.clientWidth,
            height: place.clientHeight,
            legend: { show: false },
            cursor: { drag: { x: true, y: false }, points: { size: 9, fill: "rgb(255, 255, 192)" } },
            scales: { x: { time: false } },
            axes: [
                { stroke: "black", font: "11px Liberation Sans, Arial, sans-serif",
                    grid: { show: false },
                    incrs: [1, 2, 5, 10, 20, 25, 50, 100, 200, 500, 1000],
                    values: (u, ticks) => ticks.map((t) => (Number.isInteger(t) ? String(t) : "")) },
                { stroke: "black", font: "11px Liberation Sans, Arial, sans-serif",
                    grid: { stroke: "rgb(220, 220, 220)" }, size: 56,
                    values: (u, ticks) => (chart.history.values.length ? Decimals(ticks) : []) },
            ],
            series: [
                {},
                { stroke: kLineBlue, width: 1.5, points: { show: () => chart.ShowPoints(), size: 5,
                    fill: kLineBlue } },
            ],
            hooks: {
                setCursor: [(u) => chart.Read(u)],
                setScale: [(u, key) => key === "x" && chart.ShowStatistics(u)],
            },
        }, [[], []], place);
        place.addEventListener("mouseleave", () => {
            this.readout.hidden = true;
        });
    }

    Show(history) {
        this.history = history;
        this.caption.textContent = ` Channel #${history.name}   ` + `   Unit: ${history.unit} `;
        const rows = history.values.map((_, k) => k + 1);
        this.plot.setData([rows, history.values], false);
        if (rows.length) {
            this.plot.setScale("x", { min: 0.5, max: rows.length + 0.5 });
        } else {
            this.plot.setScale("x", { min: 0, max: 1 });
            this.plot.setScale("y", { min: 0, max: 1 });
            this.statistics.textContent = "";
        }
        this.readout.hidden = true;
    }

    ShowPoints() {
        const scale = this.plot ? this.plot.scales.x : null;
        if (!scale || scale.min == null) {
            return true;
        }
        return scale.max - scale.min < kMostMarkedRows;
    }

    WithUnit(value) {
        const number = this.core.formatValue(value);
        return this.history.unit ? `${number} ${this.history.unit}` : number;
    }

    // "min 13.20 V   max 14.51 V   mean 13.88 V" of the samples in view.
    ShowStatistics(u) {
        const values = this.history.values;
        const first = Math.max(1, Math.ceil(u.scales.x.min));
        const last = Math.min(values.length, Math.floor(u.scales.x.max));
        if (!values.length || first > last) {
            this.statistics.textContent = "";
            return;
        }
        const shown = values.slice(first - 1, last);
        const mean = shown.reduce((sum, v) => sum + v, 0) / shown.length;
        this.statistics.textContent = `min ${this.WithUnit(Math.min(...shown))}   ` +
            `max ${this.WithUnit(Math.max(...shown))}   mean ${this.WithUnit(mean)}`;
    }

    // "Sample 12: 14.51 V at 2026-12-12 22:15Z" beside the sample under the pointer.
    Read(u) {
        const k = u.cursor.idx;
        if (k == null || u.cursor.left < 0 || !this.history.values.length) {
            this.readout.hidden = true;
            return;
        }
        const value = this.history.values[k];
        const time = this.history.times[k];
        this.readout.textContent = `Sample ${k + 1}: ${this.WithUnit(value)}` +
            (time == null ? "" : ` at ${this.core.formatUtc(time)}`);
        const x = u.valToPos(k + 1, "x") + u.over.offsetLeft + this.place.offsetLeft;
        const y = u.valToPos(value, "y") + u.over.offsetTop + this.place.offsetTop;
        this.readout.hidden = false;
        const width = this.readout.offsetWidth;
        const right = this.place.offsetLeft + this.place.clientWidth;
        this.readout.style.left = `${x + 9 + width > right ? x - 9 - width : x + 9}px`;
        this.readout.style.top = `${Math.max(this.place.offsetTop, y - 9 - this.readout.offsetHeight)}px`;
    }
}

// As many decimals as the tick step has, the same on every label: 13.98, 14.00, 14.02.
function Decimals(ticks) {
    const step = ticks.length > 1 ? Math.abs(ticks[1] - ticks[0]) : 1;
    const decimals = Math.min(6, Math.max(0, Math.floor(-Math.log10(step) + 1 - 1e-9)));
    return ticks.map((t) => t.toFixed(decimals));
}
