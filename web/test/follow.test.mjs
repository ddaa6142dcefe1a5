// Follow, and the page served by a plain web server: a log that grows while the page
// follows it ends as skellan-report decodes the whole log. The page's file picker is
// stood in for by a file in the browser's private storage, which a test can write to.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { createServer } from "node:http";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Launch, pageFile, root } from "./browser.mjs";

const build = process.env.SKELLAN_BUILD || join(root, "build");

function Serve() {
    const server = createServer((request, response) => {
        if (request.url !== "/skellan.html") {
            response.writeHead(404).end();
            return;
        }
        response.writeHead(200, { "Content-Type": "text/html" }).end(readFileSync(pageFile));
    });
    return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

async function Append(page, text) {
    await page.evaluate(async (more) => {
        const folder = await navigator.storage.getDirectory();
        const handle = await folder.getFileHandle("pass.txt", { create: true });
        const file = await handle.getFile();
        const writable = await handle.createWritable({ keepExistingData: true });
        await writable.write({ type: "write", position: file.size, data: more });
        await writable.close();
    }, text);
}

test("following a growing log over http ends as skellan-report decodes the whole log",
    async () => {
        const lines = readFileSync(join(root, "examples", "pass.txt"), "latin1").split(/(?<=\r\n)/);
        const half = Math.floor(lines.length / 2);
        const server = await Serve();
        const browser = await Launch();
        const work = mkdtempSync(join(tmpdir(), "skellan-follow-"));
        try {
            const page = await browser.context.newPage();
            await page.addInitScript(() => {
                window.showOpenFilePicker = async () => {
                    const folder = await navigator.storage.getDirectory();
                    return [await folder.getFileHandle("pass.txt", { create: true })];
                };
            });
            await page.goto(`http://127.0.0.1:${server.address().port}/skellan.html`);
            await page.waitForSelector("body[data-ready=true]");
            await Append(page, lines.slice(0, half).join(""));
            await page.getByRole("menuitem", { name: "File" }).click();
            await page.getByRole("menuitem", { name: "Follow..." }).click();
            await page.waitForFunction(() => /complete lines/.test(document.getElementById("Text4").value));
            const early = await page.locator("#Text4").inputValue();
            // The rest arrives, the last line without its end for a while.
            const rest = lines.slice(half).join("");
            await Append(page, rest.slice(0, -30));
            await page.waitForTimeout(600);
            await Append(page, rest.slice(-30));
            writeFileSync(join(work, "pass.txt"), lines.join(""), "latin1");
            const native = spawnSync(join(build, "app", "skellan-report"), ["pass.txt"],
                { cwd: work, encoding: "utf8" });
            const expected = native.stdout.split("\n")[0];
            await page.waitForFunction((text) => document.getElementById("Text4").value === text,
                expected, { timeout: 10000 });
            assert.notEqual(early, expected);
            const download = page.waitForEvent("download");
            await page.getByRole("button", { name: "Save", exact: true }).click();
            const report = await download;
            await report.saveAs(join(work, "page.tlm"));
            assert.ok(readFileSync(join(work, "page.tlm")).equals(readFileSync(join(work, "pass.tlm"))));
        } finally {
            await browser.close();
            server.close();
            rmSync(work, { recursive: true, force: true });
        }
    });
