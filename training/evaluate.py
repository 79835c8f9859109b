"""Converts the evaluation sets with a built kelvane-convert and scores them: F1 at 150 ms per set
and per kind, and all the sets' pieces pooled.
  evaluate.py BUILD_DIR [--sets dev tune real-tune] [--detector off] [--json OUT.json]
                        [--eval-dir DIR] [--tuning FILE]"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor


def convert(tool, wav, mid, extra):
    subprocess.run(["nice", tool, "--no-config"] + extra + [wav, mid], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--sets", nargs="+", default=["dev", "tune", "real-tune"])
    ap.add_argument("--detector", choices=["on", "off"], default="on")
    ap.add_argument("--tuning", help="the analysis' constants from a file (kelvane-convert --tuning)")
    ap.add_argument("--json")
    ap.add_argument("--eval-dir", default=os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                       "..", "..", "shared", "eval"))
    a = ap.parse_args()
    sys.path.insert(0, a.eval_dir)
    import score  # the evaluation's own scorer

    tool = os.path.join(a.build, "app", "kelvane-convert")
    extra = ["--detector", "off"] if a.detector == "off" else []
    if a.tuning:
        extra += ["--tuning", a.tuning]
    results = {}
    pooled = []
    with tempfile.TemporaryDirectory() as tmp, ThreadPoolExecutor(2) as pool:
        for name in a.sets:
            src = os.path.join(a.eval_dir, name)
            dst = os.path.join(tmp, name)
            os.makedirs(dst)
            wavs = sorted(f for f in os.listdir(src) if f.endswith(".wav"))
            list(pool.map(lambda f: convert(tool, os.path.join(src, f),
                                            os.path.join(dst, f[:-4] + ".mid"), extra), wavs))
            res = score.score_set(src, dst)
            pooled += res["per_piece"]
            results[name] = {"overall": res["overall"]["f150"],
                             "false_per_s": res["overall"]["false_per_s"],
                             "delay_median_ms": res["overall"]["delay_median_ms"],
                             "kinds": {k: v["f150"] for k, v in res["per_kind"].items()}}
    strums = [r for r in pooled if r["kind"] == "c_strum"]
    results["all"] = {"overall": score.summarise(pooled)["f150"],
                      "c_strum": score.summarise(strums)["f150"] if strums else None}
    for name, r in results.items():
        kinds = " ".join("%s %.3f" % (k, v) for k, v in sorted(r.get("kinds", {}).items()))
        extra_text = ("strums %.3f" % r["c_strum"]) if name == "all" and r["c_strum"] is not None else kinds
        timing = ("  false/s %.2f  delay %.0f ms" % (r["false_per_s"], r["delay_median_ms"])
                  if "false_per_s" in r else "")
        print("%-10s F1@150 %.3f%s  %s" % (name, r["overall"], timing, extra_text))
    if a.json:
        with open(a.json, "w") as f:
            json.dump(results, f, indent=1)


if __name__ == "__main__":
    main()
