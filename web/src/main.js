// Skellan's main window in the browser, on the same C++ core as the desktop program.
import uPlot from "uplot";
import "uplot/dist/uPlot.min.css";
import coreSource from "skellan:core";
import workerSource from "skellan:worker";
import workletSource from "skellan:worklet";
import { kPanelPlaces, Pixels } from "./panel.js";
import { ChannelChart } from "./chart.js";
import { Waterfall } from "./waterfall.js";
import { RecordingRate, IsRecordingName } from "./audio.js";

const $ = (id) => document.getElementById(id);

// The core runs on this thread for logs, and in a worker for audio.
const createCore = new Function(`${coreSource}\nreturn createSkellanCore;`)();
const workerUrl = URL.createObjectURL(
    new Blob([coreSource, "\n", workerSource], { type: "text/javascript" }));
// A data: URL, since a page opened from disk may not load a worklet from a blob: URL.
const workletUrl = `data:text/javascript;base64,${btoa(workletSource)}`;

let core = null;
let session = null;
let chart = null;
// The current log as the page has it: its name, and how to read it again for Save.
let current = null; // { name, file?: File, bytes?: Uint8Array }
const valueBoxes = [];
const options = [];
const nameLabels = [];
const unitLabels = [];

// ---- the window -------------------------------------------------------------------------

function BuildPanel() {
    const frame = $("Frame2");
    const lefts = { option: [120, 4320, 8400], name: [480, 4680, 8760],
        value: [2400, 6600, 10680], unit: [3240, 7440, 11520] };
    for (const { channel, column, top } of kPanelPlaces) {
        const option = document.createElement("input");
        option.type = "radio";
        option.name = "Option1";
        option.className = "option";
        option.id = `Option1_${channel}`;
        option.style.left = `${Pixels(lefts.option[column]) + 2}px`;
        option.style.top = `${Pixels(top) + 2}px`;
        option.addEventListener("change", () => {
            if (option.checked) {
                OnChannelSelected(channel);
            }
        });
        const name = document.createElement("label");
        name.className = "name";
        name.id = `Label1_${channel}`;
        name.htmlFor = option.id;
        name.style.left = `${Pixels(lefts.name[column])}px`;
        name.style.top = `${Pixels(top)}px`;
        const value = document.createElement("input");
        value.type = "text";
        value.readOnly = true;
        value.className = "value";
        value.id = `Text1_${channel}`;
        value.style.left = `${Pixels(lefts.value[column])}px`;
        value.style.top = `${Pixels(top)}px`;
        const unit = document.createElement("span");
        unit.className = "unit";
        unit.id = `Label2_${channel}`;
        unit.style.left = `${Pixels(lefts.unit[column])}px`;
        unit.style.top = `${Pixels(top)}px`;
        frame.append(option, name, value, unit);
        options[channel] = option;
        nameLabels[channel] = name;
        valueBoxes[channel] = value;
        unitLabels[channel] = unit;
    }
}

// Puts what the core's display holds into the window.
function Render() {
    const view = session.view();
    for (let i = 0; i < 34; ++i) {
        nameLabels[i].textContent = view.names[i];
        unitLabels[i].textContent = view.units[i];
        valueBoxes[i].value = view.values[i];
        // Each value box is named by its channel, as on the desktop.
        valueBoxes[i].setAttribute("aria-label", view.names[i].trimEnd());
        options[i].setAttribute("aria-label", view.names[i].trimEnd());
    }
    $("Text4").value = view.status;
    $("Text4").title = view.note;
    if (view.selected >= 0 && !options[view.selected].checked) {
        options[view.selected].checked = true;
        OnChannelSelected(view.selected);
    } else if (SelectedChannel() >= 0) {
        chart.Show(session.history(SelectedChannel()));
    }
    RefreshInfo();
}

function SelectedChannel() {
    return options.findIndex((option) => option.checked);
}

function OnChannelSelected(channel) {
    for (const box of valueBoxes) {
        box.classList.add("chosen");
        box.classList.remove("selected");
    }
    valueBoxes[channel].classList.add("selected");
    chart.Show(session.history(channel));
}

// ---- messages, downloads, dialogs ---------------------------------------------------------

function ShowError(message) {
    $("MessageText").textContent = message;
    const box = $("MessageBox");
    if (!box.open) {
        box.showModal();
    }
    $("MessageOk").focus();
}

function Download(name, bytes, type) {
    const url = URL.createObjectURL(new Blob([bytes], { type }));
    const link = document.createElement("a");
    link.href = url;
    link.download = name;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
}

// Calls `work` with the bytes copied into the core's memory.
function WithBytes(bytes, work) {
    const pointer = core._malloc(Math.max(1, bytes.length));
    core.HEAPU8.set(bytes, pointer);
    try {
        return work(pointer, bytes.length);
    } finally {
        core._free(pointer);
    }
}

function Reason(error) {
    if (error && error.name === "NotFoundError") {
        return "No such file or directory";
    }
    if (error && error.name === "NotReadableError") {
        return "the file could not be read (it may have changed or been removed)";
    }
    return error && error.message ? error.message : String(error);
}

// ---- Open --------------------------------------------------------------------------------

async function OpenFile(file) {
    StopFollowing();
    await StopListening();
    if (IsRecordingName(file.name)) {
        await OpenRecording(file);
        return;
    }
    let bytes;
    try {
        bytes = new Uint8Array(await file.arrayBuffer());
    } catch (error) {
        ShowError(core.fileErrorMessage("read the log", file.name, Reason(error)));
        return;
    }
    OpenBytes(file.name, bytes, file);
}

// Decodes a log the page holds; true when it was decoded.
function OpenBytes(name, bytes, file) {
    const error = WithBytes(bytes, (pointer, size) => session.openLog(name, pointer, size));
    Render();
    if (error) {
        ShowError(error);
        return false;
    }
    current = file ? { name, file } : { name, bytes };
    return true;
}

function CancelOpen() {
    StopFollowing();
    session.cancelOpen();
    current = null;
    Render();
}

// ---- recordings ----------------------------------------------------------------------------

let worker = null;

function Worker_() {
    if (!worker) {
        worker = new Worker(workerUrl);
    }
    return worker;
}

// Decoding runs in the worker under a progress dialog; Cancel ends the worker at once.
function RunInWorker(label, message, transfer) {
    return new Promise((resolve) => {
        const dialog = $("ProgressDialog");
        $("ProgressLabel").textContent = label;
        $("ProgressBar").value = 0;
        const job = Worker_();
        const finish = (result) => {
            job.onmessage = null;
            $("ProgressCancel").onclick = null;
            dialog.close();
            resolve(result);
        };
        job.onmessage = (event) => {
            const data = event.data;
            if (data.type === "progress") {
                $("ProgressBar").value = Math.round(data.fraction * 1000);
            } else {
                finish(data);
            }
        };
        job.onerror = (event) => finish({ type: "failed", reason: event.message });
        $("ProgressCancel").onclick = () => {
            job.terminate();
            worker = null;
            finish({ type: "cancelled" });
        };
        dialog.showModal();
        job.postMessage(message, transfer);
    });
}

async function OpenRecording(file) {
    const readError = (reason) =>
        ShowError(core.fileErrorMessage("read the recording", file.name, reason));
    let encoded;
    try {
        encoded = await file.arrayBuffer();
    } catch (error) {
        readError(Reason(error));
        return;
    }
    if (encoded.byteLength === 0) {
        readError("the file is empty");
        return;
    }
    // The browser decodes the audio, at the recording's own rate where its header says it.
    const rate = RecordingRate(new Uint8Array(encoded)) || 48000;
    let audio;
    const started = performance.now();
    try {
        audio = await new OfflineAudioContext(1, 1, rate).decodeAudioData(encoded);
    } catch (error) {
        readError("not an audio file that can be read");
        return;
    }
    if (audio.length === 0) {
        readError("it holds no audio");
        return;
    }
    const samples = new Float32Array(audio.length);
    if (audio.numberOfChannels === 1) {
        samples.set(audio.getChannelData(0));
    }
    for (let c = 0; audio.numberOfChannels > 1 && c < audio.numberOfChannels; ++c) {
        const channel = audio.getChannelData(c);
        for (let i = 0; i < samples.length; ++i) {
            samples[i] += channel[i] / audio.numberOfChannels;
        }
    }
    const decoded = performance.now();
    const start = core.utcTimeInName(file.name); // null: each line tells its time from the start
    const result = await RunInWorker(`Decoding ${file.name} ...`,
        { type: "decode", samples, rate: audio.sampleRate, start }, [samples.buffer]);
    // How long the browser's audio decoding and the receiver took, for measurements.
    document.body.dataset.audioMs = String(Math.round(decoded - started));
    document.body.dataset.receiverMs = String(Math.round(performance.now() - decoded));
    if (result.type === "cancelled") {
        return;
    }
    if (result.type === "failed") {
        readError(result.reason);
        return;
    }
    if (result.telemetryLines + result.withheldLines === 0) {
        ShowError(core.noTelemetryMessage(file.name, result.heard));
        return;
    }
    // The text a teletype program would have written, as the desktop writes it beside the
    // recording: its own first line, then every line, CR LF.
    const text = `${core.receiverHeader(false, file.name, start)}\r\n` +
        result.lines.split("\n").slice(0, -1).map((line) => `${line}\r\n`).join("");
    const logName = `${file.name}.txt`;
    const bytes = new TextEncoder().encode(text);
    if (OpenBytes(logName, bytes, null)) {
        current.fromReceiver = true;
        $("Text4").title = core.decodedLinesText(result.telemetryLines, result.withheldLines);
    }
}

// ---- Save and Export ----------------------------------------------------------------------

async function SaveCommand() {
    if (!current) {
        return; // no log open: nothing to save, as on the desktop
    }
    let bytes = current.bytes;
    if (current.file) {
        try {
            bytes = new Uint8Array(await current.file.arrayBuffer());
        } catch (error) {
            ShowError(core.fileErrorMessage("save the report of", current.name,
                "the log changed since it was opened; open it again"));
            return;
        }
    }
    const report = WithBytes(bytes, (pointer, size) => session.report(pointer, size));
    Download(session.reportName(), report, "text/plain");
}

function ExportCommand() {
    Download(session.csvName(), session.csv(), "text/csv");
}

// ---- Info ----------------------------------------------------------------------------------

function RefreshInfo() {
    // The list shows the counts as they were when the window was opened, as designed, but
    // follows a log that grows while it is open.
    if ($("Form2").open && (following || listening)) {
        FillInfo();
    }
}

function FillInfo() {
    const view = session.view();
    const list = $("List1");
    list.replaceChildren(...view.names.map((name, i) => {
        const item = document.createElement("option");
        item.textContent = `${name} : ${view.counts[i]}`;
        return item;
    }));
    if (view.partialLines) {
        const item = document.createElement("option");
        item.textContent = view.partialLines;
        list.append(item);
    }
}

function InfoCommand() {
    const info = $("Form2");
    if (!info.open) {
        FillInfo();
        info.show();
    }
    info.focus();
}

// ---- Follow --------------------------------------------------------------------------------

let following = null; // { handle, name, size, modified, timer }

async function FollowCommand() {
    if (!window.showOpenFilePicker) {
        ShowError("This browser cannot follow a log: it cannot read a file again after it was " +
            "chosen. Chrome and Edge can (File System Access); here, Open the log again to " +
            "see what was added.");
        return;
    }
    let handle;
    try {
        [handle] = await window.showOpenFilePicker({
            types: [{ description: "Text Files", accept: { "text/plain": [".txt"] } }],
            excludeAcceptAllOption: false,
        });
    } catch (error) {
        return; // cancelled
    }
    await FollowHandle(handle);
}

// Whatever a teletype program appended: the log up to its last line end is decoded again,
// four times a second when it changed.
async function FollowHandle(handle) {
    StopFollowing();
    await StopListening();
    session.startFollowing();
    following = { handle, name: handle.name, size: -1, modified: -1, timer: 0 };
    const ok = await PollFollowed();
    if (!ok) {
        following = null;
        return;
    }
    current = { name: handle.name, handle, bytes: following.bytes };
    $("MenuFileStopFollowing").disabled = false;
    following.timer = setInterval(PollFollowed, 250);
}

async function PollFollowed() {
    const followed = following;
    if (!followed || followed.busy) {
        return true;
    }
    followed.busy = true;
    try {
        let file;
        try {
            file = await followed.handle.getFile();
        } catch (error) {
            if (followed.size < 0) {
                ShowError(core.fileErrorMessage("read the log", followed.name, Reason(error)));
                return false;
            }
            $("Text4").title = core.fileErrorMessage("read the log", followed.name, Reason(error));
            return true;
        }
        if (file.size === followed.size && file.lastModified === followed.modified) {
            return true;
        }
        const bytes = new Uint8Array(await file.arrayBuffer());
        let end = bytes.length;
        while (end > 0 && bytes[end - 1] !== 10 && bytes[end - 1] !== 13) {
            --end; // a last line still being written waits for its end
        }
        const error = WithBytes(bytes.subarray(0, end),
            (pointer, size) => session.followUpdate(followed.name, pointer, size));
        if (following !== followed) {
            return true;
        }
        followed.size = file.size;
        followed.modified = file.lastModified;
        followed.bytes = bytes.slice(0, end); // what Save reports: the part decoded
        if (current && current.handle === followed.handle) {
            current.bytes = followed.bytes;
        }
        Render();
        if (error) {
            ShowError(error);
            return false;
        }
        return true;
    } finally {
        followed.busy = false;
    }
}

function StopFollowing() {
    if (!following) {
        return;
    }
    clearInterval(following.timer);
    following = null;
    $("MenuFileStopFollowing").disabled = true;
}

// ---- Listen --------------------------------------------------------------------------------

let listening = null; // { context, stream, node, log, logName, waterfall }

async function FillDevices() {
    const list = $("DeviceList");
    const chosen = list.value;
    let devices = [];
    try {
        devices = (await navigator.mediaDevices.enumerateDevices())
            .filter((device) => device.kind === "audioinput");
    } catch (error) {
        devices = [];
    }
    list.replaceChildren(...devices.map((device, i) => {
        const item = document.createElement("option");
        item.value = device.deviceId;
        item.textContent = device.label || (device.deviceId === "default"
            ? "Default input" : `Input ${i + 1}`);
        return item;
    }));
    if (chosen && devices.some((device) => device.deviceId === chosen)) {
        list.value = chosen;
    }
    $("Start").disabled = devices.length === 0 || listening !== null;
    if (devices.length === 0) {
        $("ReceiverState").textContent = navigator.mediaDevices
            ? "No audio input found." : "This browser gives the page no audio input.";
    }
}

function ListenCommand() {
    const window_ = $("ReceiverWindow");
    if (!window_.open) {
        window_.show();
    }
    FillDevices();
}

async function StartListening() {
    if (listening) {
        return;
    }
    StopFollowing();
    const list = $("DeviceList");
    const deviceName = () => list.selectedOptions[0] ? list.selectedOptions[0].textContent : "";
    let stream;
    try {
        stream = await navigator.mediaDevices.getUserMedia({ audio: {
            deviceId: list.value ? { exact: list.value } : undefined,
            echoCancellation: false, noiseSuppression: false, autoGainControl: false } });
    } catch (error) {
        ShowError(`Cannot listen to "${deviceName()}": ${Reason(error)}`);
        return;
    }
    await FillDevices(); // names are known once the user has allowed the input
    const track = stream.getAudioTracks()[0];
    const inputName = track.label || deviceName();
    const context = new AudioContext();
    await context.audioWorklet.addModule(workletUrl);
    const source = context.createMediaStreamSource(stream);
    const node = new AudioWorkletNode(context, "skellan-tap", { numberOfOutputs: 0 });
    source.connect(node);

    const start = Math.floor(Date.now() / 1000);
    const logName = core.listeningLogName(start);
    listening = { context, stream, node, logName, waterfall: new Waterfall($("Waterfall"), $("WaterfallMarks")),
        log: `${core.receiverHeader(true, inputName, start)}\r\n` };
    session.startGrowingLog(logName);
    current = { name: logName, bytes: new Uint8Array(0), growing: true };
    Render();
    $("DecodedText").value = "";
    SetListeningControls(true);
    $("ReceiverState").textContent = "Listening. Looking for the beacon's two tones.";
    track.onended = () => {
        if (listening && listening.stream === stream) {
            StopListening().then(() => ShowError(
                `Listening stopped: the input was disconnected. The log written so far is kept: ${logName}`));
        }
    };
    const job = Worker_();
    job.onmessage = (event) => OnHeard(event.data);
    job.postMessage({ type: "listen", rate: context.sampleRate, start });
    // The audio thread's blocks go on to the worker as they come.
    node.port.onmessage = (event) => job.postMessage({ type: "samples", block: event.data },
        [event.data.buffer]);
}

function SetListeningControls(on) {
    $("Start").disabled = on || $("DeviceList").options.length === 0;
    $("Stop").disabled = !on;
    $("DeviceList").disabled = on;
    $("SaveReceivedLog").disabled = on || !current || !current.growing;
}

function OnHeard(data) {
    if (!listening) {
        return;
    }
    if (data.type === "failed") {
        StopListening().then(() => ShowError(`Listening stopped: ${data.reason}`));
        return;
    }
    if (data.type !== "heard") {
        return;
    }
    $("LevelMeter").value = data.level;
    $("LevelText").textContent = `${data.level} dBFS`;
    for (const row of data.rows) {
        listening.waterfall.AddRow(row, data.topHz);
    }
    listening.waterfall.MarkTones(data.lock.locked, data.lock.markHz, data.lock.spaceHz);
    TakeHeard(data);
    $("ReceiverState").textContent = data.lock.locked
        ? `Listening. Mark ${data.lock.markHz.toFixed(0)} Hz, space ${data.lock.spaceHz.toFixed(0)} Hz, ${data.lock.baud.toFixed(2)} baud.`
        : "Listening. Looking for the beacon's two tones.";
}

// The characters as they come; every decided line into the log and through the decoder.
function TakeHeard(data) {
    if (data.characters) {
        const text = $("DecodedText");
        const atEnd = text.scrollTop + text.clientHeight >= text.scrollHeight - 4;
        text.value = (text.value + data.characters).slice(-100000);
        if (atEnd) {
            text.scrollTop = text.scrollHeight;
        }
    }
    if (!data.lines) {
        return;
    }
    let complete = false;
    for (const line of data.lines.split("\n").slice(0, -1)) {
        listening.log += `${line}\r\n`;
        complete = session.addLine(line) || complete;
    }
    current.bytes = new TextEncoder().encode(listening.log);
    if (complete) {
        Render();
    }
}

function StopListening() {
    if (!listening) {
        return Promise.resolve();
    }
    const stopping = listening;
    stopping.stream.getTracks().forEach((track) => track.stop());
    stopping.node.port.onmessage = null;
    stopping.node.disconnect();
    stopping.context.close();
    return new Promise((resolve) => {
        const job = Worker_();
        job.onmessage = (event) => {
            if (event.data.type === "heard") {
                TakeHeard(event.data);
            } else if (event.data.type === "stopped") {
                job.onmessage = null;
                session.finishGrowingLog();
                listening = null;
                SetListeningControls(false);
                $("LevelMeter").value = -60;
                $("LevelText").textContent = "-60 dBFS";
                stopping.waterfall.MarkTones(false, 0, 0);
                $("ReceiverState").textContent = `Not listening. The log is ${stopping.logName}`;
                Render();
                resolve();
            }
        };
        job.postMessage({ type: "stop" });
    });
}

function SaveReceivedLog() {
    if (current && current.growing) {
        Download(current.name, current.bytes, "text/plain");
    }
}

// ---- menus and start ----------------------------------------------------------------------

function BuildMenus() {
    const menus = [...document.querySelectorAll(".menu")];
    const closeAll = () => menus.forEach((menu) => {
        menu.querySelector(".dropdown").hidden = true;
        menu.firstElementChild.setAttribute("aria-expanded", "false");
    });
    for (const menu of menus) {
        const button = menu.firstElementChild;
        button.addEventListener("click", (event) => {
            const open = menu.querySelector(".dropdown").hidden;
            closeAll();
            menu.querySelector(".dropdown").hidden = !open;
            button.setAttribute("aria-expanded", String(open));
            event.stopPropagation();
        });
    }
    document.addEventListener("click", closeAll);
    document.addEventListener("keydown", (event) => {
        if (event.key === "Escape") {
            closeAll();
        }
    });
    const input = $("OpenFile");
    input.addEventListener("change", () => {
        closeAll();
        if (input.files.length > 0) {
            OpenFile(input.files[0]);
        }
        input.value = "";
    });
    input.addEventListener("cancel", () => {
        closeAll();
        CancelOpen();
    });
    $("MenuTextFileOpen").addEventListener("click", (event) => event.stopPropagation());
    $("MenuFileFollow").addEventListener("click", FollowCommand);
    $("MenuFileStopFollowing").addEventListener("click", StopFollowing);
    $("MenuFileExport").addEventListener("click", ExportCommand);
    $("MenuFileExit").addEventListener("click", () => {
        StopFollowing();
        StopListening();
        for (const dialog of document.querySelectorAll("dialog")) {
            dialog.close();
        }
        window.close(); // a page opened by the user may not close itself; then it stays
    });
    $("MnuInfo").addEventListener("click", InfoCommand);
    $("MenuReceiveListen").addEventListener("click", ListenCommand);
    $("Command1").addEventListener("click", SaveCommand);
    $("MessageOk").addEventListener("click", () => $("MessageBox").close());
    for (const close of document.querySelectorAll("dialog .close")) {
        close.addEventListener("click", () => close.closest("dialog").close());
    }
    $("ReceiverWindow").addEventListener("close", () => StopListening());
    $("Start").addEventListener("click", StartListening);
    $("Stop").addEventListener("click", () => StopListening());
    $("SaveReceivedLog").addEventListener("click", SaveReceivedLog);
    if (navigator.mediaDevices) {
        navigator.mediaDevices.addEventListener("devicechange", () => {
            if ($("ReceiverWindow").open) {
                FillDevices();
            }
        });
    }
}

// A log or a recording dropped anywhere on the page opens as Open does.
function AcceptDrops() {
    const window_ = $("Form1");
    let depth = 0;
    document.addEventListener("dragenter", (event) => {
        if (event.dataTransfer && [...event.dataTransfer.types].includes("Files")) {
            ++depth;
            window_.classList.add("dropping");
            $("DropHint").hidden = false;
        }
    });
    document.addEventListener("dragleave", () => {
        if (depth > 0 && --depth === 0) {
            window_.classList.remove("dropping");
            $("DropHint").hidden = true;
        }
    });
    document.addEventListener("dragover", (event) => event.preventDefault());
    document.addEventListener("drop", (event) => {
        event.preventDefault();
        depth = 0;
        window_.classList.remove("dropping");
        $("DropHint").hidden = true;
        const files = event.dataTransfer ? event.dataTransfer.files : [];
        if (files.length === 1) {
            OpenFile(files[0]);
        } else if (files.length > 1) {
            ShowError("Drop one file at a time: a log or a recording.");
        }
    });
}

async function Start() {
    BuildPanel();
    BuildMenus();
    AcceptDrops();
    core = await createCore();
    session = new core.Session();
    chart = new ChannelChart($("MSChart1"), $("ChartCaption"), $("ChartStatistics"),
        $("ChartReadout"), core, uPlot);
    $("InfoLabel2").textContent = `Version ${core.version()}    (March 10, 2009)`;
    Render();
    document.body.dataset.ready = "true";
    document.body.dataset.readyMs = String(Math.round(performance.now()));
}

Start().catch((error) => ShowError(`Skellan could not start: ${Reason(error)}`));
