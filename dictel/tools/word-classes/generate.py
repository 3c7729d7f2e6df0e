#!/usr/bin/env python3
"""Writes dictel/src/itn/en/WordClassData.inc from Debian's wordnet-base lists of English words.

    dictel/tools/word-classes/generate.py [/usr/share/wordnet] > dictel/src/itn/en/WordClassData.inc

The spoken-to-written sentence reader asks of the word after a spoken number whether it is a plural
noun (a count: "two fifty licenses") or a verb ("two thirty works for me"). Nouns are an open class,
so the reader takes any word that ends in "s" for a plural noun unless the lists written here say
otherwise. It also asks whether the words before the numbers hold a verb with its particle ("wrap up by
four thirty" is a deadline, "went up by two fifty" a change of a quantity) and whether the noun after
them names a day or a part of one ("two thirty mondays"). The lists, each sorted, one entry a line:

- verb_forms: third-person forms of the verbs ("works", "seems", "licenses"), marked "+" when they are
  also the plural of a noun ("works", "licenses") and "-" when they are not ("seems", "says");
- singular_s_words: other known words ending in "s" that are no plural noun ("bus", "news",
  "various", "always");
- irregular_plurals: plural nouns that do not end in "s" ("children", "mice", "criteria");
- time_nouns: nouns of time ("morning", "week", "tomorrow"): nouns whose most used sense is in the
  lexicographer file noun.time;
- day_nouns: nouns of a day, a part of a day or a time of the clock, singular and plural ("monday",
  "mornings", "weekends", "noon", "today"): nouns whose most used sense is a kind of day or of clock time,
  or a part of a day or a week;
- particle_verbs: verbs with a particle up, down, off, out, in or over ("wrap up", "sign up"), as "head
  particle", marked "*" when one of their senses is a kind of increase or decrease done to an object (a
  sense with a frame that takes one: "bump up", "bring down"), "+" when one of their senses is such a kind
  said only of what changes ("go up", "drop off"), or, with up or down, whose most used sense is the most
  used sense of one such with the same particle ("come down", as "go down"), and "-" otherwise;
- level_nouns: nouns of a level that goes up or down, singular and plural ("costs", "revenue", "traffic",
  "price"): nouns one of whose three most used senses, or those of their singular, is a kind of measure, of
  possession, of magnitude, of a quantitative relation, of value, of a collection or of an economic process,
  senses of time left out ("session" is a school term too), nouns whose most used sense is a physical
  object ("store", "deck") and timetable nouns left out;
- timetable_nouns: nouns of what runs to a timetable, singular and plural ("flights", "trains", "ferries",
  "shows", "classes", "sessions", "meetings", "appointments", "slots", "shifts"): nouns with a sense that is a
  kind of travel, public transport, transportation, social event, social gathering or meeting, show,
  education, conference, working time or time slot, but no contest nor a show that is a work ("games",
  "movies", "episodes"), and that has a tenth of the noun's tagged uses (one of its three most used senses
  where it has fewer than ten); nouns that the semantic concordance tags more often as an adjective
  ("local", "social") left out;
- verb_exceptions: irregular verb forms with their verb, "form verb" ("went go", "shut shut");
- person_nouns: nouns of a person or of people, singular and plural ("guests", "users", "kids", "people"):
  nouns whose most used sense is a kind of person or of people; a person who goes up or down by numbers has
  moved by a time ("guests showed up by four thirty") more often than changed by an amount;
- scheduling_verbs: verbs one of whose three most used senses is a kind of planning the time of an event,
  putting one off, calling one off, attending one or skipping one ("schedule", "postpone", "cancel",
  "attend", "skip"): what they take after a determiner and a clock time takes place at it ("i skipped my eight fifty
  demos");
- linking_verbs: third-person forms of the verbs that link their subject to what describes it ("seems",
  "feels", "sounds"): the verb's most used sense takes the frame "Something ----s Adjective/Noun" or
  "Somebody ----s Adjective"; after a clock time such a form is the clause's verb ("my two fifteen feels
  rushed");
- verbs_used_as_nouns: verbs that the semantic concordance tags more often as a noun ("sense", "plan"): after
  a form that may be a noun or a verb they are no verb of its ("our five fifteen makes sense");
- modifiers: verbs that the semantic concordance tags more often as an adjective or an adverb than as a verb
  ("free", "long", "clear", "fine"): after a noun they describe it ("the nine thirty looks free") rather than
  say what it does ("our two fifty films need new badges");
- verbs_only_people_do: the third-person forms that are also plural nouns of the verbs none of whose three
  most used senses takes a thing as its subject (no frame "Something ----s…": "votes", "plans", "rows",
  "bets"): after a clock time that opens the clause they are its noun, as a time does not do them ("about
  two thirty votes"), where "works" or "sounds" are its verb ("around two thirty works for me");
- plural_nouns: the plural forms of the nouns, marked "+" when the most used sense of each noun they are the
  plural of is a kind of event or of display (an act, a happening or a showing: "departures", "trainings",
  "screenings"), but no contest nor a show that is a work ("games", "films"), or a process of the mind filed
  with cognition (an appraisal, a trial, a fashion: "reviews", "tests", "retros"), or a noun of the timetable
  that the semantic concordance tags more often as an adjective ("locals", "socials": who or what the
  adjective describes as often as what runs to a timetable, and so no timetable noun); "-" otherwise
  ("laptops", "engineers", "badges", "samples"). After a determiner and a clock
  time, a noun of the first kind is as often a count as what takes place at the time ("our two fifty
  presentations"; "our five thirty departures"), and a word that is no plural of the lists tells nothing
  either way ("our two thirty webinars").

The library reads the committed file, so it never needs the package at run time. WordNet's licence
notice and the package's version head it (wordnet_notice.py).
"""
import functools
import os
import sys

import wordnet_notice

ROOT = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/wordnet"
NOUN_TIME_FILE = 28  # noun.time in lexnames
LEXNAMES = {3: "noun.Tops", 4: "noun.act", 6: "noun.artifact", 7: "noun.attribute", 9: "noun.cognition",
            10: "noun.communication", 11: "noun.event", 14: "noun.group", 18: "noun.person", 22: "noun.process",
            24: "noun.relation", 28: "noun.time"}
# Frames of a verb sense that take an object ("Somebody ----s something", "Something ----s somebody"...).
OBJECT_FRAMES = {5, 8, 9, 10, 11, 14, 15, 16, 17, 18, 19, 20, 21, 24, 25, 30, 31}
# The classes of nouns, as (first word of a synset, its lexicographer file): what they are kinds of.
LEVEL_ROOTS = [("measure", "noun.Tops"), ("possession", "noun.Tops"), ("magnitude", "noun.attribute"),
               ("magnitude_relation", "noun.relation"), ("value", "noun.attribute"), ("collection", "noun.group"),
               ("economic_process", "noun.process")]
TIMETABLE_ROOTS = [("travel", "noun.act"), ("public_transport", "noun.artifact"), ("transportation", "noun.act"),
                   ("social_event", "noun.event"), ("social_gathering", "noun.group"), ("meeting", "noun.group"),
                   ("meeting", "noun.act"), ("show", "noun.act"), ("education", "noun.act"),
                   ("conference", "noun.communication"), ("work_time", "noun.time"), ("time_slot", "noun.time")]
# Kinds of social event that are counted, not kept to a timetable: contests ("games", "matches") and the
# shows that are works ("movies", "episodes", "specials"). Vehicles are counted as the things they are
# ("boats", "jets"), save public transport and its trips ("trains", "ferries").
TIMETABLE_LEFT_OUT = [("contest", "noun.event"), ("movie", "noun.communication"), ("broadcast", "noun.communication")]
# The senses of verbs that take an event, as (first word of a synset, the start of its gloss): planning its
# time, putting it off, calling it off, attending it or skipping it ("missing" a target or a call is no
# skipping: its sense of failing to attend is left out).
SCHEDULING_ROOTS = [("schedule", "make a schedule"), ("postpone", "hold back to a later time"),
                    ("cancel", "postpone indefinitely"), ("attend", "be present at"),
                    ("cut", "intentionally fail to attend")]
# A noun whose most used sense is a thing (a person, an artifact, a place) is no level: "the store opens up".
THINGS = [("object", "noun.Tops")]
# How many of a noun's most used senses may name its class.
CLASS_SENSES = 3
PARTICLES = ("up", "down", "off", "out", "in", "over")


def plain(word):
    return word.isascii() and word.isalpha() and word.islower()


def lemmas(pos):
    out = set()
    with open(os.path.join(ROOT, "index." + pos)) as f:
        for line in f:
            if line.startswith(" "):
                continue
            word = line.split(" ", 1)[0]
            if plain(word):
                out.add(word)
    return out


def exceptions(pos):
    out = {}
    with open(os.path.join(ROOT, pos + ".exc")) as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 2 and plain(parts[0]):
                out.setdefault(parts[0], set()).update(p for p in parts[1:] if plain(p))
    return out


def lexicographer_files(pos):
    """Each synset's lexicographer file, as its number."""
    lexfile = {}
    with open(os.path.join(ROOT, "data." + pos)) as f:
        for line in f:
            if not line.startswith(" "):
                fields = line.split(" ", 2)
                lexfile[fields[0]] = int(fields[1])
    return lexfile


def time_nouns():
    """Nouns whose most used sense is in noun.time: "set" or "first" name other things first."""
    lexfile = lexicographer_files("noun")
    return {word for word, offsets in senses("noun").items() if plain(word) and lexfile[offsets[0]] == NOUN_TIME_FILE}


def verb_frames():
    """Each verb synset's words and the frames of each: offset to (words, [(frame, word number or 0 for all)])."""
    out = {}
    with open(os.path.join(ROOT, "data.verb")) as f:
        for line in f:
            if line.startswith(" "):
                continue
            fields = line.split(" | ")[0].split()
            count = int(fields[3], 16)
            words = [fields[4 + 2 * i].lower().split("(")[0] for i in range(count)]
            rest = fields[5 + 2 * count + 4 * int(fields[4 + 2 * count]) :]
            frames = [(int(rest[2 + 3 * i]), int(rest[3 + 3 * i], 16)) for i in range(int(rest[0]))] if rest else []
            out[fields[0]] = (words, frames)
    return out


def takes_an_object(frames, offset, verb):
    """Whether a frame of `verb` (a lemma, "bump_up") in the synset takes an object."""
    words, synset_frames = frames[offset]
    word = words.index(verb) + 1 if verb in words else 0
    return any(frame in OBJECT_FRAMES and target in (0, word) for frame, target in synset_frames)


def synsets(pos):
    """Each synset's offset: its words (lower case, without adjective marks), its hypernyms and the
    wholes it is a part of."""
    out = {}
    with open(os.path.join(ROOT, "data." + pos)) as f:
        for line in f:
            if line.startswith(" "):
                continue
            fields = line.split()
            count = int(fields[3], 16)
            words = [fields[4 + 2 * i].lower().split("(")[0] for i in range(count)]
            pointer_count = int(fields[4 + 2 * count])
            pointers = fields[5 + 2 * count : 5 + 2 * count + 4 * pointer_count]
            kinds = [(pointers[4 * i], pointers[4 * i + 1]) for i in range(pointer_count)]
            hypernyms = [o for kind, o in kinds if kind in ("@", "@i")]
            wholes = [o for kind, o in kinds if kind == "#p"]
            out[fields[0]] = (words, hypernyms, wholes)
    return out


def senses(pos):
    """Each lemma's synset offsets, most used first."""
    out = {}
    with open(os.path.join(ROOT, "index." + pos)) as f:
        for line in f:
            if line.startswith(" "):
                continue
            fields = line.split()
            out[fields[0]] = fields[6 + int(fields[3]) :]
    return out


def kind_of(graph, offset, roots, seen=None):
    """Whether the synset is one of `roots` or a kind of one, through its hypernyms."""
    seen = set() if seen is None else seen
    if offset in roots:
        return True
    seen.add(offset)
    return any(kind_of(graph, h, roots, seen) for h in graph[offset][1] if h not in seen)


def day_nouns(noun_exc, modifiers):
    """`modifiers` are the adjectives and adverbs: "even" or "none" after numbers are no day. Short
    abbreviations ("sat", "wed") are left out too."""
    graph, index = synsets("noun"), senses("noun")
    # The day as daylight, the days of a calendar and the times of a clock; the day as a unit of time
    # ("date", "morrow") counts like any unit.
    days = {o for o, (words, _, _) in graph.items() if {"daytime", "calendar_day", "clock_time"} & set(words)}
    weeks = days | {o for o, (words, _, _) in graph.items() if "week" in words}
    plurals = {}
    for plural, bases in noun_exc.items():
        for base in bases:
            plurals.setdefault(base, set()).add(plural)
    out = set()
    for word, offsets in index.items():
        if not plain(word) or len(word) < 4 or word in modifiers:
            continue
        first = offsets[0]
        if kind_of(graph, first, days) or any(whole in weeks for whole in graph[first][2]):
            out.add(word)
            out |= plurals.get(word, {third_person(word)[0]})
    return out


def particle_verbs():
    graph, index, frames = synsets("verb"), senses("verb"), verb_frames()
    changes = {o for o, (words, _, _) in graph.items() if "increase" in words or "decrease" in words}
    marks = {}
    for lemma, offsets in index.items():
        head, _, particle = lemma.partition("_")
        if particle in PARTICLES and plain(head):
            change = [o for o in offsets if kind_of(graph, o, changes)]
            object_change = any(takes_an_object(frames, o, lemma) for o in change)
            marks[lemma] = "-" if not change else "*" if object_change else "+"

    def said_of_what_changes(lemma):
        """Whether the most used sense of `lemma`, with "up" or "down" (the way a level goes), is the most used
        sense of a verb with the same particle said only of what changes: "come down" is "go down" there."""
        first, particle = index[lemma][0], lemma.partition("_")[2]
        return particle in ("up", "down") and any(
            marks.get(other) == "+" and index[other][0] == first and other.partition("_")[2] == particle
            for other in graph[first][0])

    alike = {lemma for lemma, mark in marks.items() if mark == "-" and said_of_what_changes(lemma)}
    return {("+" if lemma in alike else mark) + lemma.replace("_", " ") for lemma, mark in marks.items()}


def noun_class(roots, left_out_files=(), least_share=0, not_first=(), left_out_kinds=()):
    """The nouns, singular and plural, one of whose senses, or those of their singular, is a kind of one of
    `roots` ((first word, lexicographer file) pairs), senses in `left_out_files` left out: one of the three
    most used senses, or with `least_share` any sense that has that share of the lemma's tagged uses where it
    has ten or more ("numbers" are a show in one use of two hundred, "classes" a course in one of ten); senses
    that are a kind of one of `left_out_kinds` left out too."""
    graph, index, lexfile = synsets("noun"), senses("noun"), lexicographer_files("noun")
    names = {number: name for number, name in LEXNAMES.items()}
    def synsets_of(pairs):
        return {o for o, (words, _, _) in graph.items() for word, file in pairs
                if words[0] == word and names.get(lexfile[o]) == file}

    root_set, first_left_out, kinds_left_out = synsets_of(roots), synsets_of(not_first), synsets_of(left_out_kinds)

    counts = tagged_counts("noun")

    def of_class(lemma):
        offsets = index.get(lemma, [])
        if offsets and kind_of(graph, offsets[0], first_left_out):
            return False
        uses = counts.get(lemma, {})
        total = sum(uses.values())
        by_share = least_share > 0 and total >= 10
        return any(
            kind_of(graph, o, root_set) and not kind_of(graph, o, kinds_left_out)
            for number, o in enumerate(offsets, 1)
            if names.get(lexfile[o]) not in left_out_files
            and (uses.get(number, 0) >= least_share * total if by_share else number <= CLASS_SENSES)
        )

    plurals = {}
    for plural, bases in exceptions("noun").items():
        for base in bases:
            plurals.setdefault(base, set()).add(plural)
    return {form for lemma in index if plain(lemma) and of_class(lemma)
            for form in {lemma} | set(third_person(lemma)) | plurals.get(lemma, set())}


@functools.cache
def timetable_senses():
    """The nouns, singular and plural, with a sense of what runs to a timetable."""
    return frozenset(noun_class(TIMETABLE_ROOTS, least_share=0.1, left_out_kinds=TIMETABLE_LEFT_OUT))


@functools.cache
def described_by_adjectives():
    """The timetable's nouns that the semantic concordance tags more often as an adjective than as a noun
    ("local", "social", "formal"): their plural names as often who or what the adjective describes ("the
    locals") as what runs to a timetable."""
    uses = tagged_uses_by_kind()
    return {word for word in timetable_senses() if plain(word)
            and sum(uses.get(word, {}).get(kind, 0) for kind in "35") > uses.get(word, {}).get("1", 0)}


def timetable_nouns():
    """What runs to a timetable, but no noun more often an adjective, nor its plurals."""
    adjectives = described_by_adjectives()
    return timetable_senses() - {form for word in adjectives for form in [word, *third_person(word)]}


def glosses(pos):
    """Each synset's gloss."""
    out = {}
    with open(os.path.join(ROOT, "data." + pos)) as f:
        for line in f:
            if not line.startswith(" ") and " | " in line:
                out[line.split(" ", 1)[0]] = line.split(" | ", 1)[1].strip()
    return out


def scheduling_verbs():
    """The verbs one of whose three most used senses is a kind of planning the time of an event, putting one
    off, calling one off, attending one or skipping one ("schedule", "reschedule", "postpone", "cancel",
    "attend", "skip"): what they take takes place at a time."""
    graph, index, gloss = synsets("verb"), senses("verb"), glosses("verb")
    roots = {o for o, (words, _, _) in graph.items()
             if any(words[0] == word and gloss[o].startswith(start) for word, start in SCHEDULING_ROOTS)}
    return {lemma for lemma, offsets in index.items()
            if plain(lemma) and any(kind_of(graph, o, roots) for o in offsets[:CLASS_SENSES])}


def tagged_counts(pos):
    """How often each sense of a lemma was tagged in the semantic concordance: lemma to {sense number: count}."""
    kind = {"noun": "1", "verb": "2"}[pos]
    out = {}
    with open(os.path.join(ROOT, "cntlist.rev")) as f:
        for line in f:
            key, number, count = line.split()
            lemma, _, rest = key.partition("%")
            if rest.startswith(kind + ":"):
                out.setdefault(lemma, {})[int(number)] = int(count)
    return out


NOUN_SUFFIXES = [("ses", "s"), ("xes", "x"), ("zes", "z"), ("ches", "ch"), ("shes", "sh"), ("ies", "y"), ("s", "")]


def is_plural_noun(word, nouns, noun_exc):
    if word in noun_exc and any(base != word for base in noun_exc[word]):
        return True
    if len(word) < 4 or not word.endswith("s") or word.endswith("ss"):
        return False
    return any(word.endswith(end) and word[: -len(end)] + base in nouns for end, base in NOUN_SUFFIXES)


def third_person(verb):
    if verb.endswith(("s", "x", "z", "ch", "sh")):
        return [verb + "es"]
    if verb.endswith("o"):
        return [verb + "es", verb + "s"]
    if len(verb) > 1 and verb.endswith("y") and verb[-2] not in "aeiou":
        return [verb[:-1] + "ies"]
    return [verb + "s"]


def tagged_uses_by_kind():
    """How often each lemma was tagged in the semantic concordance, by its kind of word: lemma to {kind: count},
    the kinds as the sense keys have them ("1" noun, "2" verb, "3" and "5" adjective, "4" adverb)."""
    out = {}
    with open(os.path.join(ROOT, "cntlist.rev")) as f:
        for line in f:
            key, _, count = line.split()
            lemma, _, rest = key.partition("%")
            kinds = out.setdefault(lemma, {})
            kinds[rest[0]] = kinds.get(rest[0], 0) + int(count)
    return out


# The frames of a verb sense whose subject is a thing ("Something ----s", "Something ----s somebody"...).
THING_SUBJECT_FRAMES = {1, 4, 5, 6, 10, 11, 12, 35}


def verbs_only_people_do(nouns, noun_exc):
    """The third-person forms that are also plural nouns of the verbs none of whose three most used senses
    takes a thing as its subject ("votes", "plans", "rows", "bets"): a clock time does not do them. A noun of
    time is left out ("weds" after a clock time is Wednesdays)."""
    frames, index, times = verb_frames(), senses("verb"), time_nouns()
    def a_thing_does(verb):
        for offset in index[verb][:CLASS_SENSES]:
            words, synset_frames = frames[offset]
            word = words.index(verb) + 1 if verb in words else 0
            if any(frame in THING_SUBJECT_FRAMES and target in (0, word) for frame, target in synset_frames):
                return True
        return False
    return {form for verb in index if plain(verb) and verb not in times and not a_thing_does(verb)
            for form in third_person(verb) if is_plural_noun(form, nouns, noun_exc)}


def linking_verbs():
    frames, index = verb_frames(), senses("verb")
    def links(verb):
        words, synset_frames = frames[index[verb][0]]
        word = words.index(verb) + 1 if verb in words else 0
        return any(frame in (6, 7) and target in (0, word) for frame, target in synset_frames)
    return {form for verb in index if plain(verb) and links(verb) for form in third_person(verb)}


def verbs_used_as_nouns(verbs, nouns):
    uses = tagged_uses_by_kind()
    return {word for word in verbs & nouns if plain(word) and uses.get(word, {}).get("1", 0) > uses.get(word, {}).get("2", 0)}


def modifiers(verbs, adjectives, adverbs):
    uses = tagged_uses_by_kind()
    def as_modifier(word):
        kinds = uses.get(word, {})
        return sum(kinds.get(kind, 0) for kind in "345") >= max(1, kinds.get("2", 0))
    return {word for word in verbs & (adjectives | adverbs) if plain(word) and as_modifier(word)}


PERSON_ROOTS = [("person", "noun.Tops"), ("people", "noun.group")]
# What happens or is shown rather than a thing: events (acts, happenings, speech acts) and displays
# ("screening", "unveiling", "spectacle"), contests and works left out as the timetable leaves them out.
HAPPENING_ROOTS = [("event", "noun.Tops"), ("display", "noun.communication")]
# What the mind does, filed with cognition: an appraisal, a test, a review ("reviews", "retros", "tests") is as
# often held at a time as counted. A sense filed elsewhere ("badge", an emblem) is no such process.
MIND_ROOTS = [("process", "noun.cognition")]


def instances():
    """The noun synsets that are instances, names of one person or thing ("Sessions" the composer)."""
    out = set()
    with open(os.path.join(ROOT, "data.noun")) as f:
        for line in f:
            if not line.startswith(" ") and " @i " in line:
                out.add(line.split(" ", 1)[0])
    return out


def person_nouns():
    """The nouns whose most used sense is a kind of person or of people, with their plurals; names of one
    person left out."""
    graph, index, lexfile, named = synsets("noun"), senses("noun"), lexicographer_files("noun"), instances()
    roots = {o for o, (words, _, _) in graph.items() for word, file in PERSON_ROOTS
             if words[0] == word and LEXNAMES.get(lexfile[o]) == file}
    plurals = {}
    for plural, bases in exceptions("noun").items():
        for base in bases:
            plurals.setdefault(base, set()).add(plural)
    return {form for lemma, offsets in index.items()
            if plain(lemma) and offsets[0] not in named and kind_of(graph, offsets[0], roots)
            for form in {lemma} | set(third_person(lemma)) | plurals.get(lemma, set())}


def plural_nouns():
    """The plural forms of the nouns, marked "+" when the most used sense of every noun they are the plural of
    is a kind of event or of display (an act, a happening, a showing: "departures", "trainings", "screenings"),
    but no contest nor a show that is a work ("games", "films"), or a process of the mind filed with cognition
    ("reviews", "tests"), or that is a timetable's noun more often an adjective ("locals", "socials"); "-"
    otherwise ("laptops", "engineers", "badges")."""
    graph, index, lexfile = synsets("noun"), senses("noun"), lexicographer_files("noun")
    def roots_of(pairs):
        return {o for o, (words, _, _) in graph.items() for word, file in pairs
                if words[0] == word and LEXNAMES.get(lexfile[o]) == file}
    roots, left_out, mind = roots_of(HAPPENING_ROOTS), roots_of(TIMETABLE_LEFT_OUT), roots_of(MIND_ROOTS)
    adjectives = described_by_adjectives()
    happens = {}
    def add(form, lemma):
        first = index[lemma][0]
        thought = LEXNAMES.get(lexfile[first]) == "noun.cognition" and kind_of(graph, first, mind)
        event = kind_of(graph, first, roots) and not kind_of(graph, first, left_out)
        happening = lemma in adjectives or thought or event
        happens[form] = happens.get(form, True) and happening
    for lemma in index:
        if plain(lemma) and len(lemma) > 2:  # "us" is no singular of "uses"
            for form in third_person(lemma):
                add(form, lemma)
    for form, bases in exceptions("noun").items():
        for base in bases:
            if base != form and base in index and plain(base) and len(base) > 2:
                add(form, base)
    return {("+" if happen else "-") + form for form, happen in happens.items()}


def main():
    nouns, verbs, adjectives, adverbs = lemmas("noun"), lemmas("verb"), lemmas("adj"), lemmas("adv")
    noun_exc, verb_exc = exceptions("noun"), exceptions("verb")
    forms = {form for verb in verbs for form in third_person(verb)}
    forms |= {form for form in verb_exc if form.endswith("s") and len(form) >= 3}
    verb_forms = sorted((form, is_plural_noun(form, nouns, noun_exc)) for form in forms)
    known_s = {w for w in nouns | adjectives | adverbs | verbs if w.endswith("s") and len(w) >= 4}
    singular = sorted(w for w in known_s - forms if not is_plural_noun(w, nouns, noun_exc))
    irregular = sorted(
        form for form, bases in noun_exc.items() if not form.endswith("s") and any(b != form for b in bases)
    )
    sys.stdout.reconfigure(encoding="utf-8")  # the notice's "©", whatever the locale
    print(wordnet_notice.header("dictel/tools/word-classes/generate.py", ROOT))

    def section(name, words):
        print(f'constexpr const char {name}[] = R"(')
        for w in words:
            print(w)
        print(')";')

    section("verb_forms_data", [("+" if noun else "-") + form for form, noun in verb_forms])
    section("singular_s_words_data", singular)
    section("irregular_plurals_data", irregular)
    section("time_nouns_data", sorted(time_nouns()))
    section("day_nouns_data", sorted(day_nouns(noun_exc, adjectives | adverbs)))
    section("particle_verbs_data", sorted(particle_verbs()))
    timetable = timetable_nouns()
    section("level_nouns_data", sorted(noun_class(LEVEL_ROOTS, ("noun.time",), not_first=THINGS) - timetable))
    section("timetable_nouns_data", sorted(timetable))
    section("scheduling_verbs_data", sorted(scheduling_verbs()))
    section("verb_exceptions_data", sorted(f"{form} {verb}" for form, bases in verb_exc.items() for verb in bases))
    section("modifiers_data", sorted(modifiers(verbs, adjectives, adverbs)))
    section("person_nouns_data", sorted(person_nouns()))
    section("linking_verbs_data", sorted(linking_verbs()))
    section("verbs_used_as_nouns_data", sorted(verbs_used_as_nouns(verbs, nouns)))
    section("plural_nouns_data", sorted(plural_nouns(), key=lambda line: line[1:]))
    section("verbs_only_people_do_data", sorted(verbs_only_people_do(nouns, noun_exc)))


if __name__ == "__main__":
    main()
