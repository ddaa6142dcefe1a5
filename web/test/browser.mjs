// Starts Debian's Chromium, headless, for the page's tests: a private profile, no network,
// and the fake microphone where a test feeds it a recording.
import { chromium } from "playwright-core";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
export const root = join(here, "..", "..");
export const pageFile = process.env.SKELLAN_PAGE || join(root, "build-web", "skellan.html");
export const pageUrl = pathToFileURL(pageFile).href;

export async function Launch({ microphone } = {}) {
    const profile = mkdtempSync(join(tmpdir(), "skellan-chromium-"));
    const args = [
        "--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
        "--disable-background-networking", "--disable-component-update", "--disable-sync",
        "--autoplay-policy=no-user-gesture-required",
    ];
    if (microphone) {
        args.push("--use-fake-ui-for-media-stream", "--use-fake-device-for-media-stream",
            `--use-file-for-fake-audio-capture=${microphone}`);
    }
    const context = await chromium.launchPersistentContext(profile, {
        executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
        headless: true,
        args,
        acceptDownloads: true,
        viewport: { width: 860, height: 700 },
    });
    const close = async () => {
        await context.close();
        rmSync(profile, { recursive: true, force: true });
    };
    return { context, close, profile };
}

// Opens the page from disk and waits until the window can be used.
export async function OpenPage(context) {
    const page = context.pages()[0] || (await context.newPage());
    const errors = [];
    page.on("pageerror", (error) => errors.push(String(error)));
    page.on("console", (message) => {
        if (message.type() === "error") {
            errors.push(message.text());
        }
    });
    await page.goto(pageUrl);
    await page.waitForSelector("body[data-ready=true]");
    return { page, errors };
}
