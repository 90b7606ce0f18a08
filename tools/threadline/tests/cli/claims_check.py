#!/usr/bin/env python3
"""claims_check.py REPORT OUTPUT...: holds what threadline --orders
claimed of one run (REPORT, its standard error) to the standard outputs
of other runs of the same program (each OUTPUT, as the program printed
it):

- a line said never to move has its text at its place in every run;
- a line whose bounds hold "every" (in every run with these lines)
  follows its "after" line and precedes its "before" line in every run
  that printed the same lines (as many of each text), the texts matched
  by their count so far.

Prints each claim that a run broke and ends with status 1, or prints
"claims: N runs, M fixed, K bounds" and ends with 0."""
import collections
import re
import sys


def ranges(text):
    numbers = []
    for part in text.split(", "):
        low, _, high = part.partition("-")
        numbers.extend(range(int(low), int(high or low) + 1))
    return numbers


def table(report):
    """The rows of the table: (line, holds, after, before, text)."""
    rows, columns = [], None
    for line in report:
        if columns is None:
            if re.match(r" *line  thread  holds  ", line):
                columns = [line.index(word) for word in ("holds", "after", "before", "text")]
                seen = line.find("seen")
            continue
        if not re.match(r" *[0-9]+  ", line):
            if line.startswith("threadline:"):
                break
            continue
        holds_at, after_at, before_at, text_at = columns
        number = int(line[:holds_at].split()[0])
        holds = line[holds_at:(seen if seen > 0 else after_at)].strip()
        after = line[after_at:before_at].split()[0]
        before = line[before_at:text_at].split()[0]
        rows.append((number, holds, None if after == "-" else int(after),
                     None if before == "-" else int(before), line[text_at:]))
    return rows


def main():
    report = open(sys.argv[1], encoding="latin-1").read().splitlines()
    rows = table(report)
    if not rows:
        print("claims: no table in " + sys.argv[1])
        return 1
    text = {number: words for number, _, _, _, words in rows}
    fixed = []
    for line in report:
        found = re.match(r"threadline: never move, the same place in every run with these "
                         r"lines: lines? ([0-9, -]+) \(", line)
        if found:
            fixed = ranges(found.group(1))
    # Which occurrence of its text each line of the first run is.
    occurrence, count = {}, collections.Counter()
    for number in sorted(text):
        occurrence[number] = count[text[number]]
        count[text[number]] += 1
    bounds = 0
    bad = 0
    for path in sys.argv[2:]:
        lines = open(path, encoding="latin-1").read().split("\n")
        if lines and lines[-1] == "":
            lines.pop()
        for number in fixed:
            if number > len(lines) or lines[number - 1] != text[number]:
                print("%s: line %d %r was said never to move, but there it is %r" % (
                    path, number, text[number],
                    lines[number - 1] if number <= len(lines) else None))
                bad = 1
        if collections.Counter(lines) != count:
            continue
        place, seen = {}, collections.Counter()
        for index, words in enumerate(lines):
            place[(words, seen[words])] = index
            seen[words] += 1
        where = lambda number: place[(text[number], occurrence[number])]
        for number, holds, after, before, _ in rows:
            if holds != "every":
                continue
            for first, second in ((after, number), (number, before)):
                if first is None or second is None:
                    continue
                bounds += 1
                if where(first) >= where(second):
                    print("%s: line %d %r must come before line %d %r in every run with "
                          "these lines, but came after it" % (
                              path, first, text[first], second, text[second]))
                    bad = 1
    if not bad:
        print("claims: %d runs, %d fixed, %d bounds" % (len(sys.argv) - 2, len(fixed), bounds))
    return bad


sys.exit(main())
