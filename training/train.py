"""Trains the note detector on the rendered pieces, resumably.
  train.py DATA_DIR OUT.pt --steps N [--seed S] [--resume CHECKPOINT.pt]
Every step's crops come from a generator seeded by (seed, step), and the checkpoint holds the
optimiser's state, so a run resumed from step k gives the same weights as one run through:
training can go on over several runs. A checkpoint is written every 50 steps and at the end."""
import argparse
import glob
import json
import os
import sys
import time

import numpy as np
import torch
import torch.nn.functional as F

import features
import model

CROP = 160
WARM_UP = 31  # hops the causal layers need before their outputs count (their reach)
BATCH = 24
PITCHES = 16  # pitches read per step (see model.Detector.forward)
ONSET_WEIGHT = 15.0
LEARNING_RATE = 3e-3
HALF_LIFE_STEPS = 1500  # the learning rate halves every this many steps
LOOK_AHEAD_HOPS = 1  # the outputs of a hop describe the audio this many hops before its end
# An onset sets the onset target of these hops, the first ONSET_FIRST hops after the one it falls
# in: an attack takes some milliseconds to sound.
ONSET_FIRST = 1
ONSET_HOPS = 3
DEV_SHARE = 0.05  # pieces kept out of training to follow the loss on unseen audio


def labels(notes, hops, rate):
    hop = features.samples(features.HOP_SECONDS, rate) / rate
    ends = (np.arange(hops) + 1) * hop - LOOK_AHEAD_HOPS * hop  # the time each hop describes
    onset = np.zeros((hops, features.NOTES), dtype=np.uint8)
    sounding = np.zeros((hops, features.NOTES), dtype=np.uint8)
    for on, off, p in notes:
        k = int(p) - features.LOW_NOTE
        if not 0 <= k < features.NOTES:
            continue
        first = int(np.ceil(on / hop - 1 + LOOK_AHEAD_HOPS - 1e-9)) + ONSET_FIRST
        onset[max(0, first):max(0, first + ONSET_HOPS), k] = 1
        sounding[(ends >= on) & (ends <= off), k] = 1
    return np.stack([onset, sounding], axis=-1)


def load(data_dir):
    """Features and labels of every finished piece, in name order; and the data set's recipe."""
    with open(os.path.join(data_dir, "recipe.json")) as f:
        recipe = json.load(f)
    feats, labs, metas = [], [], []
    for path in sorted(glob.glob(os.path.join(data_dir, "*.json"))):
        if path.endswith("recipe.json"):
            continue
        with open(path) as f:
            meta = json.load(f)
        x = np.load(path[:-5] + ".npy")
        feats.append(x)
        labs.append(labels([n[:3] for n in meta["notes"]], len(x), meta["rate"]))
        metas.append(meta)
    return feats, labs, metas, recipe


def split(n):
    """Every 20th piece is kept out (the kinds and timbres are taken in turn, so all show)."""
    dev = [i for i in range(n) if i % int(round(1 / DEV_SHARE)) == 7]
    return [i for i in range(n) if i not in set(dev)], dev


def batch(feats, labs, pieces, lengths, rng):
    xs, ys = [], []
    for _ in range(BATCH):
        i = pieces[int(rng.choice(len(pieces), p=lengths / lengths.sum()))]
        o = int(rng.integers(0, len(feats[i]) - CROP))
        xs.append(feats[i][o:o + CROP])
        ys.append(labs[i][o:o + CROP])
    pitches = torch.from_numpy(np.sort(rng.permutation(features.NOTES)[:PITCHES]))
    x = torch.from_numpy(np.stack(xs).astype(np.float32))
    y = torch.from_numpy(np.stack(ys).astype(np.float32))[:, :, pitches]
    return x, y, pitches


def losses(net, x, y, pitches):
    logits = net(x, pitches)[:, WARM_UP:]
    y = y[:, WARM_UP:]
    w = torch.where(y[..., 0] > 0, torch.tensor(ONSET_WEIGHT), torch.tensor(1.0))
    loss_on = F.binary_cross_entropy_with_logits(logits[..., 0], y[..., 0], weight=w)
    loss_snd = F.binary_cross_entropy_with_logits(logits[..., 1], y[..., 1])
    return loss_on, loss_snd


def held_out_loss(net, feats, labs, dev, seed):
    """The mean losses on fixed crops of the held-out pieces, all pitches."""
    rng = np.random.default_rng([seed, 1 << 30])
    total = np.zeros(2)
    with torch.no_grad():
        for i in dev:
            for _ in range(4):
                o = int(rng.integers(0, len(feats[i]) - CROP))
                x = torch.from_numpy(feats[i][o:o + CROP][None].astype(np.float32))
                y = torch.from_numpy(labs[i][o:o + CROP][None].astype(np.float32))
                on, snd = losses(net, x, y, torch.arange(features.NOTES))
                total += (on.item(), snd.item())
    return total / (4 * len(dev))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("data_dir")
    ap.add_argument("out")
    ap.add_argument("--steps", type=int, required=True, help="the step to stop at")
    ap.add_argument("--seed", type=int, default=12)
    ap.add_argument("--resume", help="a checkpoint to go on from")
    ap.add_argument("--threads", type=int, default=2)
    a = ap.parse_args()
    torch.set_num_threads(a.threads)
    torch.manual_seed(a.seed)
    torch.use_deterministic_algorithms(True)
    feats, labs, metas, recipe = load(a.data_dir)
    train, dev = split(len(feats))
    lengths = np.array([len(feats[i]) for i in train], dtype=np.float64)
    minutes = sum(m["seconds"] for m in metas) / 60
    onsets = sum(len(m["notes"]) for m in metas)
    data = "recipe %d seed %d scale %g: %d pieces, %.1f min, %d notes" % (
        recipe["recipe"], recipe["seed"], recipe["scale"], len(feats), minutes, onsets)
    print(data, file=sys.stderr, flush=True)
    net = model.Detector()
    with torch.no_grad():  # start the onset output at its rarity
        net.head.bias[0] = -5.0
    opt = torch.optim.Adam(net.parameters(), lr=LEARNING_RATE)
    step = 0
    history = []
    if a.resume:
        ck = torch.load(a.resume)
        if ck.get("recipe") != recipe:
            sys.exit("train.py: %s was trained on another data set (%s), not %s" % (a.resume, ck.get("recipe"), recipe))
        net.load_state_dict(ck["state"])
        opt.load_state_dict(ck["optimiser"])
        step = ck["step"]
        history = ck.get("history", [])
    rate = lambda s: LEARNING_RATE * 0.5 ** (s / HALF_LIFE_STEPS)
    start = time.time()
    first = step
    running = None

    def save():
        torch.save({"step": step, "state": net.state_dict(), "optimiser": opt.state_dict(),
                    "recipe": recipe, "data": data, "history": history}, a.out + ".tmp")
        os.replace(a.out + ".tmp", a.out)

    while step < a.steps:
        rng = np.random.default_rng([a.seed, step])
        x, y, pitches = batch(feats, labs, train, lengths, rng)
        for group in opt.param_groups:
            group["lr"] = rate(step)
        loss_on, loss_snd = losses(net, x, y, pitches)
        opt.zero_grad()
        (loss_on + loss_snd).backward()
        opt.step()
        step += 1
        now = np.array([loss_on.item(), loss_snd.item()])
        running = now if running is None else 0.98 * running + 0.02 * now
        if step % 50 == 0 or step == a.steps:
            held = held_out_loss(net, feats, labs, dev, a.seed)
            minutes = (time.time() - start) / 60
            history.append({"step": step, "train_onset": round(float(running[0]), 4),
                            "train_sounding": round(float(running[1]), 4),
                            "held_onset": round(float(held[0]), 4), "held_sounding": round(float(held[1]), 4)})
            save()
            print("step %d loss onset %.4f sounding %.4f held-out %.4f %.4f (%.1f min, %.1f steps/min)" % (
                step, running[0], running[1], held[0], held[1], minutes, (step - first) / max(minutes, 1e-9)),
                file=sys.stderr, flush=True)
    save()


if __name__ == "__main__":
    main()
