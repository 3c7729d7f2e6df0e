"""Number words from num2words, the independent reference for the grammars' cardinals and ordinals.

Request: {"language": "de", "kind": "cardinal" or "ordinal", "values": [...]}.
Answer: {"words": [...]}, one entry per value.
"""
import json
import sys

from num2words import num2words


def main(request_path, answer_path):
    with open(request_path, encoding="utf-8") as f:
        request = json.load(f)
    words = [num2words(value, lang=request["language"], to=request["kind"]) for value in request["values"]]
    with open(answer_path, "w", encoding="utf-8") as f:
        json.dump({"words": words}, f, ensure_ascii=False)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
