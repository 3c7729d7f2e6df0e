#!/usr/bin/env python3
"""Writes the spoken-sentence corpus of the table of an hour and its minutes
(tests/dictel/itn/en/hour-and-minutes.txt).

    dictel/tools/word-classes/hour-and-minutes-corpus.py [/usr/share/wordnet] > tests/dictel/itn/en/hour-and-minutes.txt

Each line "spoken => written", the words of each class from wordnet-base (through generate.py), never
picked by hand:
- every verb with its particle up, down, off, out, in or over before a time word: what changes decides. A
  level that goes up or down, or changes by a verb one of whose senses is a kind of increase or decrease, is
  an amount ("sales went up by", "traffic picked up by", "we brought costs down by", "we brought down
  the costs by"), and so is a pronoun
  object that goes up or down where such a sense takes an object ("bump it up by"); a person who acts, or what runs to a
  timetable, keeps the deadline ("let's wrap up by", "the session wraps up by"), unless a person's amount is
  compared with a period ("we're up by two fifty on last year");
- every day noun, singular and plural, after an hour and its minutes: a time;
- verb forms after an estimate ("around two thirty works for me") and plural addresses: a time, but a count
  before a form that is also a plural noun of a verb that no thing does ("about two thirty votes");
- noun-only plurals where a time word stands inside the clause and the noun ends its phrase (a count) and
  where the time word opens the clause (a time);
- forms that are also plural nouns before a finite verb (a count) and after a quantity word (a count),
  and plural nouns after a determiner (a count, but a time before what runs to a timetable: "the two thirty
  flights", and the words as said before what happens rather than is a thing: "the two thirty departures").
Hours one to nine where no time word lets the time reader take "ten thirty" for a time; all twelve after one.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import generate as source  # noqa: E402  (reads the same word source folder from the command line)

HOURS = [("one", 1), ("two", 2), ("three", 3), ("four", 4), ("five", 5), ("six", 6), ("seven", 7),
         ("eight", 8), ("nine", 9), ("ten", 10), ("eleven", 11), ("twelve", 12)]
MINUTES = [("oh five", 5), ("ten", 10), ("fifteen", 15), ("thirty", 30), ("forty five", 45), ("fifty nine", 59)]
# Words that another reader of the sentence takes for a mark, a title or a number ("dash" is "-", "doctor"
# "dr.").
READ_AS_MARKS = {"doctor", "pipe", "dash", "hyphen", "slash", "dot", "point", "colon", "comma", "period", "hash", "star", "plus",
                 "minus", "times", "over", "one", "ten", "score", "dozen", "double", "triple", "quarter", "half"}
# Units and words that the table puts in other columns.
OTHER_CLASSES = {"guys", "folks", "everyone", "everybody", "all", "team", "seconds", "hours", "minutes", "days",
                 "weeks", "months", "years", "decades", "centuries", "percent", "degrees", "inches", "tons",
                 "dollars", "bucks", "pounds", "euros", "cents", "feet", "miles", "meters", "acres", "calories"}
# Nouns of the count's own list, which a determiner or "since" counts.
LISTED = {"people", "persons", "guests", "visitors", "customers", "clients", "users", "members", "students",
          "pupils", "teachers", "employees", "workers", "staff", "players", "fans", "kids", "children", "adults",
          "men", "women", "families", "households", "patients", "doctors", "nurses", "volunteers", "attendees",
          "participants", "delegates", "voters", "votes", "residents", "passengers", "subscribers", "followers",
          "viewers", "readers", "seats", "tickets", "units", "items", "copies", "boxes", "bottles", "packages",
          "parcels", "orders", "products", "cars", "trucks", "vehicles", "houses", "homes", "apartments", "beds",
          "jobs", "positions", "stores", "shops", "offices", "schools", "branches", "sites", "servers", "machines",
          "computers", "laptops", "devices", "phones", "chairs", "desks", "books", "files", "emails", "messages",
          "calls", "requests", "downloads", "views", "words", "points", "shares", "cases", "times"}


def faces(hours):
    while True:
        for i in range(len(hours) * len(MINUTES)):
            yield hours[i % len(hours)], MINUTES[(i // len(hours)) % len(MINUTES)]


def by_use(pos):
    counted = []
    with open(os.path.join(source.ROOT, "index." + pos)) as f:
        for line in f:
            if line.startswith(" "):
                continue
            fields = line.split()
            counted.append((-int(fields[5 + int(fields[3])]), fields[0]))
    counted.sort(key=lambda c: c[0])
    return [w for _, w in counted if source.plain(w) and len(w) >= 3]


def s_form(word):
    return source.third_person(word)[0]


def line(frame, face, written_face):
    """The spoken line and its written form; `written_face` gives None where the numbers stay as said."""
    (hw, h), (mw, m) = face
    spoken = frame.replace("{}", f"{hw} {mw}")
    written = written_face(h, m)
    return spoken, spoken if written is None else frame.replace("{}", written)


def participle(head, verb_exc):
    """The past participle of a verb: its irregular form where the word source lists one, else "-ed"."""
    irregular = sorted(form for form, bases in verb_exc.items()
                       if head in bases and not form.endswith(("s", "ing")))
    if irregular:
        return irregular[-1]
    if head.endswith("e"):
        return head + "d"
    if len(head) > 1 and head.endswith("y") and head[-2] not in "aeiou":
        return head[:-1] + "ied"
    return head + "ed"


def clock(h, m):
    return f"{h:02d}:{m:02d}"


def amount(h, m):
    return str(h * 100 + m)


def as_said(h, m):
    return None


def main():
    noun_exc = source.exceptions("noun")
    nouns = source.lemmas("noun")
    plurals = {s_form(n) for n in nouns} | set(noun_exc)
    verb_forms = {s_form(v) for v in source.lemmas("verb")}
    irregular = {}
    for plural, bases in noun_exc.items():
        for base in bases:
            irregular.setdefault(base, plural)
    noun_only = [p for p in (irregular.get(n, s_form(n)) for n in by_use("noun") if not n.endswith("s"))
                 if p not in verb_forms and p not in OTHER_CLASSES and p not in LISTED][:300]
    verbs = by_use("verb")
    both = [s_form(v) for v in verbs[400:] if s_form(v) in plurals and s_form(v) not in OTHER_CLASSES
            and s_form(v) not in LISTED][:300]
    verb_only = [s_form(v) for v in verbs if s_form(v) not in plurals][:200]
    days = [d for d in sorted(source.day_nouns(noun_exc, source.lemmas("adj") | source.lemmas("adv")))]
    timetable = source.timetable_nouns()
    happenings = {form[1:] for form in source.plural_nouns() if form.startswith("+")}

    def after_a_determiner(noun):
        """The time of what runs to a timetable, the words as said before what happens, a count otherwise."""
        return clock if noun in timetable else as_said if noun in happenings else amount

    verb_exc = source.exceptions("verb")
    nouns_by_use = by_use("noun")
    # Singular subjects from the most used nouns: a level ("revenue"), what runs to a timetable ("session").
    level_class = source.noun_class(source.LEVEL_ROOTS, ("noun.time",), not_first=source.THINGS)
    levels = [n for n in nouns_by_use if n in level_class and n not in timetable and n not in READ_AS_MARKS
              and not n.endswith("s")][:60]
    timetables = [n for n in nouns_by_use if n in timetable and n not in READ_AS_MARKS and not n.endswith("s")][:40]
    lines = []

    joints = ["by", "from", "at", "until", "till", "before", "after"]
    frames = ["we need to V {}", "can you V {} ?", "i think we should V {}", "so we V {} tonight"]
    turn = faces(HOURS)
    for i, entry in enumerate(sorted(source.particle_verbs(), key=lambda e: e[1:])):
        head, particle = entry[1:].split(" ")
        if head in READ_AS_MARKS:
            continue
        up_or_down = particle in ("up", "down")
        level, runs = levels[i % len(levels)], timetables[i % len(timetables)]
        # A change of a quantity where what changes is no person; a deadline where a person acts.
        if entry[0] != "-":
            lines.append(line(f"sales {head} {particle} by {{}}", next(turn), amount))
            lines.append(line(f"let's {head} {particle} by {{}}", next(turn), clock))
        # A level goes up or down whatever the verb; what runs to a timetable keeps its deadline.
        lines.append(line(f"the {level} {head} {particle} by {{}}", next(turn),
                          amount if up_or_down or entry[0] != "-" else clock))
        lines.append(line(f"the {runs} {head} {particle} by {{}}", next(turn), clock))
        # Bare, what runs to a timetable is a number of them: "flights came down by".
        runs_bare = s_form(runs)
        if runs_bare not in READ_AS_MARKS:
            lines.append(line(f"{runs_bare} {head} {particle} by {{}}", next(turn),
                              amount if up_or_down or entry[0] != "-" else clock))
        if up_or_down:
            lines.append(line(f"we {head} the {level} {particle} by {{}}", next(turn), amount))
            lines.append(line(f"we {head} {particle} the {level} by {{}}", next(turn), amount))
            # A task asked by a time, and a task done to its subject: "please write up the budget by",
            # "the budget needs to be locked down by" (but "costs were brought down by").
            lines.append(line(f"please {head} {particle} the {level} by {{}}", next(turn), clock))
            lines.append(line(f"the {level} needs to be {participle(head, verb_exc)} {particle} by {{}}", next(turn),
                              amount if entry[0] == "*" else clock))
        # Right after its particle, or across an object ("drop it off by", but "bump it up by").
        joint = joints[i % len(joints)]
        with_it = i % 3 == 0
        verb = head + (" it" if with_it else "") + " " + particle + " " + joint
        frame = frames[i % len(frames)].replace("V", verb)
        # A pronoun taken up or down by a verb with a sense of a change done to an object: after "by" the words
        # leave a change and a deadline open and the numbers stay as said, unless a day follows; after "from"
        # the change starts.
        changes = with_it and up_or_down and entry[0] == "*"
        if changes and joint == "by" and not frame.endswith("tonight"):
            lines.append(line(frame, next(turn), lambda h, m: None))
        else:
            lines.append(line(frame, next(turn), amount if changes and joint in ("by", "from") else clock))
    # A person's amount compared with a period; a person's being up by a time.
    for i, (be, period) in enumerate([("we're up", "on last year"), ("we're down", "this quarter"),
                                      ("they're up", "year on year"), ("you're down", "versus last month")]):
        lines.append(line(f"{be} by {{}} {period}", next(turn), amount))
        lines.append(line(f"{be} by {{}} this morning", next(turn), clock))

    turn = faces(HOURS[:9])
    day_frames = ["i can do {} *", "the standup is {} *", "can we meet {} * ?", "so {} * work for me"]
    for i, day in enumerate(days):
        lines.append(line(day_frames[i % len(day_frames)].replace("*", day), next(turn), clock))

    turn = faces(HOURS)
    only_people_do = source.verbs_only_people_do(nouns, noun_exc)
    for i, form in enumerate(verb_only + both):
        # A form whose verb no time does is their noun ("about two thirty votes").
        frame = ["around {} * for me", "about {} * good", "so around {} * for me ?"][i % 3]
        lines.append(line(frame.replace("*", form), next(turn), amount if form in only_people_do else clock))
    for address in ["guys", "folks", "everyone", "everybody", "all", "team"]:
        for cue in ["see you around", "see you at", "so around"]:
            lines.append(line(f"{cue} {{}} {address}", next(turn), clock))

    for i, noun in enumerate(noun_only):
        inside = ["we won by {} *", "the limit is set at {} *", "we stopped after {} * last week",
                  "we got feedback from {} *"][i % 4]
        lines.append(line(inside.replace("*", noun), next(turn), amount))
        opening = ["at {} * were there", "after {} * may leave", "by {} * are due", "so at {} * will come"][i % 4]
        lines.append(line(opening.replace("*", noun), next(turn), clock))

    turn_count = faces(HOURS)
    turn_time = faces(HOURS[:9])
    for i, form in enumerate(both):
        lines.append(line(["{} * failed overnight", "so {} * were ready", "i think {} * will move"][i % 3]
                          .replace("*", form), next(turn_count), amount))
        lines.append(line(["we saw over {} *", "the first {} * are free", "we need another {} *"][i % 3]
                          .replace("*", form), next(turn_count), amount))
        lines.append(line(["the {} * are cancelled", "my {} * moved", "our {} * ?"][i % 3]
                          .replace("*", form), next(turn_time), after_a_determiner(form)))
        # The form is their verb where no verb follows it: "my nine thirty works for me".
        lines.append(line(["the {} * for me", "my {} * with everyone", "our {} * on friday"][i % 3]
                          .replace("*", form), next(turn_time), clock))
    # After a determiner, a count of what is no timetable's, and the time of what runs to one.
    runs_plurals = [p for p in (irregular.get(n, s_form(n)) for n in by_use("noun") if not n.endswith("s"))
                    if p in timetable and p not in OTHER_CLASSES and p not in LISTED][:150]
    for i, noun in enumerate(noun_only[:150] + runs_plurals):
        lines.append(line(["we thanked our {} *", "their {} * are here", "the {} * are ready"][i % 3]
                          .replace("*", noun), next(turn_time), after_a_determiner(noun)))

    print("# The table of an hour and its minutes, cell by cell, with the words of each class: generated by")
    print("# dictel/tools/word-classes/hour-and-minutes-corpus.py from wordnet-base; do not edit by hand.")
    for spoken, written in lines:
        print(f"{spoken} => {written}")


main()
