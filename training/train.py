"""Trains the note detector on the rendered pieces.
  train.py DATA_DIR OUT.pt [--steps N] [--seed S]
The learning rate falls by a fixed factor a step, so a run of N steps gives the same weights as
the first N steps of a longer run (checkpoints are written every 25 steps)."""
import argparse
import glob
import sys
import time

import numpy as np
import torch
import torch.nn.functional as F

import features
import model

CROP = 160
WARM_UP = 31  # hops the causal layers need before their outputs count (their reach)
BATCH = 12
ONSET_WEIGHT = 15.0
LOOK_AHEAD_HOPS = 1  # the outputs of a hop describe the audio this many hops before its end
# An onset sets the onset target of these hops, the first ONSET_FIRST hops after the one it falls
# in: a sound font's attack takes some milliseconds to sound.
ONSET_FIRST = 1
ONSET_HOPS = 3


def labels(notes, hops, rate=44100.0):
    hop = features.samples(features.HOP_SECONDS, rate) / rate
    ends = (np.arange(hops) + 1) * hop - LOOK_AHEAD_HOPS * hop  # the time each hop describes
    onset = np.zeros((hops, features.NOTES), dtype=np.float32)
    sounding = np.zeros((hops, features.NOTES), dtype=np.float32)
    for on, off, p in notes:
        k = int(p) - features.LOW_NOTE
        if not 0 <= k < features.NOTES:
            continue
        first = int(np.ceil(on / hop - 1 + LOOK_AHEAD_HOPS - 1e-9))
        first += ONSET_FIRST
        onset[max(0, first):max(0, first + ONSET_HOPS), k] = 1
        sounding[(ends >= on) & (ends <= off), k] = 1
    return np.stack([onset, sounding], axis=-1)


def load(data_dir):
    feats, labs = [], []
    for path in sorted(glob.glob(data_dir + "/*.npz")):
        d = np.load(path)
        f = d["features"]
        feats.append(f)
        labs.append(labels(d["notes"], len(f)).astype(np.uint8))
    return feats, labs


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("data_dir")
    ap.add_argument("out")
    ap.add_argument("--steps", type=int, default=1500)
    ap.add_argument("--seed", type=int, default=12)
    a = ap.parse_args()
    torch.set_num_threads(2)
    torch.manual_seed(a.seed)
    torch.use_deterministic_algorithms(True)
    rng = np.random.default_rng(a.seed)
    feats, labs = load(a.data_dir)
    lengths = np.array([len(f) for f in feats])
    print("%d pieces, %.1f min, %d onsets" % (len(feats), lengths.sum() * features.HOP_SECONDS / 60,
          sum(int(l[:, :, 0].sum()) for l in labs) // ONSET_HOPS), file=sys.stderr, flush=True)
    net = model.Detector()
    with torch.no_grad():  # start the onset output at its rarity
        net.head.bias[0] = -5.0
    opt = torch.optim.Adam(net.parameters(), lr=3e-3)
    sched = torch.optim.lr_scheduler.LambdaLR(opt, lambda s: 0.5 ** (s / 400))
    weight = torch.tensor([ONSET_WEIGHT, 1.0])
    start = time.time()
    running = None
    for step in range(1, a.steps + 1):
        xs, ys = [], []
        for _ in range(BATCH):
            i = int(rng.choice(len(feats), p=lengths / lengths.sum()))
            o = int(rng.integers(0, lengths[i] - CROP))
            xs.append(feats[i][o:o + CROP])
            ys.append(labs[i][o:o + CROP])
        x = torch.from_numpy(np.stack(xs).astype(np.float32))
        y = torch.from_numpy(np.stack(ys).astype(np.float32))
        logits = net(x)[:, WARM_UP:]
        y = y[:, WARM_UP:]
        # Onsets weighted up: positives are rare; both classes as in the experiment.
        w = torch.where(y[..., :1] > 0, weight[:1], torch.ones(1))
        loss_on = F.binary_cross_entropy_with_logits(logits[..., 0], y[..., 0], weight=w[..., 0])
        loss_snd = F.binary_cross_entropy_with_logits(logits[..., 1], y[..., 1])
        loss = loss_on + loss_snd
        opt.zero_grad()
        loss.backward()
        opt.step()
        sched.step()
        now = torch.tensor([loss_on.item(), loss_snd.item()])
        running = now if running is None else 0.98 * running + 0.02 * now
        if step % 25 == 0:
            torch.save({"step": step, "state": net.state_dict()}, a.out)
            print("step %d loss onset %.4f sounding %.4f (%.0f s)" % (
                step, running[0], running[1], time.time() - start), file=sys.stderr, flush=True)
    torch.save({"step": a.steps, "state": net.state_dict()}, a.out)


if __name__ == "__main__":
    main()
