#!/usr/bin/env python3
"""Writes dictel/src/itn/en/WordClassData.inc from Debian's wordnet-base lists of English words.

    dictel/tools/word-classes/generate.py [/usr/share/wordnet] > dictel/src/itn/en/WordClassData.inc

The spoken-to-written sentence reader asks of the word after a spoken number whether it is a plural
noun (a count: "two fifty licenses") or a verb ("two thirty works for me"). Nouns are an open class,
so the reader takes any word that ends in "s" for a plural noun unless the lists written here say
otherwise. Four lists, each sorted, one word a line:

- verb_forms: third-person forms of the verbs ("works", "seems", "licenses"), marked "+" when they are
  also the plural of a noun ("works", "licenses") and "-" when they are not ("seems", "says");
- singular_s_words: other known words ending in "s" that are no plural noun ("bus", "news",
  "various", "always");
- irregular_plurals: plural nouns that do not end in "s" ("children", "mice", "criteria");
- time_nouns: nouns of time ("morning", "week", "quarter"), from the lexicographer file noun.time.

The library reads the committed file, so it never needs the package at run time. WordNet's licence
notice and the package's version head it (wordnet_notice.py).
"""
import os
import sys

import wordnet_notice

ROOT = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/wordnet"
NOUN_TIME_FILE = 28  # noun.time in lexnames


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
    out = set()
    with open(os.path.join(ROOT, "data.noun")) as f:
        for line in f:
            if line.startswith(" "):
                continue
            fields = line.split()
            if int(fields[1]) != NOUN_TIME_FILE:
                continue
            for i in range(int(fields[3], 16)):
                word = fields[4 + 2 * i].lower()
                if plain(word):
                    out.add(word)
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


main()
