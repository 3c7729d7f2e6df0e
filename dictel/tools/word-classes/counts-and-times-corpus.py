#!/usr/bin/env python3
"""Writes the spoken-sentence corpus of counts and times (tests/dictel/itn/en/counts-and-times.txt).

    dictel/tools/word-classes/counts-and-times-corpus.py [/usr/share/wordnet] > tests/dictel/itn/en/counts-and-times.txt

Hours and their minutes in frames of both kinds, each line "spoken => written":
- counts: the most used plural nouns of English (from wordnet-base, not picked by hand) after a verb,
  "there were", "about" or a counting verb; amounts after a word of level or change, prices, units and
  ranges of amounts;
- times: after time words and verbs of a timetable whatever follows, before a verb that opens the
  clause, and ranges of times.
The nouns and verbs come from the word source; the frames, hours and minutes are taken in turn so that
every noun meets every frame and every clock face meets every frame.
"""
import os
import sys

ROOT = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/wordnet"
HOURS = [("one", 1), ("two", 2), ("three", 3), ("four", 4), ("five", 5), ("six", 6), ("seven", 7),
         ("eight", 8), ("nine", 9), ("ten", 10), ("eleven", 11), ("twelve", 12)]
MINUTES = [("oh five", 5), ("ten", 10), ("fifteen", 15), ("twenty", 20), ("thirty", 30), ("forty five", 45),
           ("fifty nine", 59)]
# Units that the measure reader writes as symbols are in the unit frames, not among the counted nouns.
MEASURE_SYMBOL_NOUNS = {"feet", "hours", "minutes", "seconds", "miles", "meters", "inches", "pounds", "dollars",
                        "degrees", "percent", "cents", "years", "days", "weeks", "months"}


def plain(word):
    return len(word) >= 3 and word.isascii() and word.isalpha() and word.islower()


def by_use(pos):
    counted = []
    with open(os.path.join(ROOT, "index." + pos)) as f:
        for line in f:
            if line.startswith(" "):
                continue
            fields = line.split()
            pointers = int(fields[3])
            tagged = int(fields[5 + pointers])
            if plain(fields[0]):
                counted.append((-tagged, fields[0]))
    counted.sort(key=lambda c: c[0])
    return [w for _, w in counted]


def exceptions(pos):
    out = {}
    with open(os.path.join(ROOT, pos + ".exc")) as f:
        for line in f:
            inflected, base = line.split()[:2]
            if plain(inflected) and inflected != base:
                out.setdefault(base, []).append(inflected)
    return out


def s_form(word):
    if word.endswith(("s", "x", "z", "ch", "sh")):
        return word + "es"
    if word.endswith("y") and len(word) > 1 and word[-2] not in "aeiou":
        return word[:-1] + "ies"
    return word + "s"


def clock(hour, minute):
    return f"{hour:02d}:{minute:02d}"


def faces(hours):
    """Every hour with every minute form, in an order that walks both."""
    while True:
        for i in range(len(hours) * len(MINUTES)):
            yield hours[i % len(hours)], MINUTES[(i // len(hours)) % len(MINUTES)]


def fill(frame, numbers, word=""):
    return frame.replace("{}", numbers).replace("*", word)


def main():
    noun_exc = exceptions("noun")
    nouns = []
    for noun in by_use("noun"):
        if noun.endswith("s"):
            continue
        plural = noun_exc.get(noun, [s_form(noun)])[0]
        if plural not in MEASURE_SYMBOL_NOUNS and plural not in nouns:
            nouns.append(plural)
        if len(nouns) == 300:
            break
    noun_plurals = {s_form(n) for n in by_use("noun")} | {f for fs in noun_exc.values() for f in fs}
    verb_exc_s = {b for b, fs in exceptions("verb").items() if any(f.endswith("s") for f in fs)}
    verbs = [s_form(v) for v in by_use("verb") if s_form(v) not in noun_plurals and v not in verb_exc_s][:120]

    lines = []
    count_frames = ["we need {} *", "we closed {} * last sprint", "there were {} * in total", "we had about {} * now",
                    "we got {} * this week", "they ordered {} *", "i think we need {} *"]
    turn = faces(HOURS)
    for noun in nouns:
        for frame in count_frames:
            (hw, h), (mw, m) = next(turn)
            lines.append((fill(frame, f"{hw} {mw}", noun), fill(frame, str(h * 100 + m), noun)))
    amount_frames = ["we're at {} * this quarter", "we peaked at {} * last month", "the event is capped at {} *",
                     "sales grew by {} * last quarter", "the list dropped by {} *", "prices went up by {}",
                     "we cut costs by {} this year", "the stock traded at {} on monday", "tickets sell at {} each",
                     "it's {} apiece", "they go for {} a piece", "it's {} per seat", "set the oven at {} degrees",
                     "we went from {} * to four hundred *", "from {} * to four hundred * in a year"]
    for frame in amount_frames:
        for i, ((hw, h), (mw, m)) in enumerate(zip([h for h in HOURS for _ in MINUTES], MINUTES * len(HOURS))):
            noun = nouns[(i * 7 + len(frame)) % len(nouns)]
            written = fill(frame, str(h * 100 + m), noun).replace("four hundred", "400")
            lines.append((fill(frame, f"{hw} {mw}", noun), written))
    # Before a verb that opens the clause: hours one to nine, which are a time without a time word.
    verb_frames = ["{} * for me", "so {} * everyone", "i think {} * fine"]
    turn = faces(HOURS[:9])
    for verb in verbs:
        for frame in verb_frames:
            (hw, h), (mw, m) = next(turn)
            lines.append((fill(frame, f"{hw} {mw}", verb), fill(frame, clock(h, m), verb)))
    cues = ["at", "by", "from", "until", "till", "before", "after", "we meet", "let's meet at", "the train departs",
            "the time is", "it's", "we meet at"]
    followers = [" covers the budget", " downstairs", " each morning", " people arrive", " guests leave", "",
                 " on monday", " tonight"]
    turn = faces(HOURS)
    for cue in cues:
        for follower in followers:
            for _ in range(14):
                (hw, h), (mw, m) = next(turn)
                lines.append((f"{cue} {hw} {mw}{follower}", f"{cue} {clock(h, m)}{follower}"))
    print("# Counts, amounts, prices and times of hours and their minutes: generated by")
    print("# dictel/tools/word-classes/counts-and-times-corpus.py from wordnet-base; do not edit by hand.")
    for spoken, written in lines:
        print(f"{spoken} => {written}")


main()
