#!/usr/bin/env python3
"""How many telemetry lines an ideal character-by-character receiver could let through.

Each line carries 30 reading digits, each five bits of noncoherent FSK. The receiver here knows
the tones, the timing, the amplitude and the noise exactly, takes the likeliest of the ten digit
codes from the exact bit likelihoods (Rician against Rayleigh) and lets a line through when the
product of its digits' posteriors reaches a threshold: no receiver that decides character by
character can do better. Eb/N0 follows from the SNR in 3 kHz: SNR * 3000 / baud.

    python3 benchmarks/noncoherent_bound.py     (needs python3-numpy)
"""
import numpy as np

DIGIT_CODES = np.array([22, 23, 19, 1, 10, 16, 21, 7, 6, 24])
BITS = (DIGIT_CODES[:, None] >> np.arange(5)) & 1  # digit x bit, bit 0 sent first


def log_i0(x):
    return np.log(np.i0(x))


def simulate(snr_db, lines=20000, baud=45.45, seed=1):
    rng = np.random.default_rng(seed)
    ebn0 = 10 ** (snr_db / 10) * 3000 / baud
    amplitude = np.sqrt(ebn0)  # noise power 1 per complex filter output
    sent = rng.integers(0, 10, size=(lines, 30))
    bits = BITS[sent]
    shape = bits.shape

    def noise():
        return (rng.normal(size=shape) + 1j * rng.normal(size=shape)) / np.sqrt(2)

    phase = np.exp(2j * np.pi * rng.uniform(size=shape))
    mark = np.abs(np.where(bits == 1, amplitude * phase, 0) + noise())
    space = np.abs(np.where(bits == 0, amplitude * phase, 0) + noise())
    llr = log_i0(2 * amplitude * mark) - log_i0(2 * amplitude * space)
    ll = np.einsum("lpk,dk->lpd", llr, BITS - 0.5)
    best = ll.argmax(-1)
    posterior = np.exp(ll - ll.max(-1, keepdims=True))
    posterior = posterior.max(-1) / posterior.sum(-1)
    line_posterior = posterior.prod(1)
    right = (best == sent).all(1)
    print(f"SNR {snr_db:+.0f} dB in 3 kHz, Eb/N0 {10 * np.log10(ebn0):.1f} dB: "
          f"every digit right in {100 * right.mean():.1f} % of lines")
    for threshold in (0.9, 0.95, 0.97, 0.98, 0.99):
        through = line_posterior >= threshold
        print(f"  through at posterior >= {threshold}: exact {100 * (through & right).mean():5.1f} %"
              f"  wrong {100 * (through & ~right).mean():.2f} %")


for snr in (-10, -9, -8, -7, -6, -5):
    simulate(snr)
