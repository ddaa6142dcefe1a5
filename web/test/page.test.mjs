// Drives the real page in Chromium and holds it to what the desktop's skellan-report gives
// for the same files: every value, the status line, the report and the CSV byte for byte,
// a generated recording, listening to a generated pass, and the errors of bad files.
import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { copyFileSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Launch, OpenPage, root } from "./browser.mjs";

const build = process.env.SKELLAN_BUILD || join(root, "build");
const skellanReport = join(build, "app", "skellan-report");
const makePass = join(build, "tests", "support", "pass_generator", "make_pass");

let folders;
let work; // a folder of its own for each test: reports of one never meet another's files
let browser;

before(async () => {
    folders = mkdtempSync(join(tmpdir(), "skellan-page-"));
    browser = await Launch();
});

beforeEach(() => {
    work = mkdtempSync(join(folders, "test-"));
});

after(async () => {
    await browser.close();
    rmSync(folders, { recursive: true, force: true });
});

// skellan-report run in the work folder on names without a folder, as the page has them.
function Native(...args) {
    const run = spawnSync(skellanReport, args, { cwd: work, encoding: "utf8" });
    return { status: run.status, stdout: run.stdout, stderr: run.stderr };
}

function Example(name) {
    copyFileSync(join(root, "examples", name), join(work, name));
    return join(work, name);
}

async function Open(page, path) {
    const before = await page.locator("#Text4").inputValue();
    await page.getByLabel("Open").setInputFiles(path);
    await page.waitForFunction((previous) =>
        document.getElementById("MessageBox").open ||
        (document.getElementById("Text4").value !== previous &&
            !document.getElementById("ProgressDialog").open), before, { timeout: 120000 });
}

async function Download(page, click) {
    const download = page.waitForEvent("download");
    await click();
    const file = await download;
    const path = join(work, `downloaded-${file.suggestedFilename()}`);
    await file.saveAs(path);
    return { name: file.suggestedFilename(), bytes: readFileSync(path) };
}

async function Save(page) {
    return Download(page, () => page.getByRole("button", { name: "Save", exact: true }).click());
}

async function Export(page) {
    return Download(page, async () => {
        await page.getByRole("menuitem", { name: "File" }).click();
        await page.getByRole("menuitem", { name: "Export..." }).click();
    });
}

// "Battery Voltage      : 13.96 V" lines of a report, by name.
function ReportValues(report) {
    const values = new Map();
    const lines = report.toString("latin1").split("\r\n");
    for (const line of lines.slice(lines.indexOf("decoded telemetry:") + 2)) {
        const match = /^(.{19})  : (\S+)/.exec(line);
        if (match) {
            values.set(match[1].trimEnd(), match[2]);
        }
    }
    return values;
}

async function ErrorShown(page) {
    if (!(await page.locator("#MessageBox").evaluate((box) => box.open))) {
        return null;
    }
    const text = await page.locator("#MessageText").textContent();
    await page.getByRole("button", { name: "OK" }).click();
    return text;
}

test("the example log shows every value, status line, report and CSV as skellan-report does",
    async () => {
        const { page, errors } = await OpenPage(browser.context);
        // The window before any log: names and units, no status.
        assert.equal(await page.getByRole("textbox", { name: "Battery Voltage" }).inputValue(), "");
        assert.equal(await page.getByRole("status").first().inputValue(), "");

        const log = Example("pass.txt");
        const native = Native("--csv", "native.csv", "pass.txt");
        assert.equal(native.status, 0, native.stderr);
        await Open(page, log);
        assert.equal(await page.getByRole("status").first().inputValue(),
            native.stdout.split("\n")[0]);
        const expected = ReportValues(readFileSync(join(work, "pass.tlm")));
        assert.equal(expected.size, 34);
        for (const [name, value] of expected) {
            assert.equal(await page.getByRole("textbox", { name, exact: true }).inputValue(), value,
                name);
        }
        // Channel 6 is chosen and charted, as after a decode on the desktop.
        assert.ok(await page.getByRole("radio", { name: "Battery Voltage", exact: true }).isChecked());
        assert.equal(await page.locator("#ChartCaption").textContent(),
            " Channel #Battery Voltage          Unit: V ");

        const report = await Save(page);
        assert.equal(report.name, "pass.tlm");
        assert.ok(report.bytes.equals(readFileSync(join(work, "pass.tlm"))), "report differs");
        const csv = await Export(page);
        assert.equal(csv.name, "pass.csv");
        assert.ok(csv.bytes.equals(readFileSync(join(work, "native.csv"))), "CSV differs");

        // A second log accumulates, as in one run of the desktop program.
        Example("pass-rx.txt");
        const both = Native("--csv", "both.csv", "pass.txt", "pass-rx.txt");
        assert.equal(both.status, 0, both.stderr);
        await Open(page, join(work, "pass-rx.txt"));
        assert.equal(await page.getByRole("status").first().inputValue(), both.stdout.split("\n")[0]);
        const second = await Save(page);
        assert.equal(second.name, "pass-rx.tlm");
        assert.ok(second.bytes.equals(readFileSync(join(work, "pass-rx.tlm"))), "report differs");
        assert.ok((await Export(page)).bytes.equals(readFileSync(join(work, "both.csv"))),
            "CSV differs");

        // A log dropped onto the page opens as Open does.
        const dropped = await page.evaluateHandle((text) => {
            const transfer = new DataTransfer();
            transfer.items.add(new File([text], "dropped.txt", { type: "text/plain" }));
            return transfer;
        }, readFileSync(join(work, "pass.txt"), "latin1"));
        await page.dispatchEvent("#Form1", "drop", { dataTransfer: dropped });
        await page.waitForFunction(() => document.getElementById("Text4").value.startsWith("dropped.txt"));
        assert.equal(await page.getByRole("status").first().inputValue(),
            "dropped.txt   (71 complete lines)");

        // Info lists every channel with its count, in the list's fixed-width lines.
        await page.getByRole("menuitem", { name: "Info" }).click();
        const items = await page.locator("#List1 option").allTextContents();
        assert.equal(items.length, 34);
        assert.match(items[6], /^Battery Voltage {4} : \d+$/);
        assert.deepEqual(errors, []);
        await page.close();
    });

test("every raw reading of every channel converts to the same doubles as on the desktop",
    async () => {
        // A channel keeps 300 samples and takes up to six a frame: 50 readings a log.
        for (let first = 0; first < 1000; first += 50) {
            const name = `raw-${first}.txt`;
            let log = "";
            for (let raw = first; raw < first + 50; ++raw) {
                for (let row = 0; row < 6; ++row) {
                    for (let group = 0; group < 10; ++group) {
                        log += `-${row}${group}${String(raw).padStart(3, "0")}`;
                    }
                    log += "\r\n";
                }
            }
            writeFileSync(join(work, name), log);
            const native = Native("--csv", `${name}.csv`, name);
            assert.equal(native.status, 0, native.stderr);
            const { page } = await OpenPage(browser.context);
            await Open(page, join(work, name));
            const csv = await Export(page);
            assert.ok(csv.bytes.equals(readFileSync(join(work, `${name}.csv`))), `CSV of ${name} differs`);
            await page.close();
        }
    });

test("a generated recording decodes to the same text and report as skellan-report's", async () => {
    const { page, errors } = await OpenPage(browser.context);
    const recording = join(work, "pass.wav");
    execFileSync(makePass, [recording, "2", "8000", "6"]);
    const native = Native("pass.wav");
    assert.equal(native.status, 0, native.stderr);
    const nativeReport = readFileSync(join(work, "pass.tlm"));
    await Open(page, recording);
    assert.equal(await ErrorShown(page), null);
    assert.equal(await page.getByRole("status").first().inputValue(), native.stdout.split("\n")[0]);
    assert.equal(await page.locator("#Text4").getAttribute("title"),
        /pass.wav: (.*)/.exec(native.stdout)[1]);
    const report = await Save(page);
    assert.equal(report.name, "pass.tlm");
    assert.ok(report.bytes.equals(nativeReport), "report differs");

    // A cancelled decode changes nothing: a long recording, so that Cancel comes in time.
    const long = join(work, "long.wav");
    execFileSync(makePass, [long, "8", "48000", "10"]);
    const status = await page.locator("#Text4").inputValue();
    await page.getByLabel("Open").setInputFiles(long);
    await page.waitForSelector("#ProgressDialog[open]");
    assert.equal(await page.locator("#ProgressLabel").textContent(), "Decoding long.wav ...");
    await page.getByRole("button", { name: "Cancel" }).click();
    await page.waitForSelector("#ProgressDialog[open]", { state: "detached" });
    assert.equal(await page.locator("#Text4").inputValue(), status);

    // Stereo Ogg Vorbis at 44.1 kHz, which the browser decodes at 48 kHz, decides the same
    // lines.
    const flac = join(work, "stereo.ogg");
    execFileSync(makePass, [flac, "3", "44100", "10", "ogg", "2"]);
    await Open(page, flac);
    assert.equal(await ErrorShown(page), null);
    const nativeFlac = Native("stereo.ogg");
    assert.equal(await page.locator("#Text4").inputValue(), nativeFlac.stdout.split("\n")[0]);
    assert.deepEqual(errors, []);
    await page.close();
});

test("bad files give the desktop's errors and change nothing", async () => {
    const { page } = await OpenPage(browser.context);
    await Open(page, Example("pass.txt"));
    const status = await page.locator("#Text4").inputValue();
    writeFileSync(join(work, "empty.wav"), "");
    writeFileSync(join(work, "text.wav"), "no audio in here\r\n");
    execFileSync(makePass, [join(work, "silence.wav"), "0", "8000", "10", "wav16", "1", "5"]);
    execFileSync(makePass, [join(work, "noise.wav"), "0.3", "8000", "-40"]);
    for (const name of ["empty.wav", "text.wav", "silence.wav", "noise.wav"]) {
        const native = Native(name);
        assert.equal(native.status, 1);
        const message = native.stderr.replace(/^skellan-report: /, "").trimEnd();
        await page.getByLabel("Open").setInputFiles(join(work, name));
        await page.waitForSelector("#MessageBox[open]", { timeout: 60000 });
        const shown = await ErrorShown(page);
        // The reason that libsndfile adds in brackets is the browser's own here.
        assert.equal(shown.replace(/ \(.*\)$/, ""), message.replace(/ \(.*\)$/, ""), name);
        assert.equal(await page.locator("#Text4").inputValue(), status, name);
    }
    await page.close();
});

test("listening to the fake microphone decodes a generated pass live", async () => {
    const pass = join(work, "microphone.wav");
    const sent = execFileSync(makePass, [pass, "1", "48000", "10"], { encoding: "utf8" })
        .trim().split("\n");
    const listener = await Launch({ microphone: pass });
    try {
        const { page, errors } = await OpenPage(listener.context);
        await page.getByRole("menuitem", { name: "Receive" }).click();
        await page.getByRole("menuitem", { name: "Listen..." }).click();
        await page.getByRole("button", { name: "Start" }).click();
        await page.waitForFunction(() => /\((\d+) complete lines\)/.test(
            document.getElementById("Text4").value) &&
            Number(/\((\d+) complete lines\)/.exec(document.getElementById("Text4").value)[1]) >= 3,
        null, { timeout: 150000, polling: 500 });
        // The rate is measured, and the fake microphone's clock is the machine's: near 45.45.
        const state = await page.locator("#ReceiverState").textContent();
        const heard = /^Listening\. Mark \d+ Hz, space \d+ Hz, (\d+\.\d\d) baud\.$/.exec(state);
        assert.ok(heard, state);
        assert.ok(Math.abs(Number(heard[1]) - 45.45) <= 0.2, state);
        assert.ok(Number(await page.locator("#LevelMeter").getAttribute("value")) > -60 ||
            (await page.locator("#LevelMeter").evaluate((m) => m.value)) > -60);
        // The microphone plays the pass in a loop from wherever it was when Start was
        // pressed, so the battery's row may come after the first three lines.
        const battery = page.getByRole("textbox", { name: "Battery Voltage", exact: true });
        for (let waited = 0; (await battery.inputValue()) === "0.00" && waited < 120; ++waited) {
            await page.waitForTimeout(1000);
        }
        assert.notEqual(await battery.inputValue(), "0.00");
        await page.getByRole("button", { name: "Stop" }).click();
        await page.waitForFunction(() =>
            document.getElementById("ReceiverState").textContent.startsWith("Not listening."));
        const log = await Download(page, () => page.getByRole("button", { name: "Save Log" }).click());
        assert.match(log.name, /^ao7-\d{8}-\d{4}Z\.txt$/);
        const lines = log.bytes.toString("latin1").split("\r\n");
        assert.match(lines[0],
            /^Skellan receiver 1\.2 \| listening .+ \| start \d{4}-\d\d-\d\d \d\d:\d\d:\d\dZ$/);
        // Every line after the UTC time it ended on the air.
        const received = /^RX \(\d{4}-\d\d-\d\d \d\d:\d\d:\d\dZ\): (.*)$/;
        assert.ok(lines.slice(1, -1).every((line) => received.test(line)), lines.join("\n"));
        const telemetry = lines.map((line) => (received.exec(line) || [])[1])
            .filter((line) => /^(-\d{5}){10}$/.test(line));
        assert.ok(telemetry.length >= 3);
        for (const line of telemetry) {
            assert.ok(sent.includes(line), `not sent: ${line}`);
        }
        const report = await Save(page);
        assert.equal(report.name, log.name.replace(/\.txt$/, ".tlm"));
        assert.deepEqual(errors, []);
    } finally {
        await listener.close();
    }
});
