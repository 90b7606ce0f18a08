# running_overlap.py TRACE.json THREAD THREAD: how long the two threads
# are drawn running at once, as a share of the shorter one's running
# time, from the "running" states of threadline's trace events.
import json
import sys

with open(sys.argv[1]) as trace:
    events = json.load(trace)["traceEvents"]
running = {}
for event in events:
    if event.get("ph") == "X" and event.get("cat") == "state" and event.get("name") == "running":
        running.setdefault(event["tid"], []).append((event["ts"], event["ts"] + event["dur"]))
first = running.get(int(sys.argv[2]), [])
second = running.get(int(sys.argv[3]), [])
together = sum(max(0, min(a_end, b_end) - max(a_begin, b_begin))
               for a_begin, a_end in first for b_begin, b_end in second)
shorter = min(sum(end - begin for begin, end in first), sum(end - begin for begin, end in second))
if shorter <= 0:
    sys.exit("no running state for one of the threads")
print("%.4f" % (together / shorter))
