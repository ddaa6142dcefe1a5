// The receiver's worker: decodes a recording's samples, or listens to the samples the audio
// thread sends, with the same C++ receiver as the desktop program. createSkellanCore is
// put in front of this script when the page makes the worker.
/* global createSkellanCore */

const kBlock = 8192;
let core = null;

async function Core() {
    if (!core) {
        core = await createSkellanCore();
    }
    return core;
}

function Push(receiver, samples) {
    const pointer = core._malloc(samples.length * 4);
    core.HEAPF32.set(samples, pointer / 4);
    receiver.push(pointer, samples.length);
    core._free(pointer);
}

const kLoudestSample = 1e6; // beyond it a sample is damage, as the receiver takes it

// Anything but digital silence and damage.
function Heard(samples) {
    for (let i = 0; i < samples.length; ++i) {
        const level = Math.abs(samples[i]);
        if (level > 1e-6 && level <= kLoudestSample) {
            return true;
        }
    }
    return false;
}

async function DecodeRecording({ samples, rate, start }) {
    await Core();
    const receiver = new core.Receiver(rate, false);
    receiver.setStart(start ?? null);
    let lines = "";
    let heard = false;
    let lastReport = 0;
    for (let at = 0; at < samples.length; at += kBlock) {
        const block = samples.subarray(at, Math.min(samples.length, at + kBlock));
        heard = heard || Heard(block);
        Push(receiver, block);
        lines += receiver.takeLines();
        receiver.takeCharacters(); // the lines are what is kept
        const fraction = Math.min(1, (at + block.length) / samples.length);
        if (fraction - lastReport >= 0.005) {
            lastReport = fraction;
            postMessage({ type: "progress", fraction });
        }
    }
    receiver.finish();
    lines += receiver.takeLines();
    const result = {
        type: "decoded",
        lines,
        telemetryLines: receiver.telemetryLines(),
        withheldLines: receiver.withheldLines(),
        heard,
    };
    receiver.delete();
    postMessage(result);
}

let listening = null;

// The block's loudness in dB of full scale, -60 at least.
function LevelOf(block) {
    let sum = 0;
    for (let i = 0; i < block.length; ++i) {
        sum += block[i] * block[i];
    }
    const rms = block.length ? Math.sqrt(sum / block.length) : 0;
    return Math.max(-60, Math.trunc(20 * Math.log10(rms + 1e-9)));
}

function Report(receiver, block) {
    const rows = receiver.spectrumRows();
    postMessage({
        type: "heard",
        level: block ? LevelOf(block) : -60,
        characters: receiver.takeCharacters(),
        lines: receiver.takeLines(),
        lock: receiver.lock(),
        rows,
        topHz: receiver.spectrumTopHz(),
    }, rows.map((row) => row.buffer));
}

async function Listen({ rate, start }) {
    await Core();
    listening = { receiver: new core.Receiver(rate, true) };
    listening.receiver.setStart(start);
}

function Hear({ block }) {
    if (listening) {
        Push(listening.receiver, block);
        Report(listening.receiver, block);
    }
}

function StopListening() {
    if (!listening) {
        return;
    }
    const { receiver } = listening;
    listening = null;
    receiver.finish();
    Report(receiver, null);
    receiver.delete();
    postMessage({ type: "stopped" });
}

onmessage = async (event) => {
    const message = event.data;
    try {
        if (message.type === "decode") {
            await DecodeRecording(message);
        } else if (message.type === "listen") {
            await Listen(message);
        } else if (message.type === "samples") {
            Hear(message);
        } else if (message.type === "stop") {
            StopListening();
        }
    } catch (error) {
        postMessage({ type: "failed", reason: String(error && error.message ? error.message : error) });
    }
};
