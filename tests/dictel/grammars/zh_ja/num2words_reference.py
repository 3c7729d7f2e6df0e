"""Japanese cardinals from num2words, an independent reference for the Japanese grammars.

Usage: num2words_reference.py <request.json> <answer.json>
The request holds "values", a list of non-negative integers; the answer holds "words", num2words'
Japanese words for each, in the same order.
"""
import json
import sys

from num2words import num2words


def main():
    with open(sys.argv[1]) as f:
        request = json.load(f)
    words = [num2words(value, lang="ja") for value in request["values"]]
    with open(sys.argv[2], "w") as f:
        json.dump({"words": words}, f, ensure_ascii=False)


if __name__ == "__main__":
    main()
