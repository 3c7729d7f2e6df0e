#!/usr/bin/env python3
"""Writes the corpus lists of telephone words before numbers, signed table rows and years after a telephone
word used as a noun (tests/dictel/grammars/<lang>/telephone-words-and-signed-rows.txt and
tests/dictel/tn/en/telephone-words-and-signed-rows-rules.txt).

    dictel/tools/telephone-corpus/generate.py <dictel-cases> <lang | rules> > <list>

The telephone words, nouns and articles are read from dictel/src/lib/TelephoneWords.cpp, so that every
word of each language meets every frame. Each expected reading is composed from readings of parts that
hold no choice between a telephone number and other numbers, by the build given:
- a number of a line's shape typed with blanks in a row after a telephone word (with its colon and
  without) reads as with single blanks;
- a table row after a label that is no telephone word reads cell by cell whatever sign its first cell
  carries, each cell as alone, unless a "+" and a country code's one to three digits lead the groups of
  a line's number: those read as with no label before them;
- years after a telephone word used as a noun (an article before it) read as after a noun of no
  telephone sense where the sentence goes on with a noun, and as the noun's digits before a copula or
  before the sentence's verb (in English and German);
- a line's number after an article and a telephone word reads as after the word alone, and in English
  groups joined by dashes or points read as with blanks.
"""
import os
import random
import re
import subprocess
import sys
import tempfile

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", ".."))
LANGUAGES = {
    # code: (list name in TelephoneWords.cpp, phrases off the lists, table labels, plain noun,
    #        sentence going on, copula, sentence going on with its verb where the verb tells years from a line)
    "en": ("kEnglish", ["Your number", "Contact us on"], ["Sales", "Errors:"], "report", "figures are up.", "is",
           "opens at nine."),
    "de": ("kGerman", ["Ihre Nummer"], ["Umsatz", "Fehler:"], "Bericht", "Zahlen stiegen.", "ist", "hilft sofort."),
    "es": ("kSpanish", ["Su número"], ["Ventas", "Errores:"], "informe", "creció.", "está", None),
    "fr": ("kFrench", ["Votre numéro"], ["Ventes", "Erreurs :"], "rapport", "a augmenté.", "est", None),
    "hi": ("kHindi", ["हमारा नंबर"], ["बिक्री", "कुल:"], None, None, None, None),
}
SHAPES = [(3, 4), (3, 3, 4), (4, 4), (3, 4, 4), (2, 4, 4), (4, 4, 4, 4)]
YEAR_PAIRS = [("2019", "2020"), ("1800", "1234"), ("1990", "2005")]


def word_lists(name):
    """The six lists of one language: labels, nouns, links, later links, copulas, articles."""
    with open(os.path.join(ROOT, "dictel", "src", "lib", "TelephoneWords.cpp"), encoding="utf-8") as f:
        source = f.read()
    body = re.search(r"const SpacedWords " + name + r" = \{(.*?)\};", source, re.S).group(1)
    return [re.findall(r'"([^"]*)"', group) for group in re.findall(r"\{([^{}]*)\}", body)]


def readings(cases_binary, how, texts):
    """What the build reads each text as, in order."""
    option = ["--engine", "rules"] if how == "rules" else ["--lang", how]
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False, encoding="utf-8") as f:
        for text in texts:
            f.write(text + " => x\n")
        path = f.name
    try:
        out = subprocess.run([cases_binary] + option + ["--print", path], check=True, capture_output=True,
                             encoding="utf-8").stdout.splitlines()
    finally:
        os.unlink(path)
    assert len(out) == len(texts), (len(out), len(texts))
    return [line.split(" => ", 1)[1] for line in out]


def capitalized(word):
    return word[:1].upper() + word[1:] if word[:1].isascii() else word


def line_numbers(rng):
    numbers = [["867", "418", "8614"]]
    for shape in SHAPES:
        numbers.append([str(rng.randint(3, 9)) + "".join(str(rng.randint(0, 9)) for _ in range(size - 1))
                        for size in shape])
    return numbers


def row_cells(rng, count):
    rows = []
    for _ in range(count):
        rows.append([str(rng.randint(1, 9)) + "".join(str(rng.randint(0, 9)) for _ in range(rng.randint(1, 3)))
                     for _ in range(rng.randint(2, 5))])
    return rows


def with_list_commas(cells, said, gap):
    """The rule engine marks three plain numbers or more in a row as a list, a comma after each but the last."""
    plain = [c.isdigit() and len(c) <= 4 for c in cells]
    out = list(said)
    at = 0
    while at < len(cells):
        end = at + 1
        if plain[at]:
            while end < len(cells) and plain[end]:
                end += 1
        if end - at >= 3:
            for i in range(at, end - 1):
                out[i] += ","
        at = end
    return gap.join(out)


def main():
    cases_binary, how = sys.argv[1], sys.argv[2]
    code = "en" if how == "rules" else how
    name, phrases, labels, plain_noun, going_on, copula, verb_going_on = LANGUAGES[code]
    lists = word_lists(name)
    words = lists[0] + lists[1]
    nouns, articles = lists[1], lists[5]
    rng = random.Random(165)
    cases = []  # (input, expected made of parts: a list of (text read, or literal))
    bare_nouns_before_lines = []  # (noun, groups): a German or French noun without its colon before 3-3-4 groups

    # Numbers of a line's shape after every telephone word and the phrases, typed with doubled blanks.
    for bare in words + phrases:
        for colon in ("", ":"):
            for groups in line_numbers(rng):
                introduces = colon or bare in lists[0]
                if not introduces and code in ("de", "fr") and [len(g) for g in groups] == [3, 3, 4]:
                    bare_nouns_before_lines.append((bare, groups))  # written last, so that the lines above stay
                    continue
                word = bare + colon
                cases.append((word + " " + "  ".join(groups) + ".", [("read", word + " " + " ".join(groups) + ".")]))

    # Table rows after labels that are no telephone word, the first cell signed.
    for label in labels:
        for cells in row_cells(rng, 6):
            for sign in ("+", "-"):
                signed = [sign + cells[0]] + cells[1:]
                # Blanks in a row part a label from its cells only after its colon; elsewhere the grammars
                # read them as one blank, while the rule engine keeps white space as written.
                after_label = "  " if how == "rules" or label.endswith(":") else " "
                cases.append((label + "  " + "  ".join(signed), [("literal", label + after_label), ("cells", signed)]))

    # Years after every telephone word used as a noun, and before a copula, with the first article.
    if articles and plain_noun:
        article = capitalized(articles[0])
        for word in (w for w in words if not w.endswith(".")):  # an abbreviation is no noun of the sentence
            first, second = YEAR_PAIRS[len(cases) % len(YEAR_PAIRS)]
            years = first + " " + second
            cases.append((article + " " + word + " " + years + " " + going_on,
                          [("swapped", (article + " " + plain_noun, article + " " + word,
                                        article + " " + plain_noun + " " + years + " " + going_on))]))
            if word in lists[0]:
                cases.append((article + " " + word + " " + years + " " + copula + " " + going_on,
                              [("literal", article + " "), ("read", word + " " + years + " " + copula + " " + going_on)]))

    # After the row labels a country code of one to three digits before a line's number, and a signed
    # first cell of four or five digits before the same groups (drawn apart and
    # last, so that the lines above stay).
    code_rng = random.Random(1657)
    for label in labels:
        after_label = "  " if how == "rules" or label.endswith(":") else " "
        for digits in (1, 2, 3, 4, 5):
            groups = line_numbers(code_rng)[1 + code_rng.randrange(len(SHAPES))]
            first = "+" + str(code_rng.randint(1, 9)) + "".join(str(code_rng.randint(0, 9)) for _ in range(digits - 1))
            text = label + "  " + "  ".join([first] + groups)
            if digits <= 3:
                if code == "fr":
                    continue  # the French grammar reads a number after its country code as amounts: no line's reading
                cases.append((text, [("literal", label + after_label), ("read", " ".join([first] + groups))]))
            else:
                cases.append((text, [("literal", label + after_label), ("cells", [first] + groups)]))

    # A German or French noun without its colon before a line's three groups, which its grammar reads
    # as the line's as after a label; years before the sentence's verb after every telephone word used as
    # a noun, a line's number after an article and every telephone word, and in English a line's number
    # joined by dashes or points.
    for bare, groups in bare_nouns_before_lines:
        cases.append((bare + " " + "  ".join(groups) + ".", [("read", bare + " " + " ".join(groups) + ".")]))
    line_rng = random.Random(171)
    if articles and plain_noun:
        article = capitalized(articles[0])
        for word in (w for w in words if not w.endswith(".")):
            if verb_going_on and word in lists[0]:
                years = " ".join(YEAR_PAIRS[len(cases) % len(YEAR_PAIRS)])
                cases.append((article + " " + word + " " + years + " " + verb_going_on,
                              [("literal", article + " "), ("read", word + " " + years + " " + verb_going_on)]))
            groups = line_numbers(line_rng)[1 + line_rng.randrange(len(SHAPES))]
            cases.append((article + " " + word + " " + "  ".join(groups) + " " + going_on,
                          [("literal", article + " "), ("read", word + " " + " ".join(groups) + " " + going_on)]))
    if code == "en":
        for word in words + phrases:
            for mark in ("-", "."):
                groups = line_numbers(line_rng)[line_rng.randrange(1 + len(SHAPES))]
                if line_rng.randrange(4) == 0:
                    groups = ["0" + groups[0][1:]] + groups[1:]  # a trunk's 0
                cases.append((word + " " + mark.join(groups) + ".", [("read", word + " " + " ".join(groups) + ".")]))

    # Every part read in one run of the build.
    texts = []
    for _, parts in cases:
        for kind, value in parts:
            if kind == "read":
                texts.append(value)
            elif kind == "cells":
                texts.extend(value)
            elif kind == "swapped":
                texts.append(value[2])
    said = iter(readings(cases_binary, how, texts))

    print("# Telephone words and signed table rows in " + ("English, through the rule engine (nemo_tn_normalize_sentence)"
                                                         if how == "rules" else how + ", through nemo_tn_fst") + ".")
    print("# Generated by dictel/tools/telephone-corpus/generate.py: numbers of a line's shape after every")
    print("# telephone word, with its colon and without, typed with blanks in a row, read as with single blanks;")
    print("# table rows after a label read cell by cell whatever sign their first cell carries, but a country")
    print("# code of one to three digits before a line's number reads as with no label; years after a")
    print("# telephone word used as a noun read as years where the sentence goes on with a noun, and as its digits")
    print("# before a copula or the sentence's verb; a line's number after an article and a telephone word reads as")
    print("# after the word alone, and in English groups joined by dashes or points as with blanks.")
    for text, parts in cases:
        expected = ""
        for kind, value in parts:
            if kind == "read":
                expected += next(said)
            elif kind == "literal":
                expected += value
            elif kind == "cells":
                cell_words = [next(said) for _ in value]
                expected += with_list_commas(value, cell_words, "  ") if how == "rules" else "  ".join(cell_words)
            elif kind == "swapped":
                plain, noun, _ = value
                reading = next(said)
                assert reading.startswith(plain), reading
                expected += noun + reading[len(plain):]
        print(text + " => " + expected)


if __name__ == "__main__":
    main()
