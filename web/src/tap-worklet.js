// Runs in the audio thread: hands the input, its channels averaged, to the page in blocks of
// about 20 ms; the page passes them on to the receiver's worker.
class SkellanTap extends AudioWorkletProcessor {
    constructor() {
        super();
        this.size = Math.max(128, Math.round(sampleRate / 50));
        this.block = new Float32Array(this.size);
        this.filled = 0;
    }

    process(inputs) {
        const channels = inputs[0];
        if (!channels || channels.length === 0) {
            return true;
        }
        const input = channels[0];
        let at = 0;
        while (at < input.length) {
            const count = Math.min(input.length - at, this.size - this.filled);
            // Several channels are averaged, as the desktop mixes a stereo input down.
            for (let i = 0; i < count; ++i) {
                let sum = 0;
                for (const channel of channels) {
                    sum += channel[at + i];
                }
                this.block[this.filled + i] = sum / channels.length;
            }
            this.filled += count;
            at += count;
            if (this.filled === this.size) {
                this.port.postMessage(this.block, [this.block.buffer]);
                this.block = new Float32Array(this.size); // the old one went with its buffer
                this.filled = 0;
            }
        }
        return true;
    }
}

registerProcessor("skellan-tap", SkellanTap);
