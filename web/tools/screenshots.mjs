// Pictures of the page for docs/: the main window with the example log, a generated
// recording decoded, and listening to a generated pass through Chromium's fake microphone.
//   node web/tools/screenshots.mjs   (after scripts/build-web and scripts/test)
import { execFileSync } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Launch, OpenPage, root } from "../test/browser.mjs";

const build = process.env.SKELLAN_BUILD || join(root, "build");
const makePass = join(build, "tests", "support", "pass_generator", "make_pass");
const work = mkdtempSync(join(tmpdir(), "skellan-shots-"));
const docs = join(root, "docs");

async function Opened(page, path) {
    await page.getByLabel("Open").setInputFiles(path);
    await page.waitForFunction(() => /complete lines/.test(document.getElementById("Text4").value) &&
        !document.getElementById("ProgressDialog").open, null, { timeout: 120000 });
}

{
    const { context, close } = await Launch();
    const { page } = await OpenPage(context);
    await Opened(page, join(root, "examples", "pass.txt"));
    await page.locator("#Form1").screenshot({ path: join(docs, "web-main-window.png") });
    const recording = join(work, "pass.wav");
    execFileSync(makePass, [recording, "10", "8000", "-6"]);
    const fresh = await OpenPage(context);
    await Opened(fresh.page, recording);
    await fresh.page.getByRole("radio", { name: "PA Temp", exact: true }).check();
    const box = await fresh.page.locator("#MSChart1").boundingBox();
    await fresh.page.mouse.move(box.x + box.width * 0.55, box.y + box.height / 2);
    await fresh.page.waitForTimeout(300);
    await fresh.page.locator("#Form1").screenshot({ path: join(docs, "web-recording.png") });
    await close();
}
{
    const pass = join(work, "microphone.wav");
    execFileSync(makePass, [pass, "1", "48000", "3"]);
    const { context, close } = await Launch({ microphone: pass });
    const { page } = await OpenPage(context);
    await page.setViewportSize({ width: 1540, height: 700 });
    await page.getByRole("menuitem", { name: "Receive" }).click();
    await page.getByRole("menuitem", { name: "Listen..." }).click();
    await page.getByRole("button", { name: "Start" }).click();
    await page.waitForFunction(() => /\((\d+) complete lines\)/.test(document.getElementById("Text4").value) &&
        Number(/\((\d+) complete/.exec(document.getElementById("Text4").value)[1]) >= 2,
    null, { timeout: 120000, polling: 500 });
    await page.screenshot({ path: join(docs, "web-listening.png") });
    await close();
}
console.log("docs/web-main-window.png docs/web-recording.png docs/web-listening.png");
