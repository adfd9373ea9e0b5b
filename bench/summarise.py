"""Medians of repeated benchmark RESULT lines, zarn beside the Go client, with ratios."""
import statistics
import sys
from collections import defaultdict

# zarn's workload -> the Go client's workload it is compared with, or a tuple of them. The Go
# client's "createtx" lets writers race (most of them are refused and do not count) and
# "createtx:mutex" queues them in the process; zarn's "create" is the service's transaction.
BASELINE = {
    "auth": "auth",
    "create": ("createtx", "createtx:mutex"),
    "create-stmts": "create:mutex",
    "auth@anchor-schema": "auth",
    "create-stmts@anchor-schema": "create:mutex",
    "vm-get": "auth",
    "vm-get@10": "auth",
    "vm-get@own100": "auth",
    "vm-post": "create:mutex",
    "vm-post@own100": "create:mutex",
    "claim-history": "claim",
    "claim-backlog": "claim",
    "claimonly-history": "claim",
    "claimonly-backlog": "claim",
}


def parse(path):
    runs = defaultdict(list)
    for line in open(path):
        if not line.startswith("RESULT "):
            continue
        fields = dict(kv.split("=", 1) for kv in line.split()[1:] if "=" in kv)
        runs[(fields["side"], fields["workload"], int(fields["n"]))].append(fields)
    return runs


def median(rows, key):
    values = [float(r[key]) for r in rows if key in r]
    return statistics.median(values) if values else float("nan")


def main(path):
    runs = parse(path)
    print(f"{'workload':<27}{'n':>4}{'zarn/s':>10}{'p50ms':>8}{'p99ms':>9}{'err':>5}{'rssMiB':>8}"
          f"  {'go workload':<15}{'go/s':>8}{'go p99':>9}{'ratio':>7}")
    for (side, workload, n), rows in sorted(runs.items()):
        if side != "zarn":
            continue
        ops = median(rows, "ops_per_s")
        rss = median(rows, "peak_rss_kib") / 1024
        errors = sum(int(r.get("errors", 0)) for r in rows)
        baselines = BASELINE.get(workload, workload)
        for baseline in baselines if isinstance(baselines, tuple) else (baselines,):
            go_rows = runs.get(("go", baseline, n if not workload.startswith("claim") else 1), [])
            go_ops = median(go_rows, "ops_per_s") if go_rows else float("nan")
            go_p99 = median(go_rows, "p99_ms") if go_rows else float("nan")
            print(f"{workload:<27}{n:>4}{ops:>10.0f}{median(rows, 'p50_ms'):>8.2f}{median(rows, 'p99_ms'):>9.2f}"
                  f"{errors:>5}{rss:>8.1f}  {baseline:<15}{go_ops:>8.0f}{go_p99:>9.2f}{ops / go_ops:>7.2f}")


if __name__ == "__main__":
    main(sys.argv[1])
