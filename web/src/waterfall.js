// The passband as it comes, newest row at the top, with the two tones the receiver follows
// marked: the desktop's waterfall, drawn on a canvas.
const kHistory = 120; // rows: twelve seconds at ten rows a second

// Dark blue for the noise floor through yellow to white for a strong tone.
function Colour(level, floor) {
    const clamp = (v) => Math.min(1, Math.max(0, v));
    const x = clamp((level - floor) / 50);
    return [255 * clamp(x * 2 - 0.4), 255 * clamp(x * 1.6 - 0.3), 255 * clamp(0.35 + x * 0.8 - x * x)];
}

export class Waterfall {
    constructor(canvas, marks) {
        this.canvas = canvas;
        this.marks = marks;
        this.context = canvas.getContext("2d");
        this.context.fillStyle = "rgb(0, 0, 89)";
        this.context.fillRect(0, 0, canvas.width, canvas.height);
        this.topHz = 4000;
        this.tones = { locked: false, markHz: 0, spaceHz: 0 };
        this.DrawMarks();
    }

    AddRow(levels, topHz) {
        this.topHz = topHz;
        if (this.canvas.width !== levels.length) {
            this.canvas.width = levels.length;
            this.canvas.height = kHistory;
        }
        // The floor follows the median, so that the picture does not depend on the level.
        const sorted = Float32Array.from(levels).sort();
        const floor = sorted[Math.floor(sorted.length / 2)];
        this.context.drawImage(this.canvas, 0, 1);
        const row = this.context.createImageData(levels.length, 1);
        for (let x = 0; x < levels.length; ++x) {
            const [r, g, b] = Colour(levels[x], floor);
            row.data.set([r, g, b, 255], 4 * x);
        }
        this.context.putImageData(row, 0, 0);
    }

    MarkTones(locked, markHz, spaceHz) {
        const t = this.tones;
        if (t.locked === locked && t.markHz === markHz && t.spaceHz === spaceHz) {
            return;
        }
        this.tones = { locked, markHz, spaceHz };
        this.DrawMarks();
    }

    DrawMarks() {
        const c = this.marks.getContext("2d");
        const { width, height } = this.marks;
        c.clearRect(0, 0, width, height);
        c.font = "11px sans-serif";
        c.strokeStyle = c.fillStyle = "rgb(200, 200, 200)";
        for (let khz = 0; khz <= Math.floor(this.topHz / 1000); ++khz) {
            const x = Math.round(width * khz * 1000 / this.topHz);
            c.fillRect(x, height - 4, 1, 4);
            c.fillText(`${khz} kHz`, x + 2, height - 5);
        }
        if (!this.tones.locked) {
            return;
        }
        const mark = (hz, colour, name) => {
            const x = Math.round(width * hz / this.topHz);
            c.fillStyle = colour;
            c.fillRect(x - 1, 0, 3, 14);
            c.save();
            c.globalAlpha = 0.45;
            c.setLineDash([4, 3]);
            c.strokeStyle = colour;
            c.beginPath();
            c.moveTo(x + 0.5, 14);
            c.lineTo(x + 0.5, height - 16);
            c.stroke();
            c.restore();
            c.fillText(name, x + 5, 12);
        };
        mark(this.tones.markHz, "rgb(255, 80, 80)", `M ${this.tones.markHz.toFixed(0)}`);
        mark(this.tones.spaceHz, "rgb(80, 200, 255)", `S ${this.tones.spaceHz.toFixed(0)}`);
    }
}
