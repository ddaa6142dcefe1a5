// Measures the page: its size, the time from opening it to a usable window, the time to
// open a recording (the browser's audio decoding and the receiver in the worker), and the
// renderer's peak memory while it does.
//   node web/tools/measure.mjs RECORDING [RUNS]
import { readFileSync } from "node:fs";
import { readdirSync } from "node:fs";
import { gzipSync } from "node:zlib";
import { Launch, OpenPage, pageFile } from "../test/browser.mjs";

const recording = process.argv[2];
const runs = Number(process.argv[3] || 5);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

function Parent(pid) {
    try {
        return Number(readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ")[1]);
    } catch {
        return -1;
    }
}

// The largest peak resident memory of the browser's renderers: the page and its worker.
function RendererPeakKiB(profile) {
    const pids = readdirSync("/proc").filter((name) => /^\d+$/.test(name)).map(Number);
    const command = (pid) => {
        try {
            return readFileSync(`/proc/${pid}/cmdline`, "utf8").replaceAll("\0", " ");
        } catch {
            return "";
        }
    };
    const browser = pids.find((pid) => command(pid).includes(profile) && !command(pid).includes("--type="));
    let peak = 0;
    for (const pid of pids) {
        let up = pid;
        while (up > 1 && up !== browser) {
            up = Parent(up);
        }
        if (up === browser && command(pid).includes("--type=renderer")) {
            const status = readFileSync(`/proc/${pid}/status`, "utf8");
            peak = Math.max(peak, Number(/VmHWM:\s+(\d+)/.exec(status)[1]));
        }
    }
    return peak;
}

const html = readFileSync(pageFile);
console.log(`page: ${html.length} bytes, ${gzipSync(html).length} bytes gzipped`);

const ready = [];
const opened = [];
const audio = [];
const receiver = [];
const peaks = [];
for (let run = 0; run < runs; ++run) {
    const { context, close, profile } = await Launch();
    const { page } = await OpenPage(context);
    ready.push(Number(await page.evaluate(() => document.body.dataset.readyMs)));
    if (recording) {
        const start = Date.now();
        await page.getByLabel("Open").setInputFiles(recording);
        await page.waitForFunction(() => /complete lines/.test(document.getElementById("Text4").value),
            null, { timeout: 600000 });
        opened.push(Date.now() - start);
        audio.push(Number(await page.evaluate(() => document.body.dataset.audioMs)));
        receiver.push(Number(await page.evaluate(() => document.body.dataset.receiverMs)));
        peaks.push(RendererPeakKiB(profile));
        console.log(`run ${run + 1}: ${await page.locator("#Text4").inputValue()}`);
    }
    await close();
}
console.log(`opening to a usable window: median ${median(ready)} ms (${ready.join(", ")})`);
if (recording) {
    console.log(`open the recording: median ${median(opened)} ms (${opened.join(", ")})`);
    console.log(`  the browser's audio decoding: median ${median(audio)} ms (${audio.join(", ")})`);
    console.log(`  the receiver in the worker: median ${median(receiver)} ms (${receiver.join(", ")})`);
    console.log(`renderer peak memory: median ${(median(peaks) / 1024).toFixed(0)} MiB (${peaks.map((p) => (p / 1024).toFixed(0)).join(", ")})`);
}
