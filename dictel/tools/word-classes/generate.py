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
  particle", marked "+" when one of their senses is a kind of increase or decrease ("go up", "drop off")
  and "-" otherwise;
- verb_exceptions: irregular verb forms with their verb, "form verb" ("went go", "shut shut").

The library reads the committed file, so it never needs the package at run time. WordNet's licence
notice and the package's version head it (wordnet_notice.py).
"""
import os
import sys

import wordnet_notice

ROOT = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/wordnet"
NOUN_TIME_FILE = 28  # noun.time in lexnames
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


def time_nouns():
    """Nouns whose most used sense is in noun.time: "set" or "first" name other things first."""
    lexfile = {}
    with open(os.path.join(ROOT, "data.noun")) as f:
        for line in f:
            if not line.startswith(" "):
                fields = line.split(" ", 2)
                lexfile[fields[0]] = int(fields[1])
    return {word for word, offsets in senses("noun").items() if plain(word) and lexfile[offsets[0]] == NOUN_TIME_FILE}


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
    graph, index = synsets("verb"), senses("verb")
    changes = {o for o, (words, _, _) in graph.items() if "increase" in words or "decrease" in words}
    out = set()
    for lemma, offsets in index.items():
        head, _, particle = lemma.partition("_")
        if particle in PARTICLES and plain(head):
            change = any(kind_of(graph, o, changes) for o in offsets)
            out.add(("+" if change else "-") + head + " " + particle)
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
    section("verb_exceptions_data", sorted(f"{form} {verb}" for form, bases in verb_exc.items() for verb in bases))


if __name__ == "__main__":
    main()
