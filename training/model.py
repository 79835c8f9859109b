"""The note detector network: harmonic stacking of the feature grid at every pitch, a pointwise
layer that also sees the neighbouring pitches and the pitches an octave, a twelfth and two
octaves below, then causal dilated convolutions along time, each pitch on its own (weights
shared across pitches), and two outputs per pitch: onset and sounding.
analysis/harmonic/detector runs the same arithmetic hop by hop."""
import numpy as np
import torch
import torch.nn as nn
import torch.nn.functional as F

import features

CHANNELS = 32
DILATIONS = (1, 2, 4, 8)
STACKED = 2 * features.HARMONICS * 3  # windows x harmonics x (bin below, at, above)
# The stacked values now and their change since the previous hop: a note's attack shows as a
# rise at its harmonics, which the layers after would otherwise have to learn to take apart.
INPUTS = 2 * STACKED
# The pitches whose stacks the input layer reads beside a pitch's own, in semitones: its
# neighbours, which a bent or detuned string reaches, and the notes two octaves, an octave and a
# twelfth below, whose partials hold every partial of this pitch. In a chord an attack of the
# lower string raises them all; only the lower string's own partials in between tell it from a
# strike of this one.
NEIGHBOURS = (-24, -19, -12, -1, 0, 1)


def stack_index():
    """[NOTES, HARMONICS, 3] grid bins; input channel (window, harmonic, offset) in that order."""
    offs = features.harmonic_offsets()
    idx = np.zeros((features.NOTES, features.HARMONICS, 3), dtype=np.int64)
    for p in range(features.NOTES):
        for h, o in enumerate(offs):
            for d in range(3):
                idx[p, h, d] = 1 + 3 * p + o + d - 1
    return idx


class Detector(nn.Module):
    """Channels last; every layer is one matrix product over the hops and pitches, with its
    weight's columns in the order the C++ code reads them."""

    def __init__(self):
        super().__init__()
        self.register_buffer("index", torch.from_numpy(stack_index().reshape(-1)))
        # Columns: NEIGHBOURS x (stacked now, its change since the previous hop) x stacked
        # channel.
        self.input = nn.Linear(len(NEIGHBOURS) * INPUTS, CHANNELS)
        # Columns: (2d hops ago, d hops ago, now) x channel.
        self.temporal = nn.ModuleList(nn.Linear(3 * CHANNELS, CHANNELS) for _ in DILATIONS)
        self.head = nn.Linear(CHANNELS, 2)
        self.pitch_bias = nn.Parameter(torch.zeros(features.NOTES, 2))

    def forward(self, grid, pitches=None):
        """grid: [B, T, 2, GRID_BINS] -> logits [B, T, P, 2] (onset, sounding) for the pitches
        given (indices from LOW_NOTE; all of them if None). Training reads a few pitches a crop:
        the weights are shared across pitches, so more crops of fewer pitches see more music for
        the same arithmetic."""
        b, t = grid.shape[0], grid.shape[1]
        if pitches is None:
            pitches = torch.arange(features.NOTES)
        k = len(NEIGHBOURS)
        near = pitches[:, None] + torch.tensor(NEIGHBOURS)  # [P, K]
        inside = ((near >= 0) & (near < features.NOTES)).to(grid.dtype)
        idx = self.index.view(features.NOTES, -1)[near.clamp(0, features.NOTES - 1)]  # [P, K, H*3]
        x = grid[..., idx]  # [B, T, 2, P, K, H*3]
        x = x.permute(0, 1, 3, 4, 2, 5) * inside[:, :, None, None]  # [B, T, P, K, 2, H*3]
        x = x.reshape(b, t, len(pitches), k, STACKED)
        x = torch.cat([x, x - F.pad(x, (0, 0, 0, 0, 0, 0, 1, 0))[:, :t]], dim=-1)
        x = F.relu(self.input(x.reshape(b, t, len(pitches), k * INPUTS)))
        for layer, d in zip(self.temporal, DILATIONS):
            p = F.pad(x, (0, 0, 0, 0, 2 * d, 0))
            y = torch.cat([p[:, :t], p[:, d:d + t], p[:, 2 * d:]], dim=-1)
            x = x + F.relu(layer(y))
        return self.head(x) + self.pitch_bias[pitches]


def parameter_count(model):
    return sum(p.numel() for p in model.parameters())


def multiply_adds_per_hop():
    per_pitch = (INPUTS * CHANNELS * len(NEIGHBOURS) + len(DILATIONS) * CHANNELS * CHANNELS * 3
                 + CHANNELS * 2)
    return per_pitch * features.NOTES
