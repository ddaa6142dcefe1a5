// A recording, as its name says: the desktop's .wav, .flac, .ogg and .oga, and .mp3, which
// every browser decodes.
export function IsRecordingName(name) {
    return /\.(wav|flac|ogg|oga|mp3)$/i.test(name);
}

function Ascii(bytes, at, length) {
    return String.fromCharCode(...bytes.subarray(at, at + length));
}

// The sample rate a WAV or FLAC header gives, so that the browser decodes the audio at the
// recording's own rate; 0 when the header does not tell.
export function RecordingRate(bytes) {
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    if (bytes.length >= 12 && Ascii(bytes, 0, 4) === "RIFF" && Ascii(bytes, 8, 4) === "WAVE") {
        for (let at = 12; at + 8 <= bytes.length;) {
            const size = view.getUint32(at + 4, true);
            if (Ascii(bytes, at, 4) === "fmt " && at + 16 <= bytes.length) {
                return view.getUint32(at + 12, true);
            }
            at += 8 + size + (size & 1);
        }
        return 0;
    }
    if (bytes.length >= 26 && Ascii(bytes, 0, 4) === "fLaC") {
        // STREAMINFO: 20 bits of sample rate after the block sizes and frame sizes.
        const at = 8 + 10;
        return (bytes[at] << 12) | (bytes[at + 1] << 4) | (bytes[at + 2] >> 4);
    }
    return 0;
}
