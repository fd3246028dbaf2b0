#!/usr/bin/python3
"""Draws a recording's datagram rate and the gaps between datagrams over time, with drops marked,
from the per-datagram CSV rows of imu-info (called by imu-info --plot)."""
import argparse
import csv
import datetime
import sys

import matplotlib

matplotlib.use("Agg")  # no display: a file only
import matplotlib.pyplot as plt  # noqa: E402


def seconds(iso):
    """ISO 8601 UTC with 'Z' to seconds since 1970."""
    moment = datetime.datetime.strptime(iso, "%Y-%m-%dT%H:%M:%S.%fZ")
    return moment.replace(tzinfo=datetime.timezone.utc).timestamp()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("csv", help="rows as imu-info --csv writes them")
    parser.add_argument("png", help="the image to write")
    parser.add_argument("--gap", type=float, default=1.0, help="long gap threshold in seconds")
    args = parser.parse_args()

    times, drops = [], []
    with open(args.csv, newline="") as rows:
        for row in csv.DictReader(rows):
            if not row["receive_time"]:
                continue  # inferred by a repair: no time
            t = seconds(row["receive_time"])
            times.append(t)
            lost = int(row["kernel_drops"]) + int(row["queue_drops"])
            if lost:
                drops.append((t, lost))
    if not times:
        sys.exit("imu-plot: no datagram with a receive time")

    start = times[0]
    x = [t - start for t in times]
    gaps = [b - a for a, b in zip(x, x[1:])]
    span = max(x[-1], 1e-9)
    bins = max(1, min(2000, int(span) + 1))  # one per second up to 2000
    width = span / bins

    figure, (rate_axes, gap_axes) = plt.subplots(2, 1, sharex=True, figsize=(11, 6.5))
    counts = [0] * bins
    for value in x:
        counts[min(bins - 1, int(value / width))] += 1
    rates = [c / width for c in counts]
    rate_axes.step([i * width for i in range(bins + 1)], rates + rates[-1:], where="post")
    rate_axes.set_ylabel("datagrams / s")
    rate_axes.set_title("Recording from %s UTC" % datetime.datetime.fromtimestamp(
        start, datetime.timezone.utc).strftime("%Y-%m-%d %H:%M:%S"))

    gap_axes.plot(x[1:], gaps, ".", markersize=3)
    gap_axes.axhline(args.gap, color="orange", linestyle="--", label="long gap (%g s)" % args.gap)
    gap_axes.set_ylabel("gap before datagram / s")
    gap_axes.set_xlabel("time since the first datagram / s")
    for axes in (rate_axes, gap_axes):
        for t, _ in drops:
            axes.axvline(t - start, color="red", alpha=0.5, linewidth=0.8)
    if drops:
        gap_axes.plot([], [], color="red", label="drops (%d datagrams)" % sum(n for _, n in drops))
    gap_axes.legend(loc="upper right")
    figure.tight_layout()
    figure.savefig(args.png, dpi=100)


if __name__ == "__main__":
    main()
