// Builds build-web/skellan.html: one file with the page's script and styles, the C++ core
// (WebAssembly inside it), the receiver's worker and the audio tap, and the pictures.
// The core must have been built first (scripts/build-web does both).
import * as esbuild from "esbuild";
import { readFileSync, writeFileSync, mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, "..");
const output = process.argv[2] || join(root, "build-web");
const corePath = join(output, "core", "web", "skellan_core.js");

async function Bundle(entry, plugins = []) {
    const result = await esbuild.build({
        entryPoints: [join(here, "src", entry)],
        bundle: true,
        minify: true,
        write: false,
        format: "iife",
        target: ["chrome100", "firefox100", "safari15"],
        outdir: "out",
        plugins,
        logLevel: "warning",
    });
    const files = Object.fromEntries(result.outputFiles.map((f) => [f.path.split(".").pop(), f.text]));
    return files;
}

// Text that becomes part of an inline script must not end it.
function InlineSafe(text) {
    return text.replace(/<\/(script)/gi, "<\\/$1").replace(/<!--/g, "<\\!--");
}

const worker = (await Bundle("worker.js")).js;
const texts = {
    "skellan:core": readFileSync(corePath, "utf8"),
    "skellan:worker": worker,
    "skellan:worklet": readFileSync(join(here, "src", "tap-worklet.js"), "utf8"),
};
const virtualTexts = {
    name: "skellan-texts",
    setup(build) {
        build.onResolve({ filter: /^skellan:/ }, (args) => ({ path: args.path, namespace: "skellan" }));
        build.onLoad({ filter: /.*/, namespace: "skellan" }, (args) => ({
            contents: texts[args.path],
            loader: "text",
        }));
    },
};
const page = await Bundle("main.js", [virtualTexts]);
const dataUrl = (file, type) =>
    `data:${type};base64,${readFileSync(join(root, file)).toString("base64")}`;
const html = readFileSync(join(here, "src", "page.html"), "utf8")
    .replace("@STYLE@", () => page.css.replace(/<\/style/gi, "<\\/style") +
        readFileSync(join(here, "src", "style.css"), "utf8"))
    .replace("@ICON@", () => dataUrl("ui/resources/icon32.png", "image/png"))
    .replace("@SATELLITE@", () => dataUrl("ui/resources/satellite.jpg", "image/jpeg"))
    .replace("@SCRIPT@", () => InlineSafe(page.js));
mkdirSync(output, { recursive: true });
writeFileSync(join(output, "skellan.html"), html);
console.log(`${join(output, "skellan.html")}: ${(html.length / 1024).toFixed(0)} KiB`);
