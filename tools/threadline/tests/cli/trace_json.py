#!/usr/bin/env python3
"""trace_json.py FILE [LINES]: checks that FILE is a Chrome trace-event
file as Perfetto and chrome://tracing read it, then prints what it holds:

    threads N                   named threads
    flows KIND N                arrows of each kind (create and join
                                always), both ends there, none backwards
    flow KIND FROM TO           each arrow's two threads, in time order
    time THREAD STATE US        microseconds in each state, per thread
    instant THREAD NAME N       instants of each name, per thread
    cpus THREAD C,C,...         CPUs of its running states

With LINES, the printed lines' texts, in the order of the output, are
written there as UTF-8.  Complete events of one thread must nest, as
Perfetto wants them: each inside the one around it, or after it.  Any
fault is printed and ends with status 1."""
import collections
import json
import sys

def fail(message):
    print("trace_json: " + message)
    sys.exit(1)

with open(sys.argv[1], encoding="utf-8") as file:
    trace = json.load(file)
if not isinstance(trace, dict) or not isinstance(trace.get("traceEvents"), list):
    fail("no traceEvents list")

names = {}
last_ts = {}
open_slices = collections.defaultdict(list)  # per thread, the ends in ns
flows = collections.defaultdict(dict)
time = collections.defaultdict(float)
instants = collections.Counter()
cpus = collections.defaultdict(set)
lines = []
for index, event in enumerate(trace["traceEvents"]):
    for field in ("name", "ph", "ts", "pid", "tid"):
        if field not in event:
            fail("event %d has no %s: %r" % (index, field, event))
    phase, tid, ts = event["ph"], event["tid"], event["ts"]
    if not isinstance(ts, (int, float)) or ts < 0:
        fail("event %d: bad ts %r" % (index, ts))
    if ts < last_ts.get(tid, 0):
        fail("event %d: ts %r before %r on thread %r" % (index, ts, last_ts[tid], tid))
    last_ts[tid] = ts
    if phase == "M":
        if event["name"] == "thread_name":
            names[tid] = event["args"]["name"]
        continue
    if tid not in names:
        fail("event %d on thread %r before its thread_name" % (index, tid))
    thread = names[tid]
    if phase == "X":
        if not isinstance(event.get("dur"), (int, float)) or event["dur"] < 0:
            fail("event %d: complete event without a good dur: %r" % (index, event))
        begin = round(ts * 1000)
        end = begin + round(event["dur"] * 1000)
        stack = open_slices[tid]
        while stack and stack[-1] <= begin:
            stack.pop()
        if stack and end > stack[-1]:
            fail("event %d: %r overlaps the slice around it" % (index, event))
        stack.append(end)
        time[(thread, event["name"])] += event["dur"]
        if event["name"] == "running" and "cpu" in event.get("args", {}):
            cpus[thread].add(event["args"]["cpu"])
    elif phase == "i":
        instants[(thread, event["name"])] += 1
        if event["name"] == "line":
            lines.append((event["args"]["order"], event["args"]["text"]))
    elif phase in ("s", "f"):
        if "id" not in event:
            fail("event %d: flow without an id" % index)
        flows[(event["name"], event["id"])][phase] = event
    else:
        fail("event %d: unexpected phase %r" % (index, phase))

print("threads %d" % len(names))
kinds = sorted({name for name, _ in flows} | {"create", "join"})
for kind in kinds:
    ends = [f for (name, _), f in flows.items() if name == kind]
    if any(len(f) != 2 for f in ends):
        fail("a %s flow lacks one of its ends" % kind)
    for f in ends:
        if f["f"]["ts"] < f["s"]["ts"]:
            fail("a %s flow ends before it starts" % kind)
    print("flows %s %d" % (kind, len(ends)))
for f in sorted(flows.values(), key=lambda f: (f["s"]["ts"], f["f"]["ts"])):
    print("flow %s %s %s" % (f["s"]["name"], names[f["s"]["tid"]].replace(" ", "_"),
                             names[f["f"]["tid"]].replace(" ", "_")))
for (thread, state), total in sorted(time.items()):
    print("time %s %s %.3f" % (thread.replace(" ", "_"), state.replace(" ", "_"), total))
for (thread, name), count in sorted(instants.items()):
    print("instant %s %s %d" % (thread.replace(" ", "_"), name.replace(" ", "_"), count))
for thread, seen in sorted(cpus.items()):
    print("cpus %s %s" % (thread.replace(" ", "_"), ",".join(str(c) for c in sorted(seen))))
if len(sys.argv) > 2:
    with open(sys.argv[2], "w", encoding="utf-8", newline="") as file:
        file.write("".join(text for _, text in sorted(lines)))
